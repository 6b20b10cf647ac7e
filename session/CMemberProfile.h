// The membership profile record, in the order the profile messages carry it.
//
// A plain value: the owner guards it (g_LocalMember keeps its copy under its own lock).
#pragma once

#include <cstdint>
#include <string>

struct CMemberProfile {
    std::string m_strRealName;
    std::string m_strMemberName;
    std::string m_strPassword;
    std::string m_strAddress1;
    std::string m_strAddress2;
    std::string m_strCity;
    std::string m_strState;
    std::string m_strCountry;
    std::string m_strPostalCode;
    std::string m_strEmail;
    std::string m_strOtherProvider;
    int32_t m_nCdRom = 0;
    int32_t m_nMicrophone = 0;
    int32_t m_nCpu = 0;
    int32_t m_nRam = 0;
    int32_t m_nMonitor = 0;
    int32_t m_nProviders = 0;
    int32_t m_nConnectionSpeed = 0;
    int32_t m_nAgeCode = 0;
    int32_t m_nSexCode = 0;

    bool operator==(const CMemberProfile&) const = default;

    // The wire's widening: the two 16-bit numbers keep their sign, the bytes do not.
    static int32_t FromWire16(uint16_t value) { return static_cast<int16_t>(value); }
    static int32_t FromWireByte(uint8_t value) { return value; }
};

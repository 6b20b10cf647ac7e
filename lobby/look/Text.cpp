/*
 * Converts between Windows-1252 bytes and wxString. Both directions share k_high for 0x80 to 0x9F;
 * outside that range a byte equals its code point. Undefined bytes pass through both ways, so any
 * byte string comes back unchanged from a round trip.
 */
#include "lobby/look/Text.h"

namespace vnw {

namespace {

// 0x80 to 0x9F; 0 marks the five bytes the code page leaves undefined (kept as C1 controls).
const wchar_t k_high[32] = {
    0x20AC,
    0,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0,
    0x017D,
    0,
    0,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0,
    0x017E,
    0x0178,
};

} // namespace

wxString FromCp1252(const std::string& bytes)
{
    wxString out;
    out.reserve(bytes.size());
    // Read as unsigned char, since a signed 0xE9 would turn negative and miss its code point.
    for (unsigned char c : bytes) {
        if (c >= 0x80 && c <= 0x9F && k_high[c - 0x80] != 0)
            out += wxUniChar(k_high[c - 0x80]);
        else
            out += wxUniChar(static_cast<unsigned>(c));
    }
    return out;
}

std::string ToCp1252(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxUniChar ch : text) {
        const unsigned u = ch.GetValue();
        // Zero slots are dealt with here, so they never match below. U+0080 itself goes on to the
        // search and becomes '?', because its slot holds 0x20AC.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (u >= 0x80 && u <= 0x9F && k_high[u - 0x80] == 0)) {
            out += static_cast<char>(u);
            continue;
        }
        char mapped = '?';
        for (unsigned i = 0; i < 32; ++i)
            if (k_high[i] == static_cast<wchar_t>(u)) {
                mapped = static_cast<char>(0x80 + i);
                break;
            }
        out += mapped;
    }
    return out;
}

} // namespace vnw

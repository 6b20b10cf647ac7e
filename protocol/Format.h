// One parsed format text: the field types of a message in order, and each field's index among
// the fields of its own type (the address by which senders and handlers reach it).
//
// Threads: written only while its registry is filled, read-only afterwards.
#pragma once

#include <cstdint>

class RQString;

// Field type codes: the position of the token in this list ("%d" is 0 ... "%b" is 8).
enum FieldType : int16_t {
    FIELD_D = 0, // "%d"  16-bit integer
    FIELD_I = 1, // "%i"  32-bit integer
    FIELD_F = 2, // "%f"  32-bit floating point
    FIELD_LF = 3, // "%lf" 64-bit floating point
    FIELD_L = 4, // "%l"  16-bit integer
    FIELD_T = 5, // "%t"  32-bit integer
    FIELD_C = 6, // "%c"  one byte
    FIELD_S = 7, // "%s"  text ended by a zero byte
    FIELD_B = 8, // "%b"  32-bit length and the bytes
};
constexpr int kFieldTypeCount = 9;

class Format {
public:
    Format();
    ~Format();
    Format(const Format&) = delete;
    Format& operator=(const Format&) = delete;

    // Field count and per-type counts to 0; the arrays stay.
    void Reset();

    // 1 when every token is a known field type; 0 when parsing stopped at an unknown token
    // (the fields before it stay), for "" and for a text ending in white space. A text longer
    // than 32767 bytes, or a failed allocation, gives 0 with no fields.
    int16_t Parse(const char* text);
    int16_t Parse(const RQString& text);

    int16_t GetFieldCount() const { return m_nFields; }
    // How many fields of that type code the message has (0 for a code outside 0..8).
    int16_t GetTypeCount(int code) const
    {
        return code >= 0 && code < kFieldTypeCount ? m_nTypeCounts[code] : 0;
    }
    // Type code and per-type index of the field at a position (0 <= position < field count).
    int16_t GetType(int position) const { return m_pTypes[position]; }
    int16_t GetIndex(int position) const { return m_pIndexes[position]; }

    // Grows with every Parse, so a cache of this format's layout can tell it is stale.
    uint32_t GetRevision() const { return m_nRevision; }

    int32_t GetMsgType() const { return m_nMsgType; }
    void SetMsgType(int32_t type) { m_nMsgType = type; }

private:
    void FreeArrays();

    int16_t m_nFields;
    int16_t m_nTypeCounts[kFieldTypeCount];
    int16_t* m_pTypes; // (length + 1) / 3 + 1 entries, preset to -1
    int16_t* m_pIndexes; // as many
    int32_t m_nMsgType;
    uint32_t m_nRevision;
};

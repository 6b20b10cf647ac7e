// The communication library's small string: a zero-terminated byte text with a 16-bit length
// and capacity. Texts are Windows-1252 bytes as the service speaks them; nothing converts them.
//
// Threads: none of its own; an object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class RQString {
public:
    // The 16-bit signed length caps every text; a longer one is refused, never cut.
    static constexpr int kMaxLength = 32767;

    RQString();
    RQString(const RQString& other);
    RQString(RQString&& other) noexcept;
    // A text longer than kMaxLength (or null) gives the empty string.
    RQString(const char* text);
    ~RQString();

    // Assigning a text longer than kMaxLength leaves the string unchanged, as does a failed
    // allocation. Null assigns the empty string.
    RQString& operator=(const RQString& other);
    RQString& operator=(RQString&& other) noexcept;
    RQString& operator=(const char* text);

    // Sets the text to length bytes of text (no zero byte needed there). Returns false, leaving
    // the string unchanged, when length exceeds kMaxLength or memory runs out.
    bool Assign(const char* text, std::size_t length);

    // Always zero-terminated; valid until the string is next changed or destroyed.
    const char* GetText() const { return m_pText; }
    int16_t GetLength() const { return m_nLength; }
    int16_t GetCapacity() const { return m_nCapacity; }
    bool IsEmpty() const { return m_nLength == 0; }

    // Byte by byte, case matters; null compares as the empty text.
    bool operator==(const char* text) const;
    bool operator==(const RQString& other) const;

private:
    void Release();

    char* m_pText; // owned unless it is the shared empty text
    int16_t m_nLength; // bytes before the zero byte
    int16_t m_nCapacity; // the text owns m_nCapacity + 1 bytes
};

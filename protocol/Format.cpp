#include "protocol/Format.h"

#include "protocol/RQString.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

// In type-code order: the position of a token here is its code.
constexpr const char* kTokens[kFieldTypeCount] = {"%d", "%i", "%f", "%lf", "%l", "%t", "%c", "%s", "%b"};

// Tokens longer than this are unknown; none of the nine comes close.
constexpr std::size_t kTokenBuffer = 16;

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int TokenCode(const char* token, std::size_t length)
{
    if (length == 0 || length >= kTokenBuffer)
        return -1;
    for (int code = 0; code < kFieldTypeCount; ++code) {
        const char* known = kTokens[code];
        if (std::strlen(known) != length)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i)
            same = std::tolower(static_cast<unsigned char>(token[i])) == static_cast<unsigned char>(known[i]);
        if (same)
            return code;
    }
    return -1;
}

} // namespace

Format::Format()
    : m_nFields(0)
    , m_nTypeCounts {}
    , m_pTypes(nullptr)
    , m_pIndexes(nullptr)
    , m_nMsgType(0)
    , m_nRevision(0)
{
    Reset();
}

Format::~Format()
{
    FreeArrays();
}

void Format::Reset()
{
    m_nFields = 0;
    for (auto& count : m_nTypeCounts)
        count = 0;
}

void Format::FreeArrays()
{
    delete[] m_pTypes;
    delete[] m_pIndexes;
    m_pTypes = nullptr;
    m_pIndexes = nullptr;
}

int16_t Format::Parse(const RQString& text)
{
    return Parse(text.GetText());
}

int16_t Format::Parse(const char* text)
{
    ++m_nRevision;
    if (m_nFields != 0)
        Reset();
    for (auto& count : m_nTypeCounts)
        count = 0;
    FreeArrays();
    if (!text)
        text = "";
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(RQString::kMaxLength))
        return 0;

    // Every known token takes at least two characters and a separator, so this bounds the fields.
    std::size_t entries = (length + 1) / 3 + 1;
    m_pTypes = new (std::nothrow) int16_t[entries];
    m_pIndexes = new (std::nothrow) int16_t[entries];
    if (!m_pTypes || !m_pIndexes) {
        FreeArrays();
        return 0;
    }
    for (std::size_t i = 0; i < entries; ++i) {
        m_pTypes[i] = -1;
        m_pIndexes[i] = -1;
    }
    int16_t counters[kFieldTypeCount] = {};

    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < length && !IsBlank(text[end]))
            ++end;
        int code = TokenCode(text + start, end - start);
        if (code < 0)
            return 0;
        m_pTypes[m_nFields] = static_cast<int16_t>(code);
        m_pIndexes[m_nFields] = counters[code];
        ++counters[code];
        ++m_nTypeCounts[code];
        ++m_nFields;
        if (end == length)
            return 1;
        // A text ending in white space ends with an empty token, which matches nothing.
        start = end;
        while (start < length && IsBlank(text[start]))
            ++start;
    }
}

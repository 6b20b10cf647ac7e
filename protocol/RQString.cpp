/*
 * Keeps a text either in the shared one-byte empty buffer or in a heap block the string owns.
 * Copies and assignments from text go through Assign, which reuses the block when it is large
 * enough, while moves hand the block over. Comparing m_pText with g_emptyText decides whether
 * there is something to free, so the shared buffer must never be deleted or written.
 */
#include "protocol/RQString.h"

#include <cstring>
#include <new>

namespace {

// Shared by every empty string, so an empty string never allocates and never fails.
char g_emptyText[1] = {0};

} // namespace

RQString::RQString()
    : m_pText(g_emptyText)
    , m_nLength(0)
    , m_nCapacity(0)
{
}

// The default constructor runs first because Assign reads the capacity and the old pointer. If
// memory runs out, the copy stays empty.
RQString::RQString(const RQString& other)
    : RQString()
{
    Assign(other.m_pText, static_cast<std::size_t>(other.m_nLength));
}

RQString::RQString(RQString&& other) noexcept
    : m_pText(other.m_pText)
    , m_nLength(other.m_nLength)
    , m_nCapacity(other.m_nCapacity)
{
    // The source becomes a valid empty string; otherwise both destructors would free the same
    // block.
    other.m_pText = g_emptyText;
    other.m_nLength = 0;
    other.m_nCapacity = 0;
}

RQString::RQString(const char* text)
    : RQString()
{
    if (text)
        Assign(text, std::strlen(text));
}

RQString::~RQString()
{
    Release();
}

void RQString::Release()
{
    if (m_pText != g_emptyText)
        delete[] m_pText;
    m_pText = g_emptyText;
    m_nLength = 0;
    m_nCapacity = 0;
}

RQString& RQString::operator=(const RQString& other)
{
    if (this != &other)
        Assign(other.m_pText, static_cast<std::size_t>(other.m_nLength));
    return *this;
}

RQString& RQString::operator=(RQString&& other) noexcept
{
    if (this != &other) {
        Release();
        m_pText = other.m_pText;
        m_nLength = other.m_nLength;
        m_nCapacity = other.m_nCapacity;
        other.m_pText = g_emptyText;
        other.m_nLength = 0;
        other.m_nCapacity = 0;
    }
    return *this;
}

RQString& RQString::operator=(const char* text)
{
    if (!text)
        Assign("", 0);
    else
        Assign(text, std::strlen(text));
    return *this;
}

// Storage grows but never shrinks here. Assigning "hello" to a new string allocates 6 bytes with
// capacity 5; a following "hi" reuses them and the capacity stays 5.
bool RQString::Assign(const char* text, std::size_t length)
{
    if (length > static_cast<std::size_t>(kMaxLength))
        return false;
    if (length > 0 && !text)
        return false;
    if (static_cast<int16_t>(length) > m_nCapacity) {
        char* grown = new (std::nothrow) char[length + 1];
        if (!grown)
            return false;
        // The source may live inside the old storage (an assignment from our own text).
        std::memcpy(grown, text, length);
        grown[length] = 0;
        if (m_pText != g_emptyText)
            delete[] m_pText;
        m_pText = grown;
        m_nCapacity = static_cast<int16_t>(length);
    } else if (length > 0) {
        // memmove, because the source may overlap this storage, as with an assignment from
        // GetText() + 2.
        std::memmove(m_pText, text, length);
        m_pText[length] = 0;
    } else if (m_pText != g_emptyText) {
        m_pText[0] = 0;
    }
    m_nLength = static_cast<int16_t>(length);
    return true;
}

bool RQString::operator==(const char* text) const
{
    return std::strcmp(m_pText, text ? text : "") == 0;
}

bool RQString::operator==(const RQString& other) const
{
    return std::strcmp(m_pText, other.m_pText) == 0;
}

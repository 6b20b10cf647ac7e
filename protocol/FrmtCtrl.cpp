/*
 * Keeps the Formats in a list that owns them and, beside it, an array of the same Formats sorted
 * by type for a binary search. Add looks the type up first, so a type occurs once in both. When
 * the array cannot grow it is given up for good and lookups walk the list.
 */
#include "protocol/FrmtCtrl.h"

#include "protocol/RQString.h"

#include <cstring>
#include <new>

FrmtCtrl::FrmtCtrl()
    : m_pIndex(nullptr)
    , m_nIndexSize(0)
    , m_nIndexCapacity(0)
    , m_bIndexValid(true)
{
}

FrmtCtrl::~FrmtCtrl()
{
    // The list frees only its nodes, so the Formats must be deleted here, before m_list is
    // destroyed.
    while (LstNode* node = m_list.GetHead())
        delete static_cast<Format*>(m_list.Remove(node));
    delete[] m_pIndex;
}

int16_t FrmtCtrl::Add(int32_t type, const RQString& format)
{
    // Parsing in place keeps the Format's address, list position and index entry valid; only its
    // content and revision change.
    if (const Format* existing = Find(type))
        return const_cast<Format*>(existing)->Parse(format);

    auto* parsed = new (std::nothrow) Format;
    if (!parsed)
        return 0;
    parsed->SetMsgType(type);
    parsed->Parse(format);
    if (!m_list.AddTail(parsed)) {
        delete parsed;
        return 0;
    }
    IndexInsert(parsed);
    return 1;
}

void FrmtCtrl::IndexInsert(Format* format)
{
    if (!m_bIndexValid)
        return;
    if (m_nIndexSize == m_nIndexCapacity) {
        int32_t capacity = m_nIndexCapacity ? m_nIndexCapacity * 2 : 160;
        auto* grown = new (std::nothrow) IndexEntry[static_cast<std::size_t>(capacity)];
        if (!grown) {
            // The Format is already in the list, so the walk in Find still reaches it.
            m_bIndexValid = false;
            return;
        }
        if (m_nIndexSize)
            std::memcpy(grown, m_pIndex, sizeof(IndexEntry) * static_cast<std::size_t>(m_nIndexSize));
        delete[] m_pIndex;
        m_pIndex = grown;
        m_nIndexCapacity = capacity;
    }
    int32_t at = m_nIndexSize;
    // Larger types move up one slot to make room: adding 5 to 3, 7, 9 shifts 9 and 7 and puts 5 at
    // position 1.
    while (at > 0 && m_pIndex[at - 1].type > format->GetMsgType()) {
        m_pIndex[at] = m_pIndex[at - 1];
        --at;
    }
    m_pIndex[at] = {format->GetMsgType(), format};
    ++m_nIndexSize;
}

const Format* FrmtCtrl::Find(int32_t type) const
{
    if (m_bIndexValid) {
        int32_t low = 0;
        int32_t high = m_nIndexSize;
        // Narrows down to the first entry whose type is not below the wanted one; low may end at
        // m_nIndexSize, hence the range check before the comparison.
        while (low < high) {
            int32_t mid = low + (high - low) / 2;
            if (m_pIndex[mid].type < type)
                low = mid + 1;
            else
                high = mid;
        }
        return low < m_nIndexSize && m_pIndex[low].type == type ? m_pIndex[low].format : nullptr;
    }
    for (LstNode* node = m_list.GetHead(); node; node = node->m_pNext) {
        auto* format = static_cast<const Format*>(node->m_pData);
        if (format->GetMsgType() == type)
            return format;
    }
    return nullptr;
}

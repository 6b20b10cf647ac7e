/*
 * Implements a doubly linked list whose nodes are carved out of blocks. AddTail takes a node from
 * the free chain, calling Grow when the chain is empty, and Remove puts the node back at its
 * front. Blocks are chained separately through their own m_pNext, which is how the destructor
 * finds the memory whatever state the nodes are in.
 */
#include "protocol/LstBlck.h"

#include <new>

LstBlck::LstBlck(std::size_t nodeSize, std::size_t nodeCount)
    : m_pNext(nullptr)
    , m_pNodes(new (std::nothrow) unsigned char[nodeSize * nodeCount])
{
}

LstBlck::~LstBlck()
{
    delete[] m_pNodes;
}

Lst::Lst()
    : m_nCount(0)
    , m_nBlockSize(kBlockSize)
    , m_pHead(nullptr)
    , m_pTail(nullptr)
    , m_pFree(nullptr)
    , m_pFirstBlock(nullptr)
    , m_pLastBlock(nullptr)
{
}

Lst::~Lst()
{
    LstBlck* block = m_pFirstBlock;
    while (block) {
        LstBlck* next = block->m_pNext;
        delete block;
        block = next;
    }
}

bool Lst::Grow()
{
    auto* block = new (std::nothrow) LstBlck(sizeof(LstNode), static_cast<std::size_t>(m_nBlockSize));
    if (!block)
        return false;
    unsigned char* raw = block->GetNodes();
    if (!raw) {
        // Nothing has been linked yet, so a failure leaves the list as it was.
        delete block;
        return false;
    }
    if (m_pLastBlock)
        m_pLastBlock->m_pNext = block;
    else
        m_pFirstBlock = block;
    m_pLastBlock = block;
    // Thread the new nodes onto the free chain in array order.
    for (int32_t i = m_nBlockSize - 1; i >= 0; --i) {
        // Going from the last node to the first makes each point to its successor: node 9 takes
        // the old chain, node 0 becomes m_pFree and is handed out first.
        auto* node
            = new (raw + static_cast<std::size_t>(i) * sizeof(LstNode)) LstNode {m_pFree, nullptr, nullptr};
        m_pFree = node;
    }
    return true;
}

LstNode* Lst::AddTail(void* data)
{
    if (!m_pFree && !Grow())
        return nullptr;
    LstNode* node = m_pFree;
    m_pFree = node->m_pNext;
    node->m_pData = data;
    node->m_pNext = nullptr;
    node->m_pPrev = m_pTail;
    if (m_pTail)
        m_pTail->m_pNext = node;
    else
        m_pHead = node;
    m_pTail = node;
    ++m_nCount;
    return node;
}

// The node must be linked in this list: a null m_pPrev or m_pNext is taken to mean that it is the
// head or the tail, and those ends are moved accordingly.
void* Lst::Remove(LstNode* node)
{
    if (!node)
        return nullptr;
    if (node->m_pPrev)
        node->m_pPrev->m_pNext = node->m_pNext;
    else
        m_pHead = node->m_pNext;
    if (node->m_pNext)
        node->m_pNext->m_pPrev = node->m_pPrev;
    else
        m_pTail = node->m_pPrev;
    void* data = node->m_pData;
    node->m_pData = nullptr;
    node->m_pPrev = nullptr;
    // The free chain uses only m_pNext, and the node freed last is the first to be used again.
    node->m_pNext = m_pFree;
    m_pFree = node;
    --m_nCount;
    return data;
}

LstNode* Lst::Find(const void* data) const
{
    for (LstNode* node = m_pHead; node; node = node->m_pNext) {
        if (node->m_pData == data)
            return node;
    }
    return nullptr;
}

int32_t Lst::GetBlockCount() const
{
    int32_t count = 0;
    for (LstBlck* block = m_pFirstBlock; block; block = block->m_pNext)
        ++count;
    return count;
}

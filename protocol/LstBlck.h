// The communication library's doubly linked list of untyped pointers. Nodes come from blocks of
// ten, so adding and removing elements does not allocate per element; freed nodes are reused and
// blocks are released only with the list. The list owns no element.
//
// Threads: takes no lock. Every list is guarded by its owner's lock (or is immutable after it
// was filled, as the message table is).
#pragma once

#include <cstddef>
#include <cstdint>

struct LstNode {
    LstNode* m_pNext;
    LstNode* m_pPrev;
    void* m_pData;
};

// One block of nodes: the raw node array and the link to the next block.
class LstBlck {
public:
    // Allocates nodeCount * nodeSize bytes; GetNodes() is null when memory ran out.
    LstBlck(std::size_t nodeSize, std::size_t nodeCount);
    ~LstBlck();
    LstBlck(const LstBlck&) = delete;
    LstBlck& operator=(const LstBlck&) = delete;

    unsigned char* GetNodes() const { return m_pNodes; }

    LstBlck* m_pNext;

private:
    unsigned char* m_pNodes;
};

class Lst {
public:
    static constexpr int32_t kBlockSize = 10;

    Lst();
    // Releases every block; the elements' objects are the caller's to free first.
    ~Lst();
    Lst(const Lst&) = delete;
    Lst& operator=(const Lst&) = delete;

    // Links data after the tail; null only when a new block could not be allocated.
    LstNode* AddTail(void* data);
    // Unlinks the node and hands its data pointer back; the node goes to the free chain, so
    // read its m_pNext before removing it during a walk.
    void* Remove(LstNode* node);
    // The first node holding data, or null.
    LstNode* Find(const void* data) const;

    LstNode* GetHead() const { return m_pHead; }
    LstNode* GetTail() const { return m_pTail; }
    int32_t GetCount() const { return m_nCount; }
    int32_t GetBlockSize() const { return m_nBlockSize; }
    // How many blocks the list holds (they are kept until the list goes).
    int32_t GetBlockCount() const;

private:
    bool Grow();

    int32_t m_nCount;
    int32_t m_nBlockSize;
    LstNode* m_pHead;
    LstNode* m_pTail;
    LstNode* m_pFree;
    LstBlck* m_pFirstBlock;
    LstBlck* m_pLastBlock;
};

/*
 * Checks a doubly linked list that stores pointers to the caller's data and takes its nodes from
 * blocks of ten. Removed nodes return to a free store and serve later additions, so the tests
 * watch the block count as well as the links in both directions.
 */
#include "protocol/LstBlck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Walk(const Lst& list)
{
    std::vector<int> out;
    for (LstNode* node = list.GetHead(); node; node = node->m_pNext)
        out.push_back(*static_cast<int*>(node->m_pData));
    return out;
}

// Follows m_pPrev from the tail, so a removal that repairs only the forward links shows up here
// although Walk still looks right.
std::vector<int> WalkBack(const Lst& list)
{
    std::vector<int> out;
    for (LstNode* node = list.GetTail(); node; node = node->m_pPrev)
        out.push_back(*static_cast<int*>(node->m_pData));
    return out;
}

TEST(Lst, FreedNodesAreReusedWithoutNewBlocks)
{
    int values[11] = {};
    Lst list;
    EXPECT_EQ(list.GetBlockSize(), 10);
    EXPECT_EQ(list.GetBlockCount(), 0);
    // Each round fills one block exactly and empties it again. The block count stays 1 only if all
    // ten nodes are reused.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            ASSERT_NE(list.AddTail(&values[i]), nullptr);
        EXPECT_EQ(list.GetCount(), 10);
        while (LstNode* node = list.GetHead())
            list.Remove(node);
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetHead(), nullptr);
        EXPECT_EQ(list.GetTail(), nullptr);
        EXPECT_EQ(list.GetBlockCount(), 1);
    }
    // Ten elements fit the existing block; the eleventh forces a second.
    for (int i = 0; i < 11; ++i)
        list.AddTail(&values[i]);
    EXPECT_EQ(list.GetBlockCount(), 2);
}

TEST(Lst, RemoveKeepsLinksInBothDirections)
{
    int values[5] = {0, 1, 2, 3, 4};
    Lst list;
    LstNode* nodes[5];
    for (int i = 0; i < 5; ++i)
        nodes[i] = list.AddTail(&values[i]);

    EXPECT_EQ(list.Remove(nodes[2]), &values[2]); // middle
    EXPECT_EQ(Walk(list), (std::vector<int> {0, 1, 3, 4}));
    list.Remove(nodes[0]); // head
    list.Remove(nodes[4]); // tail
    EXPECT_EQ(Walk(list), (std::vector<int> {1, 3}));
    EXPECT_EQ(WalkBack(list), (std::vector<int> {3, 1}));
    // Find compares the stored pointers and returns the node that holds the match.
    EXPECT_EQ(list.Find(&values[3]), nodes[3]);
    EXPECT_EQ(list.Find(&values[2]), nullptr);

    // A freed node comes back for the next element, linked at the tail.
    list.AddTail(&values[0]);
    EXPECT_EQ(Walk(list), (std::vector<int> {1, 3, 0}));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.Remove(nullptr), nullptr);
}

} // namespace

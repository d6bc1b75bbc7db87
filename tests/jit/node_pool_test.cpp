/*
 * Checks when a node pool takes a new chunk and which node it hands out next. The tests allocate
 * up to a chunk boundary and one node past it, counting the linked chunks on each side. Pools are
 * released explicitly at the end of each test.
 */
#include "jit/node_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

size_t chunk_count(const node_pool& p)
{
    size_t n = 0;
    for (auto* r = p.chunks; r; r = r->next)
        n++;
    return n;
}

TEST(node_pool, grows_by_the_initial_count_when_asked_and_reuses_returned_nodes_first)
{
    node_pool pool;
    // A growth count of -1 stands for the initial count, so grow_by becomes 256.
    node_pool_init(pool, 16, -1, 256);
    EXPECT_EQ(pool.grow_by, 256u);
    EXPECT_EQ(chunk_count(pool), 1u);

    std::vector<void*> nodes;
    for (int i = 0; i < 256; i++)
        nodes.push_back(node_pool_alloc(pool));
    EXPECT_EQ(chunk_count(pool), 1u);
    EXPECT_EQ(std::set<void*>(nodes.begin(), nodes.end()).size(), 256u);
    // Nodes of a chunk come in address order.
    EXPECT_EQ(static_cast<char*>(nodes[1]) - static_cast<char*>(nodes[0]), 16);

    // Returned nodes come back last in, first out, before the pool grows.
    node_pool_release(pool, nodes[10]);
    // Node 20 is returned after node 10, so it must come out first.
    node_pool_release(pool, nodes[20]);
    EXPECT_EQ(node_pool_alloc(pool), nodes[20]);
    EXPECT_EQ(node_pool_alloc(pool), nodes[10]);
    EXPECT_EQ(chunk_count(pool), 1u);

    // The 257th node adds a second chunk of 256.
    void* fresh = node_pool_alloc(pool);
    EXPECT_EQ(chunk_count(pool), 2u);
    EXPECT_EQ(std::set<void*>(nodes.begin(), nodes.end()).count(fresh), 0u);
    // fresh was the first node of the second chunk; 255 more fill it, and the one after that opens
    // a third.
    for (int i = 0; i < 255; i++)
        node_pool_alloc(pool);
    EXPECT_EQ(chunk_count(pool), 2u);
    node_pool_alloc(pool);
    EXPECT_EQ(chunk_count(pool), 3u);

    node_pool_free_all(pool);
    EXPECT_EQ(pool.chunks, nullptr);
}

TEST(node_pool, node_size_is_a_parameter)
{
    struct big {
        void* link;
        char payload[40];
    };
    node_pool pool;
    // The first chunk holds 2 nodes and later ones 4, so a and b use up the first and c opens the
    // second.
    node_pool_init(pool, sizeof(big), 4, 2);
    EXPECT_EQ(pool.grow_by, 4u);
    auto* a = static_cast<big*>(node_pool_alloc(pool));
    auto* b = static_cast<big*>(node_pool_alloc(pool));
    EXPECT_EQ(reinterpret_cast<char*>(b) - reinterpret_cast<char*>(a), ptrdiff_t(sizeof(big)));
    // Writing a whole node disturbs no other node (AddressSanitizer checks the chunk).
    std::memset(b, 0x5A, sizeof(big));
    auto* c = static_cast<big*>(node_pool_alloc(pool));
    EXPECT_EQ(chunk_count(pool), 2u);
    std::memset(c, 0xA5, sizeof(big));
    EXPECT_EQ(static_cast<unsigned char>(b->payload[0]), 0x5A);
    node_pool_free_all(pool);
}

} // namespace

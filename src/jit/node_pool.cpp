/*
 * Hands out fixed-size nodes from malloc'ed chunks, threading free nodes into a list through their
 * own first bytes. Separate records track the chunks so that they can be freed together.
 */
#include "jit/node_pool.h"

#include <cstdlib>
#include <cstring>

void node_pool_init(node_pool& pool, size_t node_size, long grow_count, size_t initial_count)
{
    pool.free_nodes = nullptr;
    pool.chunks = nullptr;
    // A free node has to hold a pointer.
    pool.node_size = node_size < sizeof(void*) ? sizeof(void*) : node_size;
    pool.grow_by = grow_count < 0 ? initial_count : size_t(grow_count);
    if (initial_count)
        node_pool_grow(pool, initial_count);
}

void node_pool_grow(node_pool& pool, size_t n)
{
    if (n == 0)
        n = 1;
    // Nodes keep pointer alignment whatever their size.
    size_t stride = (pool.node_size + alignof(void*) - 1) & ~(alignof(void*) - 1);
    auto* chunk = static_cast<unsigned char*>(std::malloc(stride * n));
    auto* record = static_cast<node_pool::chunk_record*>(std::malloc(sizeof(node_pool::chunk_record)));
    if (!chunk || !record)
        std::abort();
    *record = {chunk, pool.chunks};
    pool.chunks = record;
    // Linked in address order; the last one continues with the old free list.
    for (size_t i = 0; i + 1 < n; i++) {
        void* next = chunk + (i + 1) * stride;
        std::memcpy(chunk + i * stride, &next, sizeof next);
    }
    std::memcpy(chunk + (n - 1) * stride, &pool.free_nodes, sizeof(void*));
    pool.free_nodes = chunk;
}

void node_pool_free_all(node_pool& pool)
{
    // This ends every node, including those in use. The free list is not reset, so call
    // node_pool_init before using the pool again.
    while (node_pool::chunk_record* r = pool.chunks) {
        pool.chunks = r->next;
        std::free(r->chunk);
        std::free(r);
    }
}

#pragma once

#include <cstddef>

// Fixed-size nodes handed out from chunks allocated in bulk, so that lists that
// grow and shrink all the time never call the general allocator per node.
// A free node's first word links to the next free node. Chunks go back to the
// host only all at once.
struct node_pool {
    struct chunk_record {
        void* chunk;
        chunk_record* next;
    };
    void* free_nodes = nullptr;
    chunk_record* chunks = nullptr; // newest first
    size_t grow_by = 0;
    size_t node_size = 0;
};

// Empty lists, then one growth by initial_count; grow_count -1 grows by the
// initial count afterwards too. node_size is at least one pointer.
void node_pool_init(node_pool& pool, size_t node_size, long grow_count, size_t initial_count);
void node_pool_grow(node_pool& pool, size_t n);
void node_pool_free_all(node_pool& pool);

inline void* node_pool_alloc(node_pool& pool)
{
    while (!pool.free_nodes)
        node_pool_grow(pool, pool.grow_by);
    void* node = pool.free_nodes;
    pool.free_nodes = *static_cast<void**>(node);
    return node;
}

// Gives a node back: it is the next one handed out.
inline void node_pool_release(node_pool& pool, void* node)
{
    *static_cast<void**>(node) = pool.free_nodes;
    pool.free_nodes = node;
}

#pragma once

#include <cstddef>
#include <cstdint>

// Small fixed-size records handed out from chunks allocated in bulk, so that
// lists which grow and shrink all the time never call the general allocator
// per node. A free node's first word links to the next free node; chunks are
// released only all at once, when the program ends.
struct node_pool {
    void* free_nodes = nullptr;
    struct chunk_record {
        void* chunk;
        chunk_record* next;
    };
    chunk_record* chunks = nullptr;
    std::uint32_t grow_by = 0;
    std::size_t node_size = 16;
};

// Empty lists, then one growth by initial_count; grow_count -1 grows by the
// initial count later too. Nodes are at least one pointer wide.
void node_pool_init(node_pool* pool, std::size_t node_size, std::int32_t grow_count,
                    std::uint32_t initial_count);
void* node_pool_alloc(node_pool* pool);
// Puts the node back on the free list.
void node_pool_free(node_pool* pool, void* node);
void node_pool_grow(node_pool* pool, std::uint32_t count);
// Frees every chunk; the pool is not used afterwards.
void node_pool_free_all(node_pool* pool);

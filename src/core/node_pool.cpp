/*
 * Carves each bulk allocation into equal nodes and chains the free ones, so that taking or
 * returning a node only moves the list head. The pool grows at start and again when an allocation
 * finds the list empty.
 */
#include "core/node_pool.h"

#include <algorithm>
#include <cstring>

void node_pool_init(node_pool* pool, std::size_t node_size, std::int32_t grow_count,
                    std::uint32_t initial_count)
{
    pool->free_nodes = nullptr;
    pool->chunks = nullptr;
    pool->node_size = std::max(node_size, sizeof(void*));
    pool->grow_by = grow_count == -1 ? initial_count : std::uint32_t(grow_count);
    node_pool_grow(pool, initial_count);
}

void node_pool_grow(node_pool* pool, std::uint32_t count)
{
    if (count == 0)
        return;
    auto* bytes = new unsigned char[pool->node_size * count];
    pool->chunks = new node_pool::chunk_record{bytes, pool->chunks};
    void* next = pool->free_nodes;
    // Runs from the last node down so that nodes come out in ascending order: with three 16-byte
    // nodes, 32 links to the old head, 16 to 32 and 0 to 16.
    for (std::uint32_t i = count; i-- > 0;) {
        void* node = bytes + i * pool->node_size;
        std::memcpy(node, &next, sizeof next);
        next = node;
    }
    pool->free_nodes = bytes;
}

void* node_pool_alloc(node_pool* pool)
{
    // Growing by 0 adds nothing and would loop here forever, hence at least 1.
    while (!pool->free_nodes)
        node_pool_grow(pool, std::max<std::uint32_t>(pool->grow_by, 1));
    void* node = pool->free_nodes;
    std::memcpy(&pool->free_nodes, node, sizeof(void*));
    return node;
}

void node_pool_free(node_pool* pool, void* node)
{
    std::memcpy(node, &pool->free_nodes, sizeof(void*));
    pool->free_nodes = node;
}

void node_pool_free_all(node_pool* pool)
{
    while (node_pool::chunk_record* record = pool->chunks) {
        pool->chunks = record->next;
        delete[] static_cast<unsigned char*>(record->chunk);
        delete record;
    }
}

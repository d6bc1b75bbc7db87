/*
 * Finds or makes compiled code for guest addresses in RAM and BIOS, which share one linear index:
 * RAM first, the BIOS right after it. A lookup translates the address, cleans the dirty pages, and
 * then uses the entry table, recompiles a block that covers the index, or compiles a new block. A
 * guest write only widens the dirty range of a page that holds blocks; cleaning the page retires
 * the blocks that overlap the range. Retired blocks are off the pages and the entry table at once,
 * but their memory stays until free_retired_blocks runs.
 */
#include "cpu/code_cache.h"

#include "cpu/cpu.h"

#include <algorithm>

namespace {

constexpr uint32_t page_bytes = 1u << code_cache::page_shift;
constexpr uint32_t block_span = 0x4000; // the most guest code one block covers

// The end is exclusive, so a block that stops exactly on a page boundary does not count the next
// page.
uint32_t last_page(const code_block& b) { return (b.end - 1) >> code_cache::page_shift; }

// Widens the page's written range; low and high are inclusive offsets within the page. A page
// without blocks is passed over, as no compiled code there can go stale.
void mark_dirty(code_cache& cache, uint32_t page, uint32_t low, uint32_t high)
{
    code_page& p = cache.pages[page];
    if (!p.blocks)
        return;
    if (!p.dirty())
        cache.dirty_pages.push_back(page);
    p.dirty_min = uint16_t(std::min<uint32_t>(p.dirty_min, low));
    p.dirty_max = uint16_t(std::max<uint32_t>(p.dirty_max, high));
}

// Marks [s, e] (inclusive RAM offsets, s <= e) as written.
void mark_ram_range(code_cache& cache, uint32_t s, uint32_t e)
{
    for (uint32_t i = s >> code_cache::page_shift; i <= e >> code_cache::page_shift; i++) {
        uint32_t base = i << code_cache::page_shift;
        uint32_t lo = std::max(s, base), hi = std::min(e, base + page_bytes - 1);
        mark_dirty(cache, i, lo - base, hi - base);
    }
}

void clean_dirty_pages(code_cache& cache)
{
    // Cleaning may retire blocks, which cleans further pages; take the list first.
    while (!cache.dirty_pages.empty()) {
        // A page that register_block or unregister_block has cleaned meanwhile may still be
        // listed; clean_code_page then returns at once.
        uint32_t page = cache.dirty_pages.back();
        cache.dirty_pages.pop_back();
        clean_code_page(cache, page);
    }
}

void unlink(code_cache& cache, code_page& p, const code_block& block)
{
    // Walking the links rather than the nodes lets the first node be removed like any other.
    for (block_node** n = &p.blocks; *n; n = &(*n)->next)
        if ((*n)->block == &block) {
            block_node* dead = *n;
            *n = dead->next;
            delete dead;
            cache.page_nodes--;
            return;
        }
}

} // namespace

code_cache::code_cache(memory_window& w, const cpu_info& i, cpu& o) : window(&w), info(&i), owner(&o)
{
    ram_limit = w.ram_limit;
    linear_size = w.ram_mask + 1 + w.bios_size;
    page_count = (linear_size + page_bytes - 1) >> page_shift;
    // One entry for each 4-byte word of linear memory; 0 means that no compiled code starts there.
    entries.assign(linear_size / 4 + 1, 0);
    pages.resize(page_count);
    analysis.assign(analysis_words, 0);
}

code_cache::~code_cache()
{
    free_retired_blocks(*this);
    // The live blocks: their code goes with the compiler's arena blocks.
    std::vector<code_block*> live;
    for (code_page& p : pages) {
        while (block_node* n = p.blocks) {
            p.blocks = n->next;
            // A block has a node on every page it touches, so it is collected once here; deleting
            // it per node would free it twice.
            if (std::find(live.begin(), live.end(), n->block) == live.end())
                live.push_back(n->block);
            delete n;
        }
    }
    for (code_block* b : live) {
        if (compiler)
            compiler->free_code(*b);
        delete b;
    }
    // Last, because free_code was still needed for the blocks above.
    delete compiler;
}

uint32_t translate_address(const code_cache& cache, uint32_t address)
{
    uint32_t a = address;
    if (cache.info->translate) {
        auto* self = reinterpret_cast<uint8_t*>(cache.owner) + cache.info->translate_this;
        cache.info->translate(self, address, &a, 0);
    }
    // A pc that is not a multiple of 4 cannot start compiled code.
    if (a & 3)
        return no_linear_index;
    const memory_window& w = *cache.window;
    a &= w.addr_mask;
    // RAM mirrors below ram_limit fold onto the same index as the first copy.
    if (a < cache.ram_limit)
        return a & w.ram_mask;
    // The subtraction is unsigned, so an address below the BIOS wraps to a huge offset and fails
    // the test. The second condition asks for a whole instruction word before the end.
    if (a - w.bios_base < w.bios_size && w.bios_size - (a - w.bios_base) >= 4)
        return a - w.bios_base + w.ram_mask + 1;
    return no_linear_index;
}

bool compiled_code_may_run(const code_cache& cache, uint32_t address)
{
    // An address in a RAM mirror is turned down here, although translate_address would fold it
    // onto the first copy.
    uint32_t a = address & cache.window->addr_mask;
    if (a > cache.window->ram_mask && a < cache.ram_limit)
        return false;
    return translate_address(cache, address) != no_linear_index;
}

uint32_t linear_memory_end(const code_cache& cache, uint32_t index)
{
    uint32_t ram_end = cache.window->ram_mask + 1;
    // A BIOS size that is no multiple of 4 is rounded down, which matches the whole-word rule in
    // translate_address.
    return index < ram_end ? ram_end : ram_end + (cache.window->bios_size & ~3u);
}

uint32_t fetch_code_word(const code_cache& cache, uint32_t index)
{
    const memory_window& w = *cache.window;
    // Subtracting ram_mask + 1 undoes the offset that translate_address gives BIOS addresses.
    uint32_t word = index <= w.ram_mask ? load32(w.ram + index) : load32(w.bios + (index - w.ram_mask - 1));
    if (cache.info->flags & 1)
        word = __builtin_bswap32(word);
    return word;
}

const uint8_t* code_cache_lookup(code_cache& cache, uint32_t address)
{
    uint32_t idx = translate_address(cache, address);
    if (idx == no_linear_index)
        return nullptr;
    // Every dirty page is cleaned, not only this one: a block reached through
    // a clean page may cover a written one.
    clean_dirty_pages(cache);
    // This must follow the cleaning, which zeroes the entries of blocks that were written over.
    if (uint32_t e = cache.entries[idx / 4])
        return cache.compiler->code_at(e);
    code_page& page = cache.pages[idx >> code_cache::page_shift];
    code_block* found = nullptr;
    for (block_node* n = page.blocks; n; n = n->next)
        if (n->block->start <= idx && idx < n->block->end) {
            found = n->block;
            break;
        }
    // A block covers the index but has no entry there, so it is compiled again with the index as
    // an additional entry. add_block_entry clears valid, so finding it set afterwards means the
    // compile succeeded.
    if (found) {
        add_block_entry(*found, idx);
        cache.compiler->compile_block(cache, *found);
        cache.compile_count++;
        // The new compile may have changed the block's range, so the index is tested again. If it
        // is no longer served, a separate block is compiled from it below.
        if (found->valid && found->start <= idx && idx < found->end && cache.entries[idx / 4])
            return cache.compiler->code_at(cache.entries[idx / 4]);
        if (!found->valid) {
            // Taken off its pages with its old code freed: nothing refers to it.
            cache.compiler->free_code(*found);
            delete found;
        }
    }
    auto* block = new code_block;
    block->start = idx;
    block->guest_start = address;
    cache.compiler->compile_block(cache, *block);
    cache.compile_count++;
    if (!block->valid) {
        cache.compiler->free_code(*block);
        delete block;
        return nullptr;
    }
    uint32_t e = cache.entries[idx / 4];
    return e ? cache.compiler->code_at(e) : nullptr;
}

void invalidate_code_range(code_cache& cache, uint32_t start, uint32_t end)
{
    // With no block on any page no page can turn dirty: a state load's
    // megabytes need no walk over their pages.
    if (end == start || cache.page_nodes == 0)
        return;
    uint32_t mask = cache.window->ram_mask;
    // A range as long as RAM or longer covers all of it; one that wraps the
    // RAM mirror is two ranges.
    if (end - start > mask) {
        mark_ram_range(cache, 0, mask);
        return;
    }
    // The end is exclusive. With a ram_mask of 0x1FFFFF, the range 0x1FFFF0 to 0x200010 gives s =
    // 0x1FFFF0 and e = 0xF, so it is marked as two pieces.
    uint32_t s = start & mask, e = (end - 1) & mask;
    if (e < s) {
        mark_ram_range(cache, s, mask);
        mark_ram_range(cache, 0, e);
        return;
    }
    mark_ram_range(cache, s, e);
}

void note_code_write(code_cache& cache, uint32_t address)
{
    uint32_t a = address & cache.window->ram_mask;
    // Rounds down to the word within the page: a write at page offset 0x16 marks 0x14 to 0x17.
    uint32_t o = a & (page_bytes - 4);
    mark_dirty(cache, a >> code_cache::page_shift, o, o + 3);
}

void note_code_write64(code_cache& cache, uint32_t address)
{
    uint32_t a = address & cache.window->ram_mask;
    // The same by doublewords: page offset 0x16 marks 0x10 to 0x17.
    uint32_t o = a & (page_bytes - 8);
    mark_dirty(cache, a >> code_cache::page_shift, o, o + 7);
}

void free_retired_blocks(code_cache& cache)
{
    // The block objects are deleted as well, so no pointer to a retired block may be kept past
    // this call.
    for (code_block* b : cache.retired) {
        if (cache.compiler)
            cache.compiler->free_code(*b);
        delete b;
    }
    cache.retired.clear();
}

void flush_code_cache(code_cache& cache)
{
    // retire_block unlinks the block from all its pages, so each turn shortens the list and the
    // loop ends.
    for (uint32_t i = 0; i < cache.page_count; i++)
        while (block_node* n = cache.pages[i].blocks)
            retire_block(cache, *n->block);
    free_retired_blocks(cache);
}

void clean_code_page(code_cache& cache, uint32_t page)
{
    code_page& p = cache.pages[page];
    if (!p.dirty())
        return;
    uint32_t base = page << code_cache::page_shift;
    uint32_t lo = base | p.dirty_min, hi = base | p.dirty_max;
    // The range is reset before any block is retired, because retire_block comes back to this
    // function for the same page and must find it clean.
    p.dirty_min = 0xFFFF;
    p.dirty_max = 0;
    bool again = true;
    while (again) {
        again = false;
        for (block_node* n = p.blocks; n; n = n->next) {
            code_block& b = *n->block;
            // Both ranges are compared by inclusive ends: with 0x100 to 0x103 written, a block
            // from 0xF0 to 0x100 ends at 0xFF and stays.
            if (b.valid && b.start <= hi && b.end - 1 >= lo) {
                retire_block(cache, b);
                again = true; // retiring edited the list
                break;
            }
        }
    }
}

void register_block(code_cache& cache, code_block& block)
{
    for (uint32_t i = block.start >> code_cache::page_shift; i <= last_page(block); i++) {
        // Cleaning comes before linking, so that earlier writes retire older blocks only and not
        // the one being added.
        clean_code_page(cache, i);
        cache.pages[i].blocks = new block_node{&block, cache.pages[i].blocks};
        cache.page_nodes++;
    }
}

void unregister_block(code_cache& cache, code_block& block)
{
    for (uint32_t i = block.start >> code_cache::page_shift; i <= last_page(block); i++) {
        unlink(cache, cache.pages[i], block);
        clean_code_page(cache, i);
    }
}

void retire_block(code_cache& cache, code_block& block)
{
    // Cleared first, since unregister_block can clean a dirty page that still lists this block; an
    // invalid block is skipped there instead of being retired twice.
    block.valid = false;
    unregister_block(cache, block);
    for (uint32_t i = block.start; i < block.end; i += 4)
        cache.entries[i / 4] = 0;
    cache.retired.push_back(&block);
}

void add_block_entry(code_block& block, uint32_t index)
{
    if (block.extra_entries.size() == block.extra_entries.capacity())
        block.extra_entries.reserve(block.extra_entries.size() + 16);
    block.extra_entries.push_back(index);
    // The block counts as unusable until it is compiled again with the new entry.
    block.valid = false;
}

uint32_t next_block_start(const code_cache& cache, const code_block& block)
{
    // A block whose end is still 0 is searched from its start.
    uint32_t from = block.end ? block.end : block.start;
    uint32_t last = std::min(cache.page_count, (block.start + block_span) >> code_cache::page_shift);
    for (uint32_t i = from >> code_cache::page_shift; i < last; i++) {
        uint32_t best = no_linear_index;
        for (block_node* n = cache.pages[i].blocks; n; n = n->next)
            if (n->block->start >= from && n->block->start < best && n->block != &block)
                best = n->block->start;
        // Pages are searched in ascending order, so the first page with a match holds the nearest
        // block.
        if (best != no_linear_index)
            return best;
    }
    return no_linear_index;
}

// Address translation of the R5900: segments by mode, the 48-entry TLB with
// the scratchpad entries, the interpreter's data accesses, the TLB
// instructions, and the page table that mirrors the TLB for compiled code.
#include "ps2/r5900.h"
#include "ps2/r5900_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t scratchpad_base = 0x70000000;

// The address bit that selects the odd half of an entry.
inline uint32_t odd_half_bit(uint32_t page_mask) { return (page_mask | 0x1000) ^ (page_mask >> 1); }

} // namespace

// Tries the entries in index order and stops at the first match. A miss returns false with
// *physical untouched and, unless the caller is probing, a TLB exception raised.
bool r5900_tlb_lookup(r5900& c, uint32_t address, uint32_t* physical, uint32_t flags)
{
    r5900_registers& r = c.regs;
    uint32_t asid = r.cop0[r5900_cop0::entry_hi] & 0xFF;
    for (const r5900_tlb_entry& e : r.tlb) {
        uint32_t lo;
        // Bit 31 of EntryLo0 marks a scratchpad entry: one 16 KB block, matched without looking at
        // the page mask, the ASID or the odd half.
        if ((e.entry_lo0 & 0x80000000) && !((address ^ e.entry_hi) & 0xFFFFC000)) {
            lo = e.entry_lo0;
        } else {
            // Page-mask bits and the low 13 address bits are left out of the match, because one
            // entry covers an even and an odd page.
            if ((address ^ e.entry_hi) & ~e.page_mask & 0xFFFFE000)
                continue;
            lo = address & odd_half_bit(e.page_mask) ? e.entry_lo1 : e.entry_lo0;
            // Bit 0 set means the page is global; otherwise the entry's ASID must equal the
            // current one.
            if (!(lo & 1) && (e.entry_hi & 0xFF) != asid)
                continue;
        }
        if (!(lo & 2))
            std::printf("mapping not valid for v%08x\n", address);
        if (lo & 0x80000000) {
            *physical = scratchpad_base | (address & 0x3FFF);
        } else {
            // With page_mask 0x6000 the mask is 0x3FFF, so address 0x12345 and lo 0x1007 give
            // 0x2345 | 0x40000 = 0x42345.
            uint32_t mask = (e.page_mask >> 1) | 0xFFF;
            *physical = (address & mask) | ((lo << 6) & ~mask);
        }
        return true;
    }
    // A probe must leave COP0 as it was, so it returns before BadVAddr and Context are written.
    if (flags & r5900_access::probe)
        return false;
    r.cop0[r5900_cop0::bad_vaddr] = address;
    uint32_t& context = r.cop0[r5900_cop0::context];
    // Bits 4-22 receive the number of the 8 KB page pair times 16, and the top nine bits stay as
    // they were: address 0x00402000 puts 0x2010 there.
    context = ((address >> 9) & 0x7FFFF0) | (context & 0xFF800000);
    r5900_exception(c, flags & r5900_access::store ? r5900_exc::tlb_store : r5900_exc::tlb_load);
    return false;
}

bool r5900_translate(r5900& c, uint32_t address, uint32_t flags, uint32_t* physical)
{
    // The map holds two bits for each 512 MB segment, so 0x80000000, in segment 4, is decided by
    // bits 8-9.
    switch ((c.regs.segment_map >> (address >> 29 << 1)) & 3) {
    case 0:
        *physical = address & 0x1FFFFFFF;
        return true;
    case 1:
        return r5900_tlb_lookup(c, address, physical, flags);
    default:
        if (!(flags & r5900_access::probe))
            r5900_exception(c, flags & r5900_access::store ? r5900_exc::address_store : r5900_exc::address_load);
        return false;
    }
}

uint32_t r5900_read8(r5900& c, uint32_t a) { return uint32_t(r5900_load<1>(c, a)); }
uint32_t r5900_read16(r5900& c, uint32_t a) { return uint32_t(r5900_load<2>(c, a)); }
uint32_t r5900_read32(r5900& c, uint32_t a) { return uint32_t(r5900_load<4>(c, a)); }
uint64_t r5900_read64(r5900& c, uint32_t a) { return r5900_load<8>(c, a); }
void r5900_write8(r5900& c, uint32_t a, uint32_t v) { r5900_store<1>(c, a, v); }
void r5900_write16(r5900& c, uint32_t a, uint32_t v) { r5900_store<2>(c, a, v); }
void r5900_write32(r5900& c, uint32_t a, uint32_t v) { r5900_store<4>(c, a, v); }
void r5900_write64(r5900& c, uint32_t a, uint64_t v) { r5900_store<8>(c, a, v); }

namespace {

// The page-table entry of one 4 KB physical page; `full` is set when the
// page needed a record and the pool had no room.
uintptr_t page_entry(r5900& c, uint32_t p, bool& full)
{
    const memory_window& w = c.window;
    uint32_t a = p & w.addr_mask;
    // The page must end inside the RAM limit and must not run past the point where the mask folds;
    // compiled code then gets an untagged host address.
    if (a < w.ram_limit && w.ram_limit - a >= 0x1000 && (a & w.ram_mask) + 0x1000 <= w.ram_mask + 1)
        return reinterpret_cast<uintptr_t>(w.ram + (a & w.ram_mask));
    const memory_region* hits[64];
    size_t count = 0;
    for (const memory_region* r = c.regions; r && r->end; r++)
        if (r->start <= a + 0xFFF && a <= r->end && count < std::size(hits))
            hits[count++] = r;
    // An empty page uses no record and is not reported as a full pool.
    if (!count)
        return page_tag::unmapped;
    if (count == 1) {
        const memory_region* r = hits[0];
        bool plain = (r->flags & 15) == (region_flag::readable | region_flag::writable) && r->buffer;
        uint32_t offset = a - r->start;
        // A host address only where the whole page lies in the buffer: the
        // region holds the page unfolded, or its mask folds whole pages.
        if (plain && r->start <= a && a + 0xFFF <= r->end) {
            uint32_t folded = offset & r->mask;
            // With mask 0x3FFF, offset 0x5000 does fold, but as a whole page, so its host address
            // is the buffer plus 0x1000.
            bool whole_pages = (r->mask & 0xFFF) == 0xFFF;
            bool unfolded = ((offset + 0xFFF) & r->mask) == offset + 0xFFF;
            // The size test comes before the subtraction, which would wrap for a buffer smaller
            // than a page.
            if ((unfolded || whole_pages) && (folded & 0xFFF) == 0 && r->buffer_size >= 0x1000 &&
                folded <= r->buffer_size - 0x1000)
                return reinterpret_cast<uintptr_t>(r->buffer + folded);
        }
        // A single region without a direct host address gets two words: the physical page and the
        // region. The tag shares the word with the record's address, so records need their low
        // bits clear.
        uintptr_t* rec = c.take_record(2);
        if (!rec) {
            full = true;
            return page_tag::unmapped;
        }
        rec[0] = p;
        rec[1] = reinterpret_cast<uintptr_t>(r);
        return reinterpret_cast<uintptr_t>(rec) | page_tag::record;
    }
    // Several regions share the page, so the record lists them in region order between the page
    // address and a closing null; three regions take five words.
    uintptr_t* rec = c.take_record(count + 2);
    if (!rec) {
        full = true;
        return page_tag::unmapped;
    }
    rec[0] = p;
    for (size_t i = 0; i < count; i++)
        rec[i + 1] = reinterpret_cast<uintptr_t>(hits[i]);
    rec[count + 1] = 0;
    return reinterpret_cast<uintptr_t>(rec) | page_tag::record_list;
}

// The scratchpad's buffer: the first region holding its physical base.
uint8_t* scratchpad_buffer(r5900& c)
{
    const memory_region* r = cpu_find_region(c, scratchpad_base & c.window.addr_mask);
    // map_entry hands out four consecutive pages of this buffer, hence the 0x4000 minimum.
    return r && r->buffer && r->buffer_size >= 0x4000 ? r->buffer : nullptr;
}

// True when the pool ran out while mapping.
bool map_entry(r5900& c, const r5900_tlb_entry& e, bool map)
{
    uintptr_t* table = c.page_table.get();
    if (e.entry_lo0 & 0x80000000) {
        uint32_t first = (e.entry_hi & 0xFFFFC000) >> 12;
        uint8_t* pad = map ? scratchpad_buffer(c) : nullptr;
        for (uint32_t k = 0; k < 4; k++)
            table[first + k] = pad ? reinterpret_cast<uintptr_t>(pad + k * 0x1000) : page_tag::unmapped;
        return false;
    }
    // The number of 4 KB pages in each half: 1 for page_mask 0, 4 for 0x6000.
    uint32_t pages = odd_half_bit(e.page_mask) >> 12;
    // Rounds down to the start of the pair. EntryHi 0x00409000 with page_mask 0x6000 gives 0x408,
    // so the even half fills 0x408-0x40B and the odd half 0x40C-0x40F.
    uint32_t first = (e.entry_hi >> 12) & ~(e.page_mask >> 12) & 0xFFFFE;
    uint32_t halves[2] = {e.entry_lo0, e.entry_lo1};
    bool full = false;
    for (uint32_t h = 0; h < 2; h++) {
        uint32_t lo = halves[h];
        // A half without its valid bit leaves its table slots alone, when mapping and when
        // unmapping.
        if (!(lo & 2))
            continue;
        uint32_t base = (lo << 6) & ~((e.page_mask >> 1) | 0xFFF);
        for (uint32_t k = 0; k < pages; k++) {
            uint32_t page = (first + h * pages + k) & (page_table_entries - 1);
            if (!map) {
                table[page] = page_tag::unmapped;
                continue;
            }
            // page_entry sets full but does not clear it, so one failed page is still reported
            // after later ones succeed.
            table[page] = page_entry(c, base + k * 0x1000, full);
        }
    }
    return full;
}

void map_all(r5900& c)
{
    // Table slots may point into the record pool, so they are wiped along with it and then filled
    // again from the TLB registers. The result of map_entry is dropped here: pages that find no
    // room stay unmapped instead of starting another rebuild.
    std::fill_n(c.page_table.get(), page_table_entries, page_tag::unmapped);
    c.clear_records();
    for (const r5900_tlb_entry& e : c.regs.tlb)
        map_entry(c, e, true);
}

} // namespace

// When mapping, the entry must already be stored in the TLB registers, since a rebuild reads them
// and not e. Unmapping takes no records and so cannot start a rebuild.
void tlb_map_entry(r5900& c, const r5900_tlb_entry& e, bool map)
{
    // Records are never freed one by one: when the pool runs out, the whole
    // table is built again from an empty pool.
    if (map_entry(c, e, map))
        map_all(c);
}

void r5900_rebuild_page_table(r5900& c)
{
    r5900_update_segment_map(c);
    map_all(c);
}

namespace {

// The entry Index names; null for the values 48 to 63 and 0x80000000 and up.
r5900_tlb_entry* indexed_entry(r5900& c)
{
    uint32_t index = c.regs.cop0[r5900_cop0::index] & 63;
    return index < 48 ? &c.regs.tlb[index] : nullptr;
}

void write_entry(r5900& c, r5900_tlb_entry& e)
{
    const uint32_t* cop0 = c.regs.cop0;
    // The old mapping has to go while the entry still holds the values that locate its table
    // slots; after the assignments below they would be lost.
    tlb_map_entry(c, e, false);
    e.page_mask = cop0[r5900_cop0::page_mask];
    e.entry_hi = cop0[r5900_cop0::entry_hi];
    e.entry_lo0 = cop0[r5900_cop0::entry_lo0];
    e.entry_lo1 = cop0[r5900_cop0::entry_lo1];
    tlb_map_entry(c, e, true);
}

} // namespace

void r5900_tlbr(r5900& c)
{
    if (const r5900_tlb_entry* e = indexed_entry(c)) {
        uint32_t* cop0 = c.regs.cop0;
        cop0[r5900_cop0::page_mask] = e->page_mask;
        cop0[r5900_cop0::entry_hi] = e->entry_hi;
        cop0[r5900_cop0::entry_lo0] = e->entry_lo0;
        cop0[r5900_cop0::entry_lo1] = e->entry_lo1;
    }
}

void r5900_tlbwi(r5900& c)
{
    if (r5900_tlb_entry* e = indexed_entry(c))
        write_entry(c, *e);
}

void r5900_tlbwr(r5900& c)
{
    // The index goes straight into the 48-entry array, so r5900_random_index must stay below 48.
    // Random keeps the value used.
    uint32_t index = r5900_random_index(c);
    c.regs.cop0[r5900_cop0::random] = index;
    write_entry(c, c.regs.tlb[index]);
}

// Compares the whole EntryHi word, page number and ASID together. The lowest matching index wins,
// and bit 31 of Index reports that none matched.
void r5900_tlbp(r5900& c)
{
    uint32_t* cop0 = c.regs.cop0;
    for (uint32_t i = 0; i < 48; i++)
        if (c.regs.tlb[i].entry_hi == cop0[r5900_cop0::entry_hi]) {
            cop0[r5900_cop0::index] = i;
            return;
        }
    cop0[r5900_cop0::index] = 0x80000000;
}

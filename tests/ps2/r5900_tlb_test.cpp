/*
 * Checks how addresses become physical ones and how the page table of host pointers follows the
 * TLB, calling the r5900_ functions directly without running instructions. Translation consults
 * the CPU mode, the segment map and the TLB entries, and a refused access raises an exception
 * unless it is a probe. The page table is derived state: write_tlb and a register load keep it in
 * step, whereas storing into regs.tlb does not touch it. Likewise a Status value set through cop0
 * needs r5900_update_segment_map before the mode takes effect.
 */
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

using namespace ee_asm;

namespace {

// KSU is 0 for kernel, 1 for supervisor and 2 for user; 3 names no mode and has a case of its own
// below.
constexpr uint32_t user_mode = 2u << r5900_status::ksu_shift;
constexpr uint32_t supervisor_mode = 1u << r5900_status::ksu_shift;

void set_mode(ee_test_machine& m, uint32_t ksu_bits)
{
    // The reset value with EXL and ERL clear, since either would force kernel mode whatever KSU
    // says.
    m.cop0(r5900_cop0::status) = 0x34000000 | ksu_bits;
    r5900_update_segment_map(*m.cpu);
}

// Taken from Cause bits 2-6. Codes 2 and 3 are TLB misses on load and store, 4 and 5 address
// errors on load and store.
uint32_t exception_code(ee_test_machine& m) { return (m.cop0(r5900_cop0::cause) >> 2) & 31; }

} // namespace

TEST(r5900_tlb, segments_by_mode)
{
    struct test_case {
        uint32_t mode, address, flags;
        bool ok;
        // The physical address when ok is true, otherwise the exception code.
        uint32_t physical_or_code;
    };
    const uint32_t store = r5900_access::store;
    // In kernel mode 0x80000000-0xBFFFFFFF translates by dropping the top three bits, so
    // 0x9FFFFFFC gives 0x1FFFFFFC. An address the mode may use but the TLB lacks is a miss (2 or
    // 3); one the mode may not use is an address error (4 or 5) before the TLB matters. That is
    // why supervisor mode misses at 0xC0000000 but is refused at 0xE0000000, and KSU 3 is refused
    // even at a low address.
    const test_case cases[] = {
        {0, 0x80001234, 0, true, 0x1234},
        {0, 0xA0001234, 0, true, 0x1234},
        {0, 0x9FFFFFFC, 0, true, 0x1FFFFFFC},
        {0, 0xC0000000, 0, false, 2},        // kseg2 goes through the (empty) TLB
        {user_mode, 0x80000000, 0, false, 4},
        {user_mode, 0x80000000, store, false, 5},
        {user_mode, 0xA0000000, 0, false, 4},
        {user_mode, 0x00400000, 0, false, 2},
        {supervisor_mode, 0xA0000000, 0, false, 4},
        {supervisor_mode, 0xC0000000, store, false, 3},
        {supervisor_mode, 0xE0000000, 0, false, 4},
        {3u << r5900_status::ksu_shift, 0x00400000, 0, false, 4},
    };
    for (const test_case& t : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mode " << t.mode << " address " << t.address);
        ee_test_machine m;
        set_mode(m, t.mode);
        uint32_t physical = 0xDEADBEEF;
        bool ok = r5900_translate(*m.cpu, t.address, t.flags, &physical);
        EXPECT_EQ(ok, t.ok);
        if (t.ok) {
            EXPECT_EQ(physical, t.physical_or_code);
            continue;
        }
        EXPECT_EQ(exception_code(m), t.physical_or_code);
        // Address errors leave BadVAddr alone; TLB misses set it.
        bool miss = t.physical_or_code == 2 || t.physical_or_code == 3;
        // 0xFFFFFFFF is the reset value, so it shows that nothing was written.
        EXPECT_EQ(m.cop0(r5900_cop0::bad_vaddr), miss ? t.address : 0xFFFFFFFFu);
        // A probe raises nothing.
        ee_test_machine p;
        // A second machine is needed because the first has already taken its exception; here Cause
        // and pc must still hold their reset values.
        set_mode(p, t.mode);
        EXPECT_FALSE(r5900_translate(*p.cpu, t.address, t.flags | r5900_access::probe, &physical));
        EXPECT_EQ(p.cop0(r5900_cop0::cause), 0x5Cu);
        EXPECT_EQ(p.cpu->regs.pc, 0xBFC00000u);
    }
}

TEST(r5900_tlb, entry_matching)
{
    struct test_case {
        const char* name;
        // Initialised in the order page mask, EntryHi, EntryLo0, EntryLo1.
        r5900_tlb_entry entry;
        uint32_t asid, mode, address;
        bool hit;
        uint32_t physical;
    };
    // Bit 31 of EntryLo0 marks a scratchpad entry. It covers 16 KB although its page mask is 0,
    // and its physical address equals the virtual one.
    const uint32_t scratch = 0x80000000;
    // The bit just above the page offset picks the half: bit 12 for 4 KB pages, bit 14 for 16 KB
    // pages. So with mask 0x6000 the address 0x00407FFC takes the odd half at offset 0x3FFC,
    // giving 0x203FFC. Clearing bit 0 of an EntryLo clears its G bit, and then the ASID in the low
    // bits of EntryHi must match. The last row shows that each half goes by its own G bit.
    const test_case cases[] = {
        {"scratchpad entry in kernel mode", {0, 0x70000000, scratch, 0}, 0, 0, 0x70000010, true, 0x70000010},
        {"scratchpad entry in user mode", {0, 0x70000000, scratch, 0}, 0, user_mode, 0x70003FFF, true, 0x70003FFF},
        {"scratchpad ignores the ASID", {0, 0x70000005, scratch, 0}, 9, user_mode, 0x70002000, true, 0x70002000},
        {"past the scratchpad", {0, 0x70000000, scratch, 0}, 0, 0, 0x70004000, false, 0},
        {"4 KB even half", {0, 0x00400000, entry_lo(0x100000), entry_lo(0x200000)}, 0, 0, 0x00400ABC, true,
         0x100ABC},
        {"4 KB odd half", {0, 0x00400000, entry_lo(0x100000), entry_lo(0x200000)}, 0, 0, 0x00401ABC, true,
         0x200ABC},
        {"16 KB even half", {0x6000, 0x00400000, entry_lo(0x100000), entry_lo(0x200000)}, 0, 0, 0x00402000, true,
         0x102000},
        {"16 KB odd half by bit 14", {0x6000, 0x00400000, entry_lo(0x100000), entry_lo(0x200000)}, 0, 0,
         0x00407FFC, true, 0x203FFC},
        {"other ASID, not global", {0, 0x00400005, entry_lo(0x100000) & ~1u, 0}, 6, 0, 0x00400000, false, 0},
        {"same ASID, not global", {0, 0x00400005, entry_lo(0x100000) & ~1u, 0}, 5, 0, 0x00400010, true, 0x100010},
        {"other ASID, global", {0, 0x00400005, entry_lo(0x100000), 0}, 6, 0, 0x00400010, true, 0x100010},
        {"odd half with G only in the even one", {0, 0x00400005, entry_lo(0x100000), entry_lo(0x200000) & ~1u}, 6,
         0, 0x00401000, false, 0},
    };
    for (const test_case& t : cases) {
        SCOPED_TRACE(t.name);
        ee_test_machine m;
        set_mode(m, t.mode);
        // Stored directly, which leaves the page table unchanged; r5900_translate must find the
        // entry in the TLB itself.
        m.cpu->regs.tlb[0] = t.entry;
        // EntryHi supplies the current ASID for the comparison.
        m.cop0(r5900_cop0::entry_hi) = t.asid;
        uint32_t physical = 0;
        // As a probe, so that a miss only returns false.
        EXPECT_EQ(r5900_translate(*m.cpu, t.address, r5900_access::probe, &physical), t.hit);
        if (t.hit) {
            EXPECT_EQ(physical, t.physical);
        }
    }
}

TEST(r5900_tlb, miss_sets_context_and_badvaddr)
{
    ee_test_machine m;
    // All ones, to show which bits a miss keeps and which it replaces.
    m.cop0(r5900_cop0::context) = 0xFFFFFFFF;
    uint32_t physical;
    EXPECT_FALSE(r5900_translate(*m.cpu, 0x12345678, r5900_access::store, &physical));
    // Bits 23-31 are kept, giving 0xFF800000. The page pair number 0x12345678 >> 13 = 0x91A2 goes
    // in from bit 4 as 0x91A20, and bits 0-3 become zero.
    EXPECT_EQ(m.cop0(r5900_cop0::context), 0xFF891A20u);
    EXPECT_EQ(m.cop0(r5900_cop0::bad_vaddr), 0x12345678u);
    EXPECT_EQ(exception_code(m), 3u);
    EXPECT_EQ(m.cpu->regs.pc, 0x80000000u);
}

TEST(r5900_tlb, tlbp_tlbr_and_out_of_range_indexes)
{
    ee_test_machine m;
    m.write_tlb(5, 0x6000, 0x00400007, entry_lo(0x100000), entry_lo(0x104000));
    m.cop0(r5900_cop0::entry_hi) = 0x00400007;
    r5900_tlbp(*m.cpu);
    EXPECT_EQ(m.cop0(r5900_cop0::index), 5u);
    // The ASID takes part in the probe.
    m.cop0(r5900_cop0::entry_hi) = 0x00400006;
    r5900_tlbp(*m.cpu);
    // A failed probe sets bit 31 and leaves the entry number zero.
    EXPECT_EQ(m.cop0(r5900_cop0::index), 0x80000000u);
    // Index values 48-63 name no entry: they read and write nothing, and the
    // fields after the TLB stay intact.
    uint32_t map_before = m.cpu->regs.segment_map;
    const uint32_t indexes[] = {48, 63, 0x8000003F};
    for (uint32_t index : indexes) {
        m.cop0(r5900_cop0::index) = index;
        // A marker that would be overwritten if TLBR copied an entry.
        m.cop0(r5900_cop0::page_mask) = 0x1234;
        r5900_tlbr(*m.cpu);
        EXPECT_EQ(m.cop0(r5900_cop0::page_mask), 0x1234u);
        // An entry written past the end of the TLB would carry these ones into the fields checked
        // below.
        m.cop0(r5900_cop0::entry_hi) = 0xFFFFFFFF;
        r5900_tlbwi(*m.cpu);
        EXPECT_EQ(m.cpu->regs.segment_map, map_before);
        EXPECT_EQ(m.cpu->regs.page_table_slot, 0u);
    }
    // Only bits 0-5 name the entry: a failed probe's 0x80000000 is entry 0,
    // 0x80000045 entry 5.
    m.cop0(r5900_cop0::index) = 0x80000045;
    // 0x45 is 69, and its low six bits are 5, so this reads back the entry written at the start.
    r5900_tlbr(*m.cpu);
    EXPECT_EQ(m.cop0(r5900_cop0::page_mask), 0x6000u);
    EXPECT_EQ(m.cop0(r5900_cop0::entry_hi), 0x00400007u);
    EXPECT_EQ(m.cop0(r5900_cop0::entry_lo1), entry_lo(0x104000));
}

// A page table element is a plain host pointer, page_tag::unmapped, or a pointer to a record with
// a tag in its low two bits. Each form is checked here, as is its removal when the TLB entry is
// replaced.
TEST(r5900_tlb, page_table_follows_tlb_writes)
{
    ee_test_machine m;
    // Indexed by virtual address >> 12, so 0x00400000 is element 0x400.
    uintptr_t* table = m.cpu->page_table.get();
    auto host = [](const std::vector<uint8_t>& v, size_t offset) { return uintptr_t(v.data() + offset); };
    m.write_tlb(0, 0, 0x00400000, entry_lo(0x00100000), entry_lo(0x00101000));
    EXPECT_EQ(table[0x400], host(m.ram, 0x100000));
    EXPECT_EQ(table[0x401], host(m.ram, 0x101000));
    // Rewriting the entry removes both old halves.
    m.write_tlb(0, 0, 0x00800000, entry_lo(0x00100000), entry_lo(0x00101000));
    EXPECT_EQ(table[0x400], page_tag::unmapped);
    EXPECT_EQ(table[0x401], page_tag::unmapped);
    EXPECT_EQ(table[0x800], host(m.ram, 0x100000));
    // An invalid half is not mapped.
    m.write_tlb(1, 0, 0x00C00000, entry_lo(0x00100000), entry_lo(0x00101000) & ~2u);
    EXPECT_NE(table[0xC00], page_tag::unmapped);
    EXPECT_EQ(table[0xC01], page_tag::unmapped);

    // A device page: a record of its physical base and its region.
    m.write_tlb(2, 0, 0x01000000, entry_lo(0x10000000), entry_lo(0x12000000));
    uintptr_t device = table[0x1000];
    ASSERT_EQ(device & 3, page_tag::record);
    // The tag has to be masked off before the record can be read.
    auto* record = reinterpret_cast<uintptr_t*>(device & ~uintptr_t(3));
    EXPECT_EQ(record[0], 0x10000000u);
    EXPECT_EQ(reinterpret_cast<memory_region*>(record[1]), cpu_find_region(*m.cpu, 0x10000000));
    // A page over two regions: a list of both, closed by null.
    uintptr_t shared = table[0x1001];
    ASSERT_EQ(shared & 3, page_tag::record_list);
    record = reinterpret_cast<uintptr_t*>(shared & ~uintptr_t(3));
    EXPECT_EQ(record[0], 0x12000000u);
    EXPECT_EQ(reinterpret_cast<memory_region*>(record[1]), cpu_find_region(*m.cpu, 0x12000000));
    // The second region is found at 0x800 into the same 4 KB page, so one region pointer could not
    // describe the page.
    EXPECT_EQ(reinterpret_cast<memory_region*>(record[2]), cpu_find_region(*m.cpu, 0x12000800));
    EXPECT_EQ(record[3], 0u);

    // A buffer seen four times over 16 KB: every page is the buffer itself.
    m.write_tlb(3, 0, 0x02000000, entry_lo(0x11002000), entry_lo(0x11003000));
    // Physical 0x11002000 and 0x11003000 are both repeats of the same 4 KB, so both elements point
    // at its start.
    EXPECT_EQ(table[0x2000], host(m.mirrored, 0));
    EXPECT_EQ(table[0x2001], host(m.mirrored, 0));
    // The alias view of RAM is a plain buffer too; nothing maps: unmapped.
    m.write_tlb(4, 0, 0x03000000, entry_lo(0x20001000), entry_lo(0x40000000));
    EXPECT_EQ(table[0x3000], host(m.ram, 0x1000));
    EXPECT_EQ(table[0x3001], page_tag::unmapped);
    // The scratchpad entry maps its four quarters.
    m.write_tlb(5, 0, 0x70000000, 0x80000000, 0);
    for (uint32_t k = 0; k < 4; k++)
        EXPECT_EQ(table[0x70000 + k], host(m.scratchpad, k * 0x1000));
    m.write_tlb(5, 0, 0x00000000, 0, 0);
    EXPECT_EQ(table[0x70000], page_tag::unmapped);
}

// Replacing an entry has to give back its old records. 10000 writes of 32 records ask for 320000
// in all, so the pool would run out if they were kept.
TEST(r5900_tlb, record_pool_is_reused)
{
    ee_test_machine m;
    // A 1 MB pair over the device region and nothing: 32 records per write,
    // far more over all writes than the pool holds.
    for (int k = 0; k < 10000; k++)
        m.write_tlb(uint32_t(k % 2), 0x1FE000, 0x01000000 + uint32_t(k % 2) * 0x00200000, entry_lo(0x10000000),
                    entry_lo(0x10000000));
    // The first page of each pair. The writes alternate between entries 0 and 1, placed 2 MB apart
    // so that the pairs do not overlap, and both must still be intact at the end.
    for (uint32_t page : {0x1000u, 0x1200u}) {
        uintptr_t e = m.cpu->page_table[page];
        ASSERT_EQ(e & 3, page_tag::record);
        EXPECT_EQ(reinterpret_cast<uintptr_t*>(e & ~uintptr_t(3))[0], 0x10000000u);
    }
}

TEST(r5900_tlb, data_accesses)
{
    ee_test_machine m;
    // Ascending bytes make the little-endian order visible: the word at 0x100 reads as 0x44332211
    // and the halfword at 0x106 as 0x8877.
    std::memcpy(m.ram.data() + 0x100, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    EXPECT_EQ(r5900_read32(*m.cpu, 0x80000100), 0x44332211u);
    EXPECT_EQ(r5900_read64(*m.cpu, 0xA0000100), 0x8877665544332211u);
    EXPECT_EQ(r5900_read16(*m.cpu, 0x80000106), 0x8877u);
    // Misaligned: 0, and no exception.
    EXPECT_EQ(r5900_read32(*m.cpu, 0x80000102), 0u);
    // Address 0x104 is aligned for a word but not for 8 bytes; alignment is judged by the width of
    // the access.
    EXPECT_EQ(r5900_read64(*m.cpu, 0x80000104), 0u);
    r5900_write32(*m.cpu, 0x80000101, 0xFFFFFFFF);
    EXPECT_EQ(m.ram32(0x100), 0x44332211u);
    EXPECT_EQ(m.cop0(r5900_cop0::cause), 0x5Cu);
    // Cause and pc still hold their reset values, so no exception was raised.
    EXPECT_EQ(m.cpu->regs.pc, 0xBFC00000u);
    // Devices get their own widths.
    EXPECT_EQ(r5900_read64(*m.cpu, 0xB0000010), 0x1000001010000010u);
    r5900_write64(*m.cpu, 0xB0000018, 0x0102030405060708);
    EXPECT_EQ(m.device.last_address, 0x10000018u);
    EXPECT_EQ(m.device.last_value, 0x0102030405060708u);
    // The BIOS is read-only; unmapped reads give 0.
    r5900_write32(*m.cpu, 0xBFC00000, 0x12345678);
    EXPECT_EQ(r5900_read32(*m.cpu, 0xBFC00000), 0u);
    EXPECT_EQ(r5900_read32(*m.cpu, 0x9E000000), 0u);
    // The mirrored buffer folds by its mask.
    r5900_write32(*m.cpu, 0xB1003004, 0xCAFEF00D);
    // Offsets 0x3004 and 0x0004 differ only above the 4 KB mask, so both reach the same word.
    EXPECT_EQ(r5900_read32(*m.cpu, 0xB1000004), 0xCAFEF00Du);
}

TEST(r5900_tlb, ram_writes_reach_the_code_cache)
{
    ee_test_machine m;
    // Collects one pair for each reported store: the first physical address and the one just past
    // the end.
    auto& seen = m.cpu->invalidated;
    static int cache_stand_in;
    // Stores are reported while a cache is attached, so the address of an int supplies a non-null
    // pointer.
    m.cpu->cache = reinterpret_cast<code_cache*>(&cache_stand_in);
    r5900_write64(*m.cpu, 0x80000108, ~0ull);
    r5900_write8(*m.cpu, 0x80000203, 1);
    // A store through the second view of RAM, reached through the TLB.
    m.write_tlb(0, 0, 0x00400000, entry_lo(0x20000000), entry_lo(0x20001000));
    r5900_write16(*m.cpu, 0x00400306, 1);
    // Device stores report nothing.
    r5900_write32(*m.cpu, 0xB0000000, 1);
    // The pointer does not name a real code_cache, so it is taken out before the machine is
    // destroyed.
    m.cpu->cache = nullptr;
    ASSERT_EQ(seen.size(), 3u);
    // Ranges cover whole words: the byte at 0x203 reports 0x200-0x204. The halfword at 0x00400306
    // maps to 0x20000306 and is reported at its RAM address, 0x304-0x308, where the code cache
    // would know it.
    EXPECT_EQ(seen[0], std::make_pair(0x108u, 0x110u));
    EXPECT_EQ(seen[1], std::make_pair(0x200u, 0x204u));
    EXPECT_EQ(seen[2], std::make_pair(0x304u, 0x308u));
}

// Saves one machine and loads the block into another. Host addresses differ between the two, so
// the page table cannot be copied and has to be rebuilt from the TLB entries.
TEST(r5900_tlb, register_block_round_trip_rebuilds_the_page_table)
{
    ee_test_machine a;
    // The three entries cover the three kinds of mapping: RAM by pointer, a device by record, and
    // the scratchpad.
    a.write_tlb(0, 0, 0x00400000, entry_lo(0x00100000), entry_lo(0x00101000));
    a.write_tlb(1, 0x6000, 0x00800000, entry_lo(0x10000000), 0);
    a.write_tlb(2, 0, 0x70000000, 0x80000000, 0);
    a.cpu->regs.gpr[7] = {0x1122334455667788, 0x99AABBCCDDEEFF00};
    a.cop0(r5900_cop0::status) = 0x34000000 | user_mode;
    r5900_update_segment_map(*a.cpu);
    std::vector<uint8_t> block(sizeof(r5900_registers));
    r5900_save_registers(*a.cpu, block.data());
    // The pointer slots of the stored form are zero.
    for (size_t o = 0x758; o < 0x858; o++)
        ASSERT_EQ(block[o], 0) << o;
    // A damaged file: garbage in the pointer slots and a slice in progress.
    std::memset(block.data() + 0x320, 0xAB, 4);
    std::memset(block.data() + 0x758, 0xCD, 0x100);
    block[0x018] = 1;
    block[0x019] = 1;
    block[0x31C] = 0; // the segment map comes from Status again

    ee_test_machine b;
    r5900_load_registers(*b.cpu, block.data());
    const r5900_registers& r = b.cpu->regs;
    // The load must discard what was damaged above: pointer slots become zero, and stop and
    // in_delay are cleared so that the CPU begins outside a slice.
    EXPECT_EQ(r.page_table_slot, 0u);
    EXPECT_EQ(r.fpr_pointers[3], 0u);
    EXPECT_EQ(r.stop, 0);
    EXPECT_EQ(r.in_delay, 0);
    EXPECT_EQ(r.segment_map, r5900_segments::user);
    EXPECT_EQ(r.gpr[7].hi, 0x99AABBCCDDEEFF00u);
    // The elements must point into the buffers of b, not those of a.
    uintptr_t* table = b.cpu->page_table.get();
    EXPECT_EQ(table[0x400], uintptr_t(b.ram.data() + 0x100000));
    EXPECT_EQ(table[0x401], uintptr_t(b.ram.data() + 0x101000));
    EXPECT_EQ(table[0x800] & 3, page_tag::record);
    EXPECT_EQ(table[0x70000], uintptr_t(b.scratchpad.data()));
    uint32_t physical;
    // Offset 0x1004 lies in the odd half of the 4 KB pair, so it lands at 0x101000 + 4.
    EXPECT_TRUE(r5900_translate(*b.cpu, 0x00401004, r5900_access::probe, &physical));
    EXPECT_EQ(physical, 0x101004u);
}

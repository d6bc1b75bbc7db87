// The memory routines of compiled R5900 code, called directly: translation
// through the page table and the segments, the code cache's dirty ranges,
// the dummy sink, permissions, and the interpreter's alignment rule.
#include "cpu/code_cache.h"
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

using namespace ee_asm;

namespace {

struct stub_rig {
    ee_test_machine m;
    code_cache* cache;
    cpu* p;
    stub_rig() : p(m.cpu.get())
    {
        cache = new code_cache(m.cpu->window, *m.cpu->info, *m.cpu);
        m.cpu->cache = cache;
        // User page 0x00400000 over RAM 0x1000, 0x00401000 over RAM 0x2000.
        m.write_tlb(0, 0, 0x00400000, entry_lo(0x1000), entry_lo(0x2000));
    }
    // A compiled block over RAM page `page` (1 KB), so that stores there count.
    void hold_code(uint32_t page)
    {
        auto* b = new code_block;
        b->start = page << code_cache::page_shift;
        b->end = b->start + 0x100;
        register_block(*cache, *b);
    }
    const code_page& page(uint32_t n) { return cache->pages[n]; }
};

} // namespace

TEST(r5900_compiled_memory, ram_stores_widen_the_dirty_range_of_code_pages)
{
    stub_rig t;
    t.hold_code(4);
    r5900_stub_write32(t.p, 0x00400008, 0xCAFEF00D);
    EXPECT_EQ(t.m.ram32(0x1008), 0xCAFEF00Du);
    EXPECT_EQ(t.page(4).dirty_min, 8);
    EXPECT_EQ(t.page(4).dirty_max, 11);
    r5900_stub_write64(t.p, 0x80001018, 0x1122334455667788);
    EXPECT_EQ(t.m.ram32(0x101C), 0x11223344u);
    EXPECT_EQ(t.page(4).dirty_max, 0x1F) << "kseg0 reaches RAM directly";
    r5900_stub_write8(t.p, 0x00400003, 0xAB);
    EXPECT_EQ(t.page(4).dirty_min, 0);

    // The 8-byte report covers the aligned doubleword around the offset.
    t.hold_code(8);
    note_code_write64(*t.cache, 0x2004);
    EXPECT_EQ(t.page(8).dirty_min, 0);
    EXPECT_EQ(t.page(8).dirty_max, 7);

    // A page without compiled code and the scratchpad are left alone.
    r5900_stub_write32(t.p, 0x00401800, 1);
    EXPECT_FALSE(t.page(10).dirty());
    t.m.write_tlb(1, 0, 0x70000000, 0x80000006, 0);
    r5900_stub_write32(t.p, 0x70000010, 0x12345678);
    EXPECT_EQ(r5900_stub_read32(t.p, 0x70000010), 0x12345678u);
    std::memcpy(&t.m.scratchpad[0], "\x01\x02\x03\x04", 4);
    EXPECT_EQ(r5900_stub_read32(t.p, 0x70000000), 0x04030201u);
    EXPECT_FALSE(t.page(0).dirty());
}

TEST(r5900_compiled_memory, failed_translations_read_zero_and_drop_writes)
{
    stub_rig t;
    r5900_stub_write32(t.p, 0x00500000, 0xFFFFFFFF); // no TLB entry
    EXPECT_EQ(r5900_stub_read32(t.p, 0x00500000), 0u);
    EXPECT_EQ(r5900_stub_read64(t.p, 0x00500008), 0u);
    r5900_fast_target f = r5900_translate_fast(*t.m.cpu, 0x00500000);
    uint64_t sink;
    std::memcpy(&sink, f.host, 8);
    EXPECT_EQ(sink, 0u) << "the sink is zeroed at every failure";
    EXPECT_EQ(t.m.cpu->regs.cop0[r5900_cop0::bad_vaddr], 0xFFFFFFFFu) << "no exception";

    // User mode: kseg0 is an address error, which translates to nothing.
    t.m.ram[0x100] = 0x5A;
    t.m.cpu->regs.cop0[r5900_cop0::status] = 0x34000010;
    r5900_update_segment_map(*t.m.cpu);
    EXPECT_EQ(r5900_stub_read8(t.p, 0x80000100), 0u);
    EXPECT_EQ(r5900_stub_read8(t.p, 0x00400000), t.m.ram[0x1000]);
}

TEST(r5900_compiled_memory, regions_devices_and_permissions)
{
    stub_rig t;
    std::vector<uint8_t> store_only(0x1000, 0x77);
    cpu_map_region(*t.m.cpu, 0x13000000, 0x13000FFF, 0xFFF, region_flag::writable, store_only.data(), nullptr,
                   nullptr);
    r5900_rebuild_page_table(*t.m.cpu);
    EXPECT_EQ(r5900_stub_read32(t.p, 0xB3000000), 0u) << "no read permission";
    r5900_stub_write32(t.p, 0xB3000004, 0x01020304);
    EXPECT_EQ(store_only[4], 0x04);

    EXPECT_EQ(r5900_stub_read32(t.p, 0xB0000010), 0x10000010u) << "a device through kseg1";
    EXPECT_EQ(r5900_stub_read64(t.p, 0xB0000010), 0x1000001010000010u);
    r5900_stub_write16(t.p, 0xB0000020, 0xBEEF);
    EXPECT_EQ(t.m.device.last_address & ~1u, 0x10000020u);

    // A device page through the TLB (a record), and a page two devices share
    // (a record list).
    t.m.write_tlb(2, 0, 0x00600000, entry_lo(0x10000000), entry_lo(0x12000000));
    EXPECT_EQ(r5900_stub_read32(t.p, 0x00600040), 0x10000040u);
    EXPECT_EQ(r5900_stub_read32(t.p, 0x00601900), 0x12000900u);
    r5900_stub_write64(t.p, 0x00601008, 0x99);
    EXPECT_EQ(t.m.device.last_address, 0x12000008u);
    EXPECT_EQ(t.m.device.last_value, 0x99u);

    // VU0's 4 KB memory seen four times: the page folds into the buffer.
    t.m.write_tlb(3, 0, 0x00700000, entry_lo(0x11002000), entry_lo(0x11003000));
    r5900_stub_write32(t.p, 0x00701010, 0xA5A5A5A5);
    EXPECT_EQ(t.m.mirrored[0x10], 0xA5);
    EXPECT_EQ(r5900_stub_read32(t.p, 0x00700010), 0xA5A5A5A5u);
}

// Misaligned accesses follow the interpreter: 0 read, nothing written, and
// none crosses the end of a buffer.
TEST(r5900_compiled_memory, misaligned_accesses_as_the_interpreter)
{
    stub_rig t;
    std::memcpy(t.m.ram.data() + 0x1000, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    struct access {
        uint32_t address;
        uint32_t width;
    } cases[] = {{0x00400001, 2}, {0x00400002, 4}, {0x00400004, 8}, {0x80001006, 4}, {0x80001001, 8},
                 {0x70003FFE, 4}, {0x00400FFC, 8}};
    t.m.write_tlb(1, 0, 0x70000000, 0x80000006, 0);
    for (const access& k : cases) {
        SCOPED_TRACE(k.address);
        uint64_t compiled = k.width == 2 ? r5900_stub_read16(t.p, k.address)
                            : k.width == 4 ? r5900_stub_read32(t.p, k.address)
                                           : r5900_stub_read64(t.p, k.address);
        uint64_t interpreted = k.width == 2 ? r5900_read16(*t.m.cpu, k.address)
                               : k.width == 4 ? r5900_read32(*t.m.cpu, k.address)
                                              : r5900_read64(*t.m.cpu, k.address);
        EXPECT_EQ(compiled, interpreted);
        if (k.width == 8)
            r5900_stub_write64(t.p, k.address, ~0ull);
        else if (k.width == 4)
            r5900_stub_write32(t.p, k.address, ~0u);
        else
            r5900_stub_write16(t.p, k.address, ~0u);
    }
    EXPECT_EQ(t.m.ram32(0x1004), 0x88776655u) << "the 8-byte store at +4 was dropped";
    EXPECT_EQ(r5900_stub_read32(t.p, 0x00400000), 0x44332211u);
}

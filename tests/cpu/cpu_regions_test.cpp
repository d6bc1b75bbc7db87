/*
 * Checks how a guest address becomes a RAM or BIOS byte, a device call or no access at all.
 * cpu_map_region fills the CPU's region table, and the tests then go through its separate access
 * paths: r3000_read and r3000_write, the CPU object's own read and write methods, compiled_read32
 * and compiled_write32, and cpu_host_pointer. These paths answer a failed access differently, so
 * the expected values depend on the path as well as on the address.
 */
#include "cpu/test_machine.h"

#include <gtest/gtest.h>

namespace {

// Answers every read with one fixed value, so a test can tell which device was reached, and
// records only 32-bit writes.
struct io_device : bus_device {
    explicit io_device(uint32_t answer) : answer(answer) {}
    uint8_t read8(uint32_t) override { return uint8_t(answer); }
    uint32_t read32(uint32_t) override { return answer; }
    void write8(uint32_t, uint8_t) override {}
    void write32(uint32_t a, uint32_t v) override
    {
        last_address = a;
        last_value = v;
    }
    state_tag tag() const override { return make_state_tag('I', 'O', 'D', 0); }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    uint32_t answer;
    uint32_t last_address = 0, last_value = 0;
};

} // namespace

TEST(cpu_regions, mapping_order_puts_ram_first_and_catch_alls_last)
{
    memory_window w{};
    std::vector<uint8_t> ram(0x200000), bios(0x80000);
    w.ram = ram.data();
    w.bios = bios.data();
    w.addr_mask = 0x7FFFFFF;
    r3000 c(w);
    io_device intc(0x11), dma(0x22);
    // RAM is mapped fourth yet must land in slot 0, while the others keep their order. The
    // catch-all spans 0x7000000 to 0x7FFFFFF after masking and so overlaps both devices and the
    // BIOS; searched earlier, it would answer in their place.
    cpu_map_region(c, 0x1F801070, 0x1F801077, 0xFFFFFFFF, 15, nullptr, &intc, &intc);
    cpu_map_region(c, 0x1F801080, 0x1F8010FF, 0xFFFFFFFF, 15, nullptr, &dma, &dma);
    cpu_map_region(c, 0xBFC00000, 0xBFC7FFFF, 0x7FFFF, 1, bios.data(), nullptr, nullptr);
    cpu_map_region(c, 0, 0x7FFFFF, 0x1FFFFF, 0x13, ram.data(), nullptr, nullptr);
    cpu_map_region(c, 0x1F000000, 0x1FFFFFFF, 0xFFFFFFFF, 15, nullptr, &catch_all_r3000, &catch_all_r3000);
    const uint32_t starts[] = {0, 0x7801070, 0x7801080, 0x7C00000, 0x7000000}; // masked to 27 bits
    for (uint32_t i = 0; i < 5; i++)
        EXPECT_EQ(c.regions[i].start, starts[i]) << i;
    // Five mappings leave the sixth slot unused, which shows as an end of 0.
    EXPECT_EQ(c.regions[5].end, 0u);
    EXPECT_EQ(c.main_ram_region, &c.regions[0]);
    EXPECT_EQ(r3000_read32(c, 0x1F801070), 0x11u);
    // 0xBF801084 masks to 0x7801084, inside the second device's range, so the uncached mirror
    // reaches the same device.
    EXPECT_EQ(r3000_read32(c, 0xBF801084), 0x22u);
    EXPECT_EQ(r3000_read32(c, 0x1F000000), 0u);
    r3000_write32(c, 0x1F801074, 5);
    // The device receives the masked address, not the one the guest used.
    EXPECT_EQ(intc.last_address, 0x7801074u);
    EXPECT_EQ(intc.last_value, 5u);
}

TEST(cpu_regions, ram_appears_four_times_below_8_mb)
{
    test_machine m;
    r3000& c = *m.cpu;
    r3000_write32(c, 0x80000010, 0xCAFEF00D);
    // The region's mask 0x1FFFFF folds the mirrors: 0x80400010 becomes 0x400010, then offset 0x10.
    for (uint32_t base : {0x00000000u, 0x00200000u, 0x80400000u, 0xA0600000u})
        EXPECT_EQ(r3000_read32(c, base + 0x10), 0xCAFEF00Du) << std::hex << base;
    EXPECT_EQ(r3000_read32(c, 0x00800010), 0u); // unmapped beyond 8 MB
    uint8_t* p = nullptr;
    ASSERT_TRUE(cpu_host_pointer(c, 0x80600004, &p));
    EXPECT_EQ(p, m.ram.data() + 4);
}

TEST(cpu_regions, unmapped_and_misaligned_accesses)
{
    test_machine m;
    r3000& c = *m.cpu;
    r3000_write32(c, 0x100, 0x11223344);
    // Misaligned reads answer 0, while the aligned halfword at 0x102 is the upper half of the
    // little-endian word.
    EXPECT_EQ(r3000_read32(c, 0x102), 0u);
    EXPECT_EQ(r3000_read16(c, 0x101), 0u);
    EXPECT_EQ(r3000_read16(c, 0x102), 0x1122u);
    r3000_write32(c, 0x102, 0xFFFFFFFF);
    r3000_write16(c, 0x101, 0xFFFF);
    // Both misaligned writes were dropped whole.
    EXPECT_EQ(m.ram_word(0x100), 0x11223344u);
    // 0x01000000 lies in no region at all.
    EXPECT_EQ(r3000_read32(c, 0x01000000), 0u);
    r3000_write32(c, 0x01000000, 1);
    // The CPU object's own reads report an unmapped address as all ones at each width, where the
    // guest paths answer 0.
    EXPECT_EQ(c.read8(0x01000000), 0xFFu);
    EXPECT_EQ(c.read16(0x01000000), 0xFFFFu);
    EXPECT_EQ(c.read32(0x01000000), 0xFFFFFFFFu);
    EXPECT_EQ(c.read64(0x01000000), ~0ull);
    EXPECT_EQ(compiled_read32(&c, 0x01000000), 0u);
    // The BIOS is read-only; the catch-all has no buffer for debug reads.
    r3000_write32(c, 0xBFC00000, 0x12345678);
    EXPECT_EQ(m.bios[0], 0);
    EXPECT_EQ(c.read32(0x1F801000), 0xFFFFFFFFu);
}

TEST(cpu_regions, host_pointers_for_buffers_only)
{
    test_machine m;
    r3000& c = *m.cpu;
    uint8_t* p = nullptr;
    uint32_t left = 0;
    ASSERT_TRUE(cpu_host_pointer(c, 0xBFC00010, &p, &left));
    EXPECT_EQ(p, m.bios.data() + 0x10);
    // The count runs from the address to the buffer's end.
    EXPECT_EQ(left, 0x80000u - 0x10);
    ASSERT_TRUE(cpu_host_pointer(c, 0x1F800008, &p, &left));
    EXPECT_EQ(p, m.scratchpad.data() + 8);
    EXPECT_EQ(left, 0x3F8u);
    p = nullptr;
    EXPECT_FALSE(cpu_host_pointer(c, 0x1F801070, &p));
    EXPECT_EQ(p, nullptr);
}

TEST(cpu_regions, accesses_near_the_end_of_a_buffer_stay_inside_it)
{
    // A BIOS image of 4n + 2 bytes: its last word is incomplete.
    test_machine m(std::vector<uint8_t>(0x102, 0xAB));
    r3000& c = *m.cpu;
    // The word at 0xFC ends exactly at 0x100 and fits; the one at 0x100 would need two bytes
    // beyond the image, though a halfword there still fits.
    EXPECT_EQ(c.read32(0xBFC000FC), 0xABABABABu);
    EXPECT_EQ(c.read32(0xBFC00100), 0xFFFFFFFFu);
    EXPECT_EQ(c.read16(0xBFC00100), 0xABABu);
    EXPECT_EQ(r3000_read32(c, 0xBFC00100), 0u);
    EXPECT_EQ(c.read32(0x1F8003FE), 0xFFFFFFFFu); // would cross the scratchpad's end
    c.write32(0x1F8003FE, 0);
    EXPECT_EQ(compiled_read32(&c, 0x1F8003FD), 0u); // misaligned: answers 0
    compiled_write32(&c, 0x801FFFFF, 0xFFFFFFFF);
    EXPECT_EQ(m.ram[0x1FFFFF], 0);
    // Fetching the incomplete last word runs a no-op.
    c.regs.pc = 0xBFC00100;
    c.regs.slice.ticks_left = 26;
    EXPECT_TRUE(r3000_step(c, false));
    EXPECT_EQ(c.regs.pc, 0xBFC00104u);
}

/*
 * Checks the EE interrupt controller: a line raised in i_stat reaches the processor's INT0 cause
 * bit when the same bit is set in i_mask. Guest writes go through write32, where a 1 acknowledges
 * a bit in the status register at offset 0x00 and toggles one in the mask register at offset 0x10.
 * The fixture's cause() reads the processor's register directly, so INT0 can be checked without
 * running code.
 */
#include "ps2/ee_intc.h"

#include "ps2/device_chunk.h"
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t int0 = r5900_cause::int0;

class ee_intc_test : public testing::Test {
protected:
    uint32_t& cause() { return m.cpu->regs.cop0[r5900_cop0::cause]; }
    bool int0_set() { return cause() & int0; }

    ee_test_machine m;
    ee_intc intc{m.cpu.get()};
};

struct intc_case {
    const char* what;
    uint32_t stat, mask;
    uint32_t offset, value;
    uint32_t want_stat, want_mask;
    bool want_int0;
};

TEST_F(ee_intc_test, register_writes)
{
    const intc_case cases[] = {
        {"a masked line gives no INT0", 0x200, 0, 0x20, 0, 0x200, 0, false},
        {"toggling its mask bit on raises INT0", 0x200, 0, 0x10, 0x200, 0x200, 0x200, true},
        {"toggling it again drops it", 0x200, 0x200, 0x10, 0x200, 0x200, 0, false},
        {"a stat bit written as 1 is acknowledged", 0x204, 0x200, 0x00, 0x200, 0x004, 0x200, false},
        {"bits written as 0 stay", 0x204, 0x004, 0x00, 0x200, 0x004, 0x004, true},
        {"other offsets change nothing", 0x4, 0x4, 0x04, 0xFFFFFFFF, 0x4, 0x4, true},
    };
    for (const intc_case& c : cases) {
        intc.i_stat = c.stat;
        intc.i_mask = c.mask;
        cause() = 0;
        // The registers were set behind the controller's back, so INT0 is first brought in line
        // with them; otherwise a case that changes nothing would see the zeroed cause.
        ee_intc_update(intc);
        intc.write32(0x1000F000 + c.offset, c.value);
        EXPECT_EQ(intc.i_stat, c.want_stat) << c.what;
        EXPECT_EQ(intc.i_mask, c.want_mask) << c.what;
        EXPECT_EQ(int0_set(), c.want_int0) << c.what;
    }
}

TEST_F(ee_intc_test, reads_raise_and_narrow_accesses)
{
    ee_intc_raise(intc, ee_line::timer0);
    EXPECT_EQ(intc.read32(0x1000F000), 0x200u);
    EXPECT_FALSE(int0_set());
    intc.write32(0x1000F010, 0x300);
    // Two toggles in a row: 0x300, then 0x300 ^ 0x100 = 0x200, which leaves timer0 enabled.
    intc.write32(0x1000F010, 0x100);
    EXPECT_EQ(intc.read32(0x1000F010), 0x200u);
    EXPECT_TRUE(int0_set());
    EXPECT_EQ(intc.read32(0x1000F004), 0u);
    EXPECT_EQ(intc.read16(0x1000F000), 0u);
    EXPECT_EQ(intc.read8(0x1000F000), 0u);
    EXPECT_EQ(intc.read64(0x1000F000), 0u);
    // Narrower and wider writes must leave both registers alone, just as such reads give 0.
    intc.write16(0x1000F000, 0xFFFF);
    intc.write8(0x1000F010, 0xFF);
    intc.write64(0x1000F000, ~0ull);
    EXPECT_EQ(intc.i_stat, 0x200u);
    EXPECT_EQ(intc.i_mask, 0x200u);
}

// An enabled INT0 is taken at the start of the next slice: pc at the
// interrupt vector.
TEST_F(ee_intc_test, int0_interrupts_the_processor)
{
    m.cop0(r5900_cop0::status) = r5900_status::eie | r5900_status::ie | 0x400;
    m.program(0x80001000, {ee_asm::nop, ee_asm::nop, ee_asm::stop});
    m.cpu->regs.pc = 0x80001000;
    intc.write32(0x1000F010, 1u << ee_line::vbon);
    ee_intc_raise(intc, ee_line::vbon);
    EXPECT_EQ(m.cpu->regs.pc, 0x80000200u);
    EXPECT_EQ(m.cop0(r5900_cop0::epc), 0x80001000u);
}

TEST_F(ee_intc_test, state_chunk)
{
    intc.i_stat = 0x1234;
    intc.i_mask = 0x0204;
    std::vector<uint8_t> bytes = saved_chunk(intc);
    EXPECT_EQ(payload_size(bytes), 8u);
    ee_intc other{m.cpu.get()};
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::accepted);
    EXPECT_EQ(other.i_stat, 0x1234u);
    EXPECT_EQ(other.i_mask, 0x0204u);
    bytes.resize(bytes.size() - 1);
    // The size field follows the 4-byte magic and the 4-byte tag. Lowering it to match the cut
    // keeps the chunk consistent, so the refusal comes from a payload shorter than 8 bytes.
    bytes[4 + 4] = 7; // the payload size says 7
    EXPECT_EQ(load_saved_chunk(other, bytes), chunk_result::refused);
}

} // namespace

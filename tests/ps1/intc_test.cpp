/*
 * Tests an interrupt controller through the R3000's own memory accesses, so the address mapping
 * and the handling of narrow stores are exercised along with the registers. Tests preset the
 * controller's registers or Cause directly, make an access, raise a line or run a slice, then
 * check the registers, the pending bit in Cause, and pc and EPC. An interrupt needs a line set in
 * both I_STAT and I_MASK, which sets the Cause bit, and SR must let it through. The last tests
 * cover line names and a save and load round trip.
 */
#include "ps1/intc.h"

#include "test_memory.h"
#include "win/chunk_stream.h"
#include "win/mem_stream.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t i_stat_reg = 0x1F801070;
constexpr uint32_t i_mask_reg = 0x1F801074;
constexpr uint32_t pending = cause_bit::interrupt;

class intc_test : public testing::Test {
protected:
    void SetUp() override
    {
        // Routes the sixteen bytes from 0x1F801070 to the controller; the r3000_read and
        // r3000_write calls in the tests depend on this mapping.
        cpu_map_region(mem.processor, 0x1F801070, 0x1F80107F, 0xFFFFFFFF, 15, nullptr, &controller, &controller);
    }

    uint32_t& cause() { return mem.processor.regs.cop0[cop0_reg::cause]; }
    uint32_t& sr() { return mem.processor.regs.cop0[cop0_reg::sr]; }

    // Enables the controller's input of the R3000 and puts pc somewhere known,
    // so that a taken interrupt shows as pc at the vector and EPC there.
    void enable_interrupts()
    {
        // Bit 0 is the global interrupt enable and bit 10 the mask of the hardware input. Cause is
        // left as it was, which the repeated raise below relies on.
        sr() = 0x401;
        mem.processor.regs.pc = 0x80001000;
        mem.processor.regs.cop0[cop0_reg::epc] = 0;
    }
    // Exact equality holds only until an instruction runs at the vector, so the test that runs a
    // program checks a range instead.
    bool interrupt_taken() const { return mem.processor.regs.pc == 0x80; }

    // Must stay declared before the controller, which is constructed from its processor.
    test_memory mem;
    intc controller{mem.processor};
};

// The register truth table: state before, one access, state after.
struct register_case {
    const char* what;
    uint32_t i_stat, i_mask;
    int width; // 8, 16 or 32
    uint32_t address, value;
    uint32_t want_stat, want_mask;
    bool want_pending;
};

TEST_F(intc_test, register_writes_of_every_width)
{
    // A store to I_STAT ANDs the old value with the new: 0x0C with 0xFFFFFFFB leaves 0x08. Narrow
    // stores act on the whole register, so the halfword 0xFFFF has zeros above bit 15 and 0x20004
    // becomes 0x04. I_MASK is replaced and cut to 0x7FF, so 0x12345678 leaves 0x678; at byte
    // offset 1, 0x04 is shifted by 8 to 0x400.
    const register_case cases[] = {
        {"ack line 2 only", 0x0C, 0x0C, 32, i_stat_reg, 0xFFFFFFFB, 0x08, 0x0C, true},
        {"ack the last enabled line", 0x0C, 0x04, 32, i_stat_reg, 0xFFFFFFFB, 0x08, 0x04, false},
        {"bits written as 1 stay", 0x20004, 0x04, 32, i_stat_reg, 0xFFFFFFFF, 0x20004, 0x04, true},
        {"halfword to I_STAT clears line 17", 0x20004, 0x20000, 16, i_stat_reg, 0xFFFF, 0x04, 0x20000, false},
        {"I_MASK keeps lines 0-10", 0x10000, 0, 16, i_mask_reg, 0xFFFF, 0x10000, 0x7FF, false},
        {"mask a pending line in", 0x08, 0, 32, i_mask_reg, 0x08, 0x08, 0x08, true},
        {"mask it out", 0x08, 0x08, 32, i_mask_reg, 0x00, 0x08, 0x00, false},
        {"a byte store writes the whole register", 0x08, 0x08, 8, i_stat_reg, 0x00, 0x00, 0x08, false},
        {"sb of 0x12345678 to I_MASK", 0x08, 0x00, 8, i_mask_reg, 0x12345678, 0x08, 0x678, true},
        {"sb to the second byte moves to its lane", 0x08, 0x00, 8, i_mask_reg + 1, 0x04, 0x08, 0x400, false},
        {"offset 0x0C stores nothing", 0x08, 0x08, 32, 0x1F80107C, 0, 0x08, 0x08, true},
    };
    for (const register_case& c : cases) {
        controller.i_stat = c.i_stat;
        controller.i_mask = c.i_mask;
        // Starts Cause in agreement with the registers, so a row that expects a change sees it
        // made by the access, and nothing carries over from the row before.
        cause() = (c.i_stat & c.i_mask) ? pending : 0;
        if (c.width == 32)
            r3000_write32(mem.processor, c.address, c.value);
        else if (c.width == 16)
            r3000_write16(mem.processor, c.address, c.value);
        else
            r3000_write8(mem.processor, c.address, c.value);
        EXPECT_EQ(controller.i_stat, c.want_stat) << c.what;
        EXPECT_EQ(controller.i_mask, c.want_mask) << c.what;
        EXPECT_EQ((cause() & pending) != 0, c.want_pending) << c.what;
    }
}

TEST_F(intc_test, every_write_updates_the_pending_bit)
{
    // Lines pending and enabled while the Cause bit is clear (as after a
    // state load): a write anywhere, of any width, sets it.
    controller.i_stat = 0x08;
    controller.i_mask = 0x08;
    cause() = 0;
    // As an acknowledge, 0xFF keeps bit 3, so the line is still pending afterwards.
    r3000_write8(mem.processor, i_stat_reg, 0xFF);
    EXPECT_EQ(cause() & pending, pending);
    cause() = 0;
    // This offset stores nothing, so the bit can only come from the update that follows the write.
    r3000_write32(mem.processor, 0x1F80107C, 0x1234);
    EXPECT_EQ(cause() & pending, pending);
    EXPECT_EQ(controller.read32(0x1F80107C), 0u);
}

TEST_F(intc_test, register_reads)
{
    controller.i_stat = 0x12345678;
    // Set directly, because a store would keep only the low eleven bits.
    controller.i_mask = 0x9ABCDEF0;
    r3000_write32(mem.processor, 0x1F801078, 0xCAFEF00D);
    EXPECT_EQ(controller.intc_control, 0xCAFEF00Du);
    const std::pair<uint32_t, uint32_t> words[] = {
        {0x1F801070, 0x12345678}, {0x1F801074, 0x9ABCDEF0}, {0x1F801078, 0xCAFEF00D}, {0x1F80107C, 0}};
    for (auto [address, value] : words)
        EXPECT_EQ(r3000_read32(mem.processor, address), value) << std::hex << address;
    // Narrow reads answer the addressed part of the register.
    const std::pair<uint32_t, uint32_t> halves[] = {
        {0x1F801070, 0x5678}, {0x1F801072, 0x1234}, {0x1F801074, 0xDEF0}, {0x1F801076, 0x9ABC}, {0x1F80107A, 0xCAFE}};
    for (auto [address, value] : halves)
        EXPECT_EQ(r3000_read16(mem.processor, address), value) << std::hex << address;
    // The same four words in little-endian byte order, indexed by the low four bits of the
    // address.
    const uint8_t bytes[16] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0x0D, 0xF0, 0xFE, 0xCA, 0, 0, 0, 0};
    for (uint32_t address = 0x1F801070; address < 0x1F801080; ++address)
        EXPECT_EQ(r3000_read8(mem.processor, address), bytes[address & 15]) << std::hex << address;
}

TEST_F(intc_test, a_raise_sets_the_cause_bit_and_checks_once)
{
    controller.i_mask = 0x04;
    enable_interrupts();
    // The exception is entered inside this call: pc is at the vector though no slice has run.
    EXPECT_TRUE(intc_raise(controller, 2));
    EXPECT_EQ(controller.i_stat, 0x04u);
    EXPECT_EQ(cause() & pending, pending);
    EXPECT_TRUE(interrupt_taken());
    EXPECT_EQ(mem.processor.regs.cop0[cop0_reg::epc], 0x80001000u);
    EXPECT_EQ(cause() & 0x7C, 0u) << "exception code 0, an interrupt";

    // Raising it again finds the bit set and checks nothing.
    enable_interrupts();
    // SR was enabled again and the Cause bit is still set, so pc staying put shows that the raise
    // made no check.
    intc_raise(controller, 2);
    EXPECT_FALSE(interrupt_taken());

    // A masked line sets I_STAT only.
    cause() = 0;
    controller.i_stat = 0;
    // I_MASK is still 0x04, and 0x20 & 0x04 is 0.
    intc_raise(controller, 5);
    EXPECT_EQ(controller.i_stat, 0x20u);
    EXPECT_EQ(cause() & pending, 0u);
    EXPECT_FALSE(interrupt_taken());
}

// A program running on the R3000 unmasks a pending line: the store ends the
// slice at once, and the next slice takes the interrupt at the instruction
// after the store.
TEST_F(intc_test, an_enabled_line_interrupts_the_running_program)
{
    const uint32_t program[] = {
        0x3C081F80, // lui t0, 0x1f80
        0x34090008, // ori t1, zero, 8
        0xAD091074, // sw t1, 0x1074(t0): I_MASK = line 3
        0x240A0001, // addiu t2, zero, 1
        0x240A0002, // addiu t2, zero, 2
        0x1000FFFF, // b .
        0x00000000, // nop
    };
    // Address 0x1000 is where pc 0x80001000 fetches from.
    mem.put(0x1000, program, sizeof program);
    for (uint32_t i = 0; i < 8; ++i)
        mem.set_word(0x80 + 4 * i, 0); // the handler: nops
    // Raised while still masked, so the program's own store is what makes the line pending in
    // Cause.
    intc_raise(controller, 3);
    EXPECT_EQ(cause() & pending, 0u);
    enable_interrupts();

    // A budget of 100 would reach both addiu instructions; t2 still 0 and pc at 0x80001000 + 3 * 4
    // show the early end.
    r3000_run(mem.processor, 100);
    EXPECT_EQ(controller.i_mask, 0x08u);
    EXPECT_EQ(cause() & pending, pending);
    EXPECT_EQ(mem.processor.regs.pc, 0x8000100Cu) << "the slice ended after the store";
    EXPECT_EQ(mem.processor.regs.gpr[10], 0u);

    r3000_run(mem.processor, 4);
    EXPECT_EQ(mem.processor.regs.cop0[cop0_reg::epc], 0x8000100Cu);
    EXPECT_EQ(mem.processor.regs.gpr[10], 0u) << "taken before the next instruction";
    EXPECT_GE(mem.processor.regs.pc, 0x80u);
    EXPECT_LT(mem.processor.regs.pc, 0xA0u);
    // Exception entry clears the enable bit; the line is still pending, so otherwise the handler
    // would be interrupted at once.
    EXPECT_EQ(sr() & 1, 0u);
}

TEST_F(intc_test, line_names)
{
    // Numbers without a name, such as 8 and 31, give "?".
    const std::pair<int, const char*> names[] = {{0, "rcnt3"},     {1, "iopsbus"},   {2, "cdrom"},
                                                 {3, "dmac"},      {4, "rcnt0"},     {6, "rcnt2"},
                                                 {7, "sio"},       {8, "?"},         {9, "spu"},
                                                 {14, "ioprcnt4"}, {16, "ioprcnt6"}, {17, "sio2"},
                                                 {19, "sif1"},     {31, "?"}};
    for (auto [line, name] : names)
        EXPECT_STREQ(intc_line_name(line), name) << line;
}

TEST_F(intc_test, state_chunk)
{
    controller.i_stat = 0x88;
    controller.i_mask = 0x08;
    controller.intc_control = 7;
    mem_outfile file;
    {
        chunk_outfile out(&file);
        controller.save_state(out);
    }
    ASSERT_EQ(file.tell(), 4u + 12 + 12);
    intc other{mem.processor};
    cause() = 0;
    // Each call reads the saved bytes from the start with new readers, so the refused load does
    // not affect the next.
    auto load = [&](state_tag tag) {
        mem_infile in_file(file.start, file.tell());
        chunk_infile in(&in_file);
        in.open_chunk();
        return other.load_state(tag, in, state_pass::apply);
    };
    EXPECT_EQ(load(make_state_tag('I', 'N', 'T', 0)), chunk_result::not_mine);
    EXPECT_EQ(other.i_stat, 0u);
    EXPECT_EQ(load(0x494E5401), chunk_result::accepted);
    EXPECT_EQ(other.i_stat, 0x88u);
    EXPECT_EQ(other.i_mask, 0x08u);
    EXPECT_EQ(other.intc_control, 7u);
    EXPECT_EQ(cause(), 0u) << "Cause comes back with the processor";
}

} // namespace

#include "cpu/test_machine.h"

#include <gtest/gtest.h>

using namespace mips;

namespace {

// A device whose write raises the interrupt controller's line.
struct irq_device : bus_device {

    uint8_t read8(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write32(uint32_t, uint32_t) override
    {
        c->regs.cop0[cop0_reg::cause] |= cause_bit::interrupt;
        r3000_check_interrupts(*c);
    }
    state_tag tag() const override { return make_state_tag('I', 'R', 'Q', 0); }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    r3000* c = nullptr;
};

uint32_t word_at(test_machine& m, uint32_t bios_offset)
{
    uint32_t v;
    std::memcpy(&v, m.bios.data() + bios_offset, 4);
    return v;
}

} // namespace

TEST(r3000, reset_state)
{
    test_machine m;
    r3000& c = *m.cpu;
    r3000_reset(c);
    EXPECT_EQ(c.regs.pc, 0xBFC00000u);
    EXPECT_EQ(c.regs.cop0[cop0_reg::sr], 0x00400002u);
    EXPECT_EQ(c.regs.cop0[cop0_reg::prid], 0x230u);
    EXPECT_EQ(c.regs.stage_a_target, delayed_load_none);
    EXPECT_EQ(std::string(c.register_name(48)), "cop0cr13_cause");
    EXPECT_EQ(std::string(c.register_name(115)), "gtedr31_lzcr");
    uint32_t v = 1;
    c.get_register(116, &v);
    EXPECT_EQ(v, 0u);
    c.set_register(34, 0x77u);
    EXPECT_EQ(c.regs.hi, 0x77u);
    c.set_register(34, 1.0);
    EXPECT_EQ(c.regs.hi, 0x77u);
}

TEST(r3000, a_device_interrupt_ends_the_slice_and_is_taken_at_the_next_slice_start)
{
    irq_device dev;
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F801070, 0x1F801077, &dev}});
    r3000& c = *m.cpu;
    dev.c = &c;
    m.program({
        ori(1, 0, 0x0401), // IEc and the interrupt controller's mask bit
        lui(1, 0x0040),    // BEV kept
        ori(1, 1, 0x0401),
        mtc0(1, 12),
        lui(2, 0x1F80),
        sw(0, 0x1070, 2),  // raises the interrupt
        addiu(3, 3, 1),
        addiu(3, 3, 1),
    });
    c.regs.slice.ticks_used = 0;
    EXPECT_TRUE(r3000_run(c, 1000));
    EXPECT_EQ(c.regs.slice.ticks_used, 6u * 26 - 1);
    EXPECT_EQ(c.regs.pc, 0xBFC00018u);
    EXPECT_EQ(c.regs.gpr[3], 0u);
    EXPECT_EQ((c.regs.cop0[cop0_reg::cause] >> 2) & 0x1F, 0u);
    c.regs.slice.ticks_used = 0;
    // The next slice enters the exception before its first instruction.
    EXPECT_TRUE(r3000_run(c, 2));
    EXPECT_EQ(c.regs.cop0[cop0_reg::epc], 0xBFC00018u);
    EXPECT_EQ(c.regs.pc, 0x1FC00184u); // one no-op of the vector ran
    EXPECT_EQ(c.regs.cop0[cop0_reg::sr] & 1, 0u);
}

TEST(r3000, interrupt_check_changes_nothing_unless_enabled)
{
    struct {
        uint32_t sr, cause;
    } cases[] = {
        {0x00000400, 0x400}, // IEc clear
        {0x00000001, 0x400}, // line masked
        {0x00008001, 0x8000}, // bit 15 is not examined
    };
    for (auto& k : cases) {
        test_machine m;
        r3000& c = *m.cpu;
        c.regs.cop0[cop0_reg::sr] = k.sr;
        c.regs.cop0[cop0_reg::cause] = k.cause;
        c.regs.slice = {0, 1600, 800, 0};
        r3000_check_interrupts(c);
        EXPECT_EQ(c.regs.slice.ticks_left, 800);
        EXPECT_EQ(c.regs.slice.ticks_deferred, 0u);
        EXPECT_EQ(c.regs.pc, 0xBFC00000u);
    }
}

TEST(r3000, mfc2_reaches_its_register_for_the_second_instruction_after)
{
    test_machine m;
    r3000& c = *m.cpu;
    m.program({
        lui(1, 0x1234),
        ori(1, 1, 0x5678),
        mtc2(1, 0),      // VXY0
        addiu(5, 0, 7),
        mfc2(5, 0),
        addu(6, 5, 0),   // sees 7
        addu(7, 5, 0),   // sees the GTE value
        breakpoint_trap,
    });
    EXPECT_FALSE(r3000_run(c, 1000));
    EXPECT_EQ(c.regs.gpr[6], 7u);
    EXPECT_EQ(c.regs.gpr[7], 0x12345678u);
    EXPECT_EQ(c.regs.pc, 0xBFC0001Cu);
}

TEST(r3000, breakpoint_trap_in_a_delay_slot_stops_on_the_branch)
{
    test_machine m;
    r3000& c = *m.cpu;
    m.program({nop, beq(0, 0, 4), breakpoint_trap, nop});
    EXPECT_FALSE(r3000_run(c, 1000));
    EXPECT_EQ(c.regs.pc, 0xBFC00004u);
    EXPECT_EQ(c.regs.in_delay_slot, 0);
}

TEST(r3000, reserved_words_print_and_go_on_printf_trap_does_nothing)
{
    test_machine m;
    r3000& c = *m.cpu;
    m.program({0xFC000000, printf_trap, addiu(2, 0, 9), breakpoint_trap});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(r3000_run(c, 1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "r3000: executed illegal opcode fc000000\n");
    EXPECT_EQ(c.regs.gpr[2], 9u);
}

// Coprocessor instructions raise exception 11 with the coprocessor's number
// in Cause while its CU bit is clear; with the bit set COP1 and COP3 words do
// nothing. MTC0 never raises it in kernel mode; SWC0 does while CU0 is clear.
TEST(r3000, coprocessor_unusable)
{
    struct cop_case {
        const char* what;
        uint32_t word, sr_bit, coprocessor;
    };
    const cop_case cases[] = {
        {"cop1", 0x44000000, 1u << 29, 1},
        {"lwc1", 0xC4000000, 1u << 29, 1},
        {"swc1", 0xE4000000, 1u << 29, 1},
        {"mfc2", 0x48020800, 1u << 30, 2},
        {"mtc2", 0x48820800, 1u << 30, 2},
        {"cfc2", 0x48420800, 1u << 30, 2},
        {"ctc2", 0x48C20800, 1u << 30, 2},
        {"a gte command", 0x4A180001, 1u << 30, 2},
        {"lwc2", 0xC8000000, 1u << 30, 2},
        {"swc2", 0xE8000000, 1u << 30, 2},
        {"cop3", 0x4C000000, 1u << 31, 3},
        {"lwc3", 0xCC000000, 1u << 31, 3},
        {"swc3", 0xEC000000, 1u << 31, 3},
        {"swc0", 0xE0000000, 1u << 28, 0},
    };
    for (const cop_case& k : cases) {
        SCOPED_TRACE(k.what);
        {
            test_machine m;
            r3000& c = *m.cpu;
            c.regs.cop0[cop0_reg::sr] = 0x00400000;
            m.program({nop, k.word, addiu(2, 0, 9), breakpoint_trap});
            std::memcpy(m.bios.data() + 0x180, &breakpoint_trap, 4);
            EXPECT_FALSE(r3000_run(c, 1000));
            EXPECT_EQ(c.regs.pc & 0x1FFFFFFF, 0x1FC00180u) << "the exception vector";
            EXPECT_EQ(c.regs.gpr[2], 0u);
            EXPECT_EQ(c.regs.cop0[cop0_reg::epc], 0xBFC00004u);
            EXPECT_EQ(c.regs.cop0[cop0_reg::cause] & 0x7C, 11u << 2);
            EXPECT_EQ((c.regs.cop0[cop0_reg::cause] >> 28) & 3, k.coprocessor);
        }
        if (k.coprocessor == 1 || k.coprocessor == 3) {
            test_machine m;
            r3000& c = *m.cpu;
            c.regs.cop0[cop0_reg::sr] = 0x00400000 | k.sr_bit;
            m.program({k.word, addiu(2, 0, 9), breakpoint_trap});
            testing::internal::CaptureStdout();
            EXPECT_FALSE(r3000_run(c, 1000));
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(c.regs.gpr[2], 9u) << "nothing done, no exception";
        }
    }
    test_machine m;
    r3000& c = *m.cpu;
    c.regs.cop0[cop0_reg::sr] = 0x00400000;
    m.program({0x40806000 | (2 << 16), addiu(2, 0, 9), breakpoint_trap}); // mtc0 $2, $12
    EXPECT_FALSE(r3000_run(c, 1000));
    EXPECT_EQ(c.regs.gpr[2], 9u);
}

// Every COP2 row with bit 25 set reaches the GTE, rows 30 and 31 included.
TEST(r3000, every_cop2_word_with_bit_25_runs_a_gte_command)
{
    for (uint32_t row = 16; row < 32; row++) {
        test_machine m;
        r3000& c = *m.cpu;
        m.program({0x48000006u | row << 21, breakpoint_trap}); // nclip
        c.regs.gte_data[12] = 0x00000000; // SXY0 (0, 0)
        c.regs.gte_data[13] = 0x00000002; // SXY1 (2, 0)
        c.regs.gte_data[14] = 0x00030000; // SXY2 (0, 3)
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r3000_run(c, 1000));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "row " << row;
        EXPECT_EQ(c.regs.gte_data[24], 6u) << "row " << row; // MAC0
    }
}

TEST(r3000, a_branch_reached_with_10_ticks_left_still_runs_its_slot)
{
    test_machine m;
    r3000& c = *m.cpu;
    m.program({beq(0, 0, 4), addiu(2, 0, 1), nop});
    c.regs.slice.ticks_left = 36;
    EXPECT_TRUE(r3000_step(c, false));
    EXPECT_EQ(c.regs.slice.ticks_left, -16);
    EXPECT_EQ(c.regs.gpr[2], 1u);
    EXPECT_EQ(c.regs.pc, 0xBFC00014u);
    EXPECT_FALSE(r3000_step(c, false));
}

TEST(r3000, runs_of_branch_words_do_not_nest_delay_slots)
{
    test_machine m;
    r3000& c = *m.cpu;
    std::vector<uint32_t> branches(20000, beq(0, 0, 0));
    m.program(branches);
    for (int i = 0; i < 10; i++)
        r3000_run(c, 20000);
    EXPECT_GT(c.regs.pc, 0xBFC00000u);
    EXPECT_EQ(c.regs.in_delay_slot, 0);
    // A jal in a delay slot is dropped, link included.
    m.program({beq(0, 0, 4), 0x0C000000 /* jal 0 */, nop});
    c.regs.pc = 0xBFC00000;
    c.regs.gpr[31] = 0;
    c.regs.slice.ticks_left = 26;
    EXPECT_TRUE(r3000_step(c, false));
    EXPECT_EQ(c.regs.pc, 0xBFC00014u);
    EXPECT_EQ(c.regs.gpr[31], 0u);
}

TEST(r3000, r0_reads_zero_after_a_slice_and_an_exception)
{
    test_machine m;
    r3000& c = *m.cpu;
    m.program({addiu(0, 0, 5), 0x0000000C /* syscall */, addiu(0, 0, 6)});
    r3000_run(c, 2);
    EXPECT_EQ(c.regs.gpr[0], 0u);
    r3000_run(c, 2);
    EXPECT_EQ(c.regs.pc, 0x1FC00180u);
    EXPECT_EQ(c.regs.gpr[0], 0u);
}

TEST(r3000, unmapped_and_unaligned_pc)
{
    test_machine m;
    r3000& c = *m.cpu;
    c.regs.pc = 0x1F000000; // the catch-all: no buffer, no-ops
    c.regs.slice.ticks_left = 26 * 3;
    while (r3000_step(c, false)) {
    }
    EXPECT_EQ(c.regs.pc, 0x1F00000Cu);
    m.program({addiu(2, 0, 3)});
    c.regs.pc = 0xBFC00002; // fetches the word it lies in
    c.regs.slice.ticks_left = 26;
    EXPECT_TRUE(r3000_step(c, false));
    EXPECT_EQ(c.regs.gpr[2], 3u);
}

TEST(r3000, isolated_cache_keeps_compiled_stores_out_of_ram)
{
    test_machine m;
    r3000& c = *m.cpu;
    r3000_write_cop0(c, cop0_reg::sr, 0x00410000);
    compiled_write32(&c, 0x80000100, 0xFFFFFFFF);
    r3000_write32(c, 0x80000104, 0xFFFFFFFF);
    EXPECT_EQ(m.ram_word(0x100), 0u);
    EXPECT_EQ(m.ram_word(0x104), 0u);
    r3000_write_cop0(c, cop0_reg::sr, 0x00400000);
    compiled_write32(&c, 0x80000100, 0x5);
    EXPECT_EQ(m.ram_word(0x100), 5u);
    (void)word_at;
}

TEST(r3000, a_gte_command_at_the_return_address_runs_before_the_handler)
{
    test_machine m;
    r3000& c = *m.cpu;
    m.program({0x4B000006}); // nclip
    c.regs.gte_data[12] = 0x00000000;          // SXY0 (0, 0)
    c.regs.gte_data[13] = 0x00000002;          // SXY1 (2, 0)
    c.regs.gte_data[14] = 0x00030000;          // SXY2 (0, 3)
    c.regs.cop0[cop0_reg::sr] = 0x40400401;
    c.regs.cop0[cop0_reg::cause] = cause_bit::interrupt;
    r3000_check_interrupts(c); // between slices: taken at once
    EXPECT_EQ(c.regs.cop0[cop0_reg::epc], 0xBFC00000u);
    EXPECT_EQ(c.regs.gte_data[24], 6u); // MAC0
    EXPECT_EQ(c.regs.pc, 0x1FC00180u);
}

TEST(r3000, restoring_a_register_block_sanitises_what_must_be_clear)
{
    test_machine m;
    r3000& c = *m.cpu;
    r3000_registers saved;
    std::memset(&saved, 0xFF, sizeof saved); // a hostile block
    saved.cop0[cop0_reg::sr] = 0x00410000;    // cache isolated
    saved.pc = 0x80001000;
    r3000_restore_registers(c, reinterpret_cast<const uint8_t*>(&saved));
    EXPECT_EQ(c.regs.pc, 0x80001000u);
    EXPECT_EQ(c.regs.gpr[0], 0u);
    EXPECT_EQ(c.regs.gpr[1], 0xFFFFFFFFu);
    EXPECT_EQ(c.regs.stage_a_target, delayed_load_none);
    EXPECT_EQ(c.regs.stage_b_target, delayed_load_none);
    EXPECT_EQ(c.regs.slice.slice_ticks, 0u);
    EXPECT_EQ(c.regs.in_delay_slot, 0);
    EXPECT_EQ(c.window.write_mask, 0u);
    // The first instruction commits nothing through the old target bytes.
    m.ram[0x1000] = 0; // sll r0,r0,0
    EXPECT_TRUE(r3000_run(c, 2));
    EXPECT_EQ(c.regs.gpr[0], 0u);
}

namespace {

// A device whose write schedules an event 10 cycles ahead.
struct timer_device : bus_device {
    uint8_t read8(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write32(uint32_t, uint32_t) override
    {
        node = event_pool_alloc();
        node->target = this;
        node->kind = 0;
        node->due = current_cycle() + 10;
        add_event(node);
    }
    state_tag tag() const override { return make_state_tag('T', 'I', 'M', 0); }
    void save_state(chunk_outfile&) override {}
    chunk_result load_state(state_tag, chunk_infile&, state_pass) override { return chunk_result::not_mine; }
    event_node* node = nullptr;
};

} // namespace

TEST(r3000, an_event_added_during_a_slice_ends_it_at_the_due_time)
{
    timer_device dev;
    test_machine m(std::vector<uint8_t>(512 * 1024), {{0x1F801100, 0x1F80110F, &dev}});
    r3000& c = *m.cpu;
    time_base = 5000;
    m.program({lui(2, 0x1F80), sw(0, 0x1100, 2)}); // then no-ops
    c.regs.slice.ticks_used = 0;
    EXPECT_TRUE(r3000_run(c, 1000));
    // The store ran 52 ticks (3 whole cycles) into the slice: due at 5013.
    ASSERT_NE(dev.node, nullptr);
    EXPECT_EQ(dev.node->due, 5013u);
    EXPECT_EQ(c.regs.slice.ticks_used >> 4, 13u); // the run loop adds whole cycles
    event_queue_remove(dev.node, iop_event_queue);
    event_pool_free(dev.node);
    time_base = 0;
}

// A program waiting in "b ." with a nop in its slot uses up a slice exactly as
// the same loop with another instruction of no effect in the slot, which runs
// word by word: the same ticks, the same pc, whatever the slice length.
TEST(r3000, an_idle_loop_uses_its_slice_as_stepping_it_would)
{
    constexpr uint32_t or_zero = 0x00000025; // or zero,zero,zero
    const uint32_t slices[] = {1, 2, 3, 4, 5, 7, 100, 1001, 564466};
    for (uint32_t cycles : slices) {
        SCOPED_TRACE(cycles);
        test_machine idle, stepped;
        idle.program({addiu(2, 0, 1), beq(0, 0, -1), nop});
        stepped.program({addiu(2, 0, 1), beq(0, 0, -1), or_zero});
        for (int slice = 0; slice < 3; slice++) {
            idle.cpu->regs.slice.ticks_used = 0;
            stepped.cpu->regs.slice.ticks_used = 0;
            ASSERT_TRUE(r3000_run(*idle.cpu, cycles));
            ASSERT_TRUE(r3000_run(*stepped.cpu, cycles));
            EXPECT_EQ(idle.cpu->regs.slice.ticks_used, stepped.cpu->regs.slice.ticks_used);
            EXPECT_EQ(idle.cpu->regs.pc, stepped.cpu->regs.pc);
            EXPECT_EQ(idle.cpu->regs.in_delay_slot, 0);
        }
        EXPECT_EQ(idle.cpu->regs.gpr[2], stepped.cpu->regs.gpr[2]);
    }
}

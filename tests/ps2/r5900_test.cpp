/*
 * Drives an emulated EE core through its reset state, timed slices, interrupts, exceptions and
 * COP0 instructions, and compares registers with fixed expected values. Most tests place
 * instruction words in memory with program, set pc and run until a stop word; others call the
 * r5900_ functions directly and run no code. Zeroed RAM executes as NOPs, so a test that expects
 * an exception first puts stop words at the vectors, or the run would go on past them. State is
 * set through references from cop0, which bypass the side effects of a real register write.
 */
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ee_asm;

namespace {

// An unmapped kernel address over physical 0x1000: code here runs with an empty TLB and lies above
// the vectors that guard_vectors fills.
constexpr uint32_t code_at = 0x80001000;

// The code sits in Cause bits 2-6: a syscall stores 8 as 0x20, and shifting by 2 gives 8 again.
// After reset Cause is 0x5C, which reads as 23, so a test that sees 0 knows the field was written.
uint32_t exception_code(ee_test_machine& m) { return (m.cop0(r5900_cop0::cause) >> 2) & 31; }
bool in_delay_slot(ee_test_machine& m) { return m.cop0(r5900_cop0::cause) & r5900_cause::bd; }

// Stop words at the three vectors, so a run ends where an exception went.
void guard_vectors(ee_test_machine& m)
{
    // TLB misses arrive at 0x80000000, other exceptions at 0x80000180 and interrupts at
    // 0x80000200, so the final pc tells which kind was taken.
    m.program(0x80000000, {stop});
    m.program(0x80000180, {stop});
    m.program(0x80000200, {stop});
}

} // namespace

TEST(r5900, reset_values)
{
    ee_test_machine m;
    r5900_registers& r = m.cpu->regs;
    EXPECT_EQ(r.pc, 0xBFC00000u);
    // Both interrupt enables are clear in this value, so the interrupt tests have to set EIE and
    // IE themselves.
    EXPECT_EQ(m.cop0(r5900_cop0::status), 0x34000000u);
    EXPECT_EQ(m.cop0(r5900_cop0::prid), 0x511u);
    EXPECT_EQ(m.cop0(r5900_cop0::random), 31u);
    EXPECT_EQ(m.cop0(r5900_cop0::count), 0x5000u);
    EXPECT_EQ(m.cop0(r5900_cop0::cause), 0x5Cu);
    EXPECT_EQ(m.cop0(r5900_cop0::context), 0x7FFFF0u);
    EXPECT_EQ(m.cop0(r5900_cop0::config), 0x6E463u);
    EXPECT_EQ(m.cop0(r5900_cop0::epc), 0xFFFFFFFFu);
    EXPECT_EQ(m.cop0(r5900_cop0::bad_vaddr), 0xFFFFFFFFu);
    EXPECT_EQ(m.cop0(r5900_cop0::error_epc), 0xFFFFFFFFu);
    EXPECT_EQ(r.segment_map, 0x5055u);
}

TEST(r5900, ten_cycles_run_ten_instructions_and_advance_count)
{
    ee_test_machine m;
    m.cpu->regs.pc = code_at; // zeroed RAM: NOPs
    EXPECT_EQ(m.run(10), 10u);
    // Ten cycles use 160 ticks, so one cycle is 16 ticks.
    EXPECT_EQ(m.cpu->regs.slice.ticks_used, 160u);
    EXPECT_EQ(m.cpu->regs.pc, code_at + 40);
    // Count goes on from its reset value, by one for each instruction run.
    EXPECT_EQ(m.cop0(r5900_cop0::count), 0x5000u + 10);
    // Between slices the slice fields are clear.
    EXPECT_EQ(m.cpu->regs.slice.slice_ticks, 0u);
    EXPECT_EQ(m.cpu->regs.slice.ticks_left, 0);
    // From the BIOS after reset as well.
    m.cpu->regs.pc = 0xBFC00000;
    EXPECT_EQ(m.run(10), 10u);
    // Ten words of 4 bytes are 0x28.
    EXPECT_EQ(m.cpu->regs.pc, 0xBFC00028u);
}

TEST(r5900, breakpoint_word_stops_on_itself)
{
    ee_test_machine m;
    m.program(code_at, {nop, nop, stop});
    // Starts as true, so that a false afterwards can only come from run.
    bool running = true;
    m.cpu->regs.pc = code_at;
    m.run(100, &running);
    EXPECT_FALSE(running);
    EXPECT_EQ(m.cpu->regs.pc, code_at + 8);
    // The stop request ends with the run that it stopped and does not carry over into the next
    // one.
    EXPECT_EQ(m.cpu->regs.stop, 0);
    // In a delay slot the stop leaves pc on the branch, which runs again.
    m.program(code_at, {i(4, 0, 0, 1), stop});
    // Word i(4, 0, 0, 1) is beq r0, r0, which is always taken, so the stop word is reached as its
    // delay slot.
    ASSERT_TRUE(m.run_to_stop(code_at));
    EXPECT_EQ(m.cpu->regs.pc, code_at);
    EXPECT_EQ(m.cpu->regs.in_delay, 0);
}

TEST(r5900, interrupt_cuts_the_slice_and_is_taken_at_the_next)
{
    ee_test_machine m;
    guard_vectors(m);
    // The mask bit in Status has the same position as the pending bit in Cause, so the Cause
    // constant int0 also serves to unmask the line.
    m.cop0(r5900_cop0::status) |= r5900_status::eie | r5900_status::ie | r5900_cause::int0;
    // Runs inside the store, in the middle of a slice. The check made there must only end the
    // slice, since the store has not finished and pc cannot move to a vector yet.
    m.device.on_write = [&] {
        m.cop0(r5900_cop0::cause) |= r5900_cause::int0;
        r5900_check_interrupts(*m.cpu);
    };
    // lui r1, 0xB000; sw r0, 0(r1) reaches the device; NOPs after it.
    m.program(code_at, {i(15, 0, 1, 0xB000), i(43, 1, 0, 0), nop, nop, nop, nop});
    m.cpu->regs.pc = code_at;
    bool running;
    // Of the 100 cycles asked for, only the LUI and the SW run.
    EXPECT_LT(m.run(100, &running), 3u);
    // A slice cut short by an interrupt still counts as running; a stop word is what turns this to
    // false.
    EXPECT_TRUE(running);
    EXPECT_EQ(m.cpu->regs.pc, code_at + 8);
    EXPECT_FALSE(m.cop0(r5900_cop0::status) & r5900_status::exl);
    // Taken before the next slice runs anything: the vector's stop word is
    // the first instruction.
    m.run(100, &running);
    EXPECT_FALSE(running);
    EXPECT_EQ(m.cpu->regs.pc, 0x80000200u);
    // EPC names the first instruction that has not run, so ERET resumes there without repeating
    // the store.
    EXPECT_EQ(m.cop0(r5900_cop0::epc), code_at + 8);
    EXPECT_EQ(exception_code(m), 0u);
    EXPECT_TRUE(m.cop0(r5900_cop0::status) & r5900_status::exl);
    // With EXL set nothing more is taken and EPC stays.
    m.cpu->regs.pc = code_at + 8;
    m.run(2);
    EXPECT_EQ(m.cop0(r5900_cop0::epc), code_at + 8);
    // Two NOPs ran, although the line is still pending in Cause.
    EXPECT_EQ(m.cpu->regs.pc, code_at + 16);
}

TEST(r5900, masked_or_disabled_interrupts_wait)
{
    struct test_case {
        uint32_t status;
        bool taken;
    };
    const uint32_t enabled = r5900_status::eie | r5900_status::ie;
    const test_case cases[] = {
        {enabled | r5900_cause::int0, true},
        {enabled, false},                                      // IM2 clear
        {r5900_status::ie | r5900_cause::int0, false},          // EIE clear
        {enabled | r5900_cause::int0 | r5900_status::erl, false},
        {enabled | r5900_cause::timer, false},                  // IP7 is never taken
    };
    for (const test_case& t : cases) {
        ee_test_machine m;
        m.cop0(r5900_cop0::status) = t.status;
        // Both lines are pending in each case, so Status alone decides the result.
        m.cop0(r5900_cop0::cause) |= r5900_cause::int0 | r5900_cause::timer;
        m.cpu->regs.pc = code_at;
        // Outside a slice the check enters the vector at once, so pc shows the outcome without
        // running anything.
        r5900_check_interrupts(*m.cpu);
        EXPECT_EQ(m.cpu->regs.pc == 0x80000200, t.taken) << std::hex << t.status;
    }
}

// EPC names the faulting instruction (its branch in a delay slot), so that
// ERET runs it again; a fetch fault names the fetched address.
TEST(r5900, exception_epc_and_bd)
{
    // One program and the exception it must end in. The setup may be empty, and start is a virtual
    // address that may need a mapping from setup first.
    struct test_case {
        const char* name;
        uint32_t start;
        std::vector<uint32_t> code;
        std::function<void(ee_test_machine&)> setup;
        uint32_t code_expected, epc, vector;
        bool bd;
    };
    // A low address goes through the TLB, which is empty here, so its use raises a miss.
    const uint32_t unmapped = 0x00400000;
    auto point_r1 = [&](ee_test_machine& m) { m.gpr(1) = unmapped; };
    auto map_code_page = [](ee_test_machine& m) {
        // Virtual 0x00400000-0x00401FFF over physical 0x00100000; the next
        // pair is not mapped.
        m.write_tlb(0, 0, 0x00400000, entry_lo(0x00100000), entry_lo(0x00101000));
    };
    // Codes are 2 for a TLB miss on a load or fetch, 3 on a store, 8 for syscall, 9 for break and
    // 13 for a trap. Rows that begin with i(4, 0, 0, 1) put the second word in the delay slot of a
    // taken branch, so EPC stays at code_at and BD is set. In the JR row the delay slot completes
    // first and the fetch at the target faults, so EPC is the target and BD is clear.
    const test_case cases[] = {
        {"load misses the TLB", code_at, {i(35, 1, 2, 0)}, point_r1, 2, code_at, 0x80000000, false},
        {"store misses the TLB", code_at, {i(43, 1, 2, 0)}, point_r1, 3, code_at, 0x80000000, false},
        {"load in a delay slot", code_at, {i(4, 0, 0, 1), i(35, 1, 2, 0)}, point_r1, 2, code_at, 0x80000000, true},
        {"syscall", code_at, {syscall_word}, nullptr, 8, code_at, 0x80000180, false},
        {"syscall in a delay slot", code_at, {i(4, 0, 0, 1), syscall_word}, nullptr, 8, code_at, 0x80000180, true},
        {"break", code_at, {nop, 13}, nullptr, 9, code_at + 4, 0x80000180, false},
        {"teq r1, r1", code_at, {r(52, 1, 1, 0)}, nullptr, 13, code_at, 0x80000180, false},
        {"tge in a delay slot", code_at, {i(4, 0, 0, 1), r(48, 1, 1, 0)}, nullptr, 13, code_at, 0x80000180, true},
        {"fetch from an unmapped address", code_at, {r(8, 1, 0, 0), nop}, point_r1, 2, unmapped, 0x80000000, false},
        {"fetch of a delay slot on an unmapped page", 0x00401FFC, {}, map_code_page, 2, 0x00401FFC, 0x80000000,
         true},
    };
    for (const test_case& t : cases) {
        SCOPED_TRACE(t.name);
        ee_test_machine m;
        guard_vectors(m);
        if (t.setup)
            t.setup(m);
        // The branch goes in the last word of the mapped pair, written through its unmapped
        // address: 0x00401FFC lies 0xFFC into the odd page at physical 0x00101000. Its delay slot
        // would be at 0x00402000, the first unmapped word.
        if (t.start == 0x00401FFC)
            m.program(0x80101FFC, {i(4, 0, 0, 1)});
        else
            m.program(t.start, t.code);
        ASSERT_TRUE(m.run_to_stop(t.start));
        EXPECT_EQ(exception_code(m), t.code_expected);
        EXPECT_EQ(m.cop0(r5900_cop0::epc), t.epc);
        EXPECT_EQ(in_delay_slot(m), t.bd);
        EXPECT_EQ(m.cpu->regs.pc, t.vector);
        EXPECT_TRUE(m.cop0(r5900_cop0::status) & r5900_status::exl);
    }
}

TEST(r5900, exceptions_with_exl_set_keep_epc)
{
    ee_test_machine m;
    guard_vectors(m);
    // Stays set through both halves of the test; the second one depends on it to reach the common
    // vector.
    m.cop0(r5900_cop0::status) |= r5900_status::exl;
    m.cop0(r5900_cop0::epc) = 0x12345678;
    m.program(code_at, {syscall_word});
    ASSERT_TRUE(m.run_to_stop(code_at));
    EXPECT_EQ(m.cop0(r5900_cop0::epc), 0x12345678u);
    EXPECT_EQ(m.cpu->regs.pc, 0x80000180u);
    // A TLB miss with EXL set goes to the common vector.
    m.gpr(1) = 0x00400000;
    m.program(code_at, {i(35, 1, 2, 0)});
    ASSERT_TRUE(m.run_to_stop(code_at));
    // The same load with EXL clear goes to 0x80000000, as exception_epc_and_bd shows.
    EXPECT_EQ(m.cpu->regs.pc, 0x80000180u);
    EXPECT_EQ(m.cop0(r5900_cop0::epc), 0x12345678u);
}

TEST(r5900, eret_ei_di)
{
    using namespace r5900_status;
    struct test_case {
        const char* name;
        // Called directly rather than through an instruction word, so pc changes only if the
        // operation itself sets it.
        void (*op)(r5900&);
        uint32_t status_before, status_after, pc_after;
    };
    const uint32_t user = 2u << ksu_shift;
    // ERL goes before EXL: with both set, ERET clears ERL alone and takes ErrorEPC, leaving EXL
    // for a second ERET. EI and DI work in kernel mode, with EXL or with EDI; in plain user mode
    // they change nothing and raise nothing.
    const test_case cases[] = {
        {"eret with ERL returns to ErrorEPC", r5900_eret, erl | exl, exl, 0x80002000},
        {"eret clears EXL", r5900_eret, exl, 0, 0x80003000},
        {"ei in kernel mode", r5900_ei, 0, eie, code_at},
        {"ei in user mode without EDI", r5900_ei, user, user, code_at},
        {"ei in user mode with EDI", r5900_ei, user | edi, user | edi | eie, code_at},
        {"di with EXL", r5900_di, user | exl | eie, user | exl, code_at},
        {"di in user mode without EDI", r5900_di, user | eie, user | eie, code_at},
    };
    for (const test_case& t : cases) {
        SCOPED_TRACE(t.name);
        ee_test_machine m;
        m.cop0(r5900_cop0::status) = t.status_before;
        m.cop0(r5900_cop0::error_epc) = 0x80002000;
        m.cop0(r5900_cop0::epc) = 0x80003000;
        m.cpu->regs.pc = code_at;
        t.op(*m.cpu);
        EXPECT_EQ(m.cop0(r5900_cop0::status), t.status_after);
        EXPECT_EQ(m.cpu->regs.pc, t.pc_after);
    }
    // ERET into user mode switches the segment map.
    ee_test_machine m;
    m.cop0(r5900_cop0::status) = exl | 2u << ksu_shift;
    // Status was written through a reference, which leaves the segment map as it was, so it is
    // rebuilt by hand.
    r5900_update_segment_map(*m.cpu);
    // EXL gives kernel rights even though KSU already says user.
    EXPECT_EQ(m.cpu->regs.segment_map, r5900_segments::kernel);
    r5900_eret(*m.cpu);
    EXPECT_EQ(m.cpu->regs.segment_map, r5900_segments::user);
}

TEST(r5900, count_and_compare)
{
    ee_test_machine m;
    // ori r1, r0, 0x1234; mtc0 r1, Count; mfc0 r2, Count; stop
    m.program(code_at, {i(13, 0, 1, 0x1234), mtc0(1, 9), mfc0(2, 9), stop});
    ASSERT_TRUE(m.run_to_stop(code_at));
    // The MFC0 runs one instruction after the MTC0.
    EXPECT_EQ(m.gpr(2), 0x1235u);
    // Equal to what the MFC0 read, so the stop word is not counted.
    EXPECT_EQ(m.cop0(r5900_cop0::count), 0x1235u);
    // Compare clears the timer's pending bit and records Count >= Compare.
    m.cop0(r5900_cop0::cause) |= r5900_cause::timer;
    r5900_write_cop0(*m.cpu, r5900_cop0::compare, 0x1000);
    EXPECT_FALSE(m.cop0(r5900_cop0::cause) & r5900_cause::timer);
    // Count is 0x1235 here: at or past 0x1000, but not yet at 0x2000.
    EXPECT_EQ(m.cpu->regs.compare_flag, 1);
    r5900_write_cop0(*m.cpu, r5900_cop0::compare, 0x2000);
    EXPECT_EQ(m.cpu->regs.compare_flag, 0);
    // MFC0 sign-extends into bits 0-63 and leaves bits 64-127.
    m.cop0(r5900_cop0::epc) = 0x80001234;
    // The upper half holds a marker that the MFC0 must leave in place.
    m.cpu->regs.gpr[3] = {0, 0x5555};
    m.program(code_at, {mfc0(3, 14), stop});
    ASSERT_TRUE(m.run_to_stop(code_at));
    // Bit 31 of 0x80001234 is set, so bits 32-63 become ones.
    EXPECT_EQ(m.cpu->regs.gpr[3].lo, 0xFFFFFFFF80001234u);
    EXPECT_EQ(m.cpu->regs.gpr[3].hi, 0x5555u);
}

TEST(r5900, random_stays_within_the_unwired_entries)
{
    // The TLB has entries 0-47. 47 leaves a single entry for Random, and larger values lie outside
    // the TLB.
    const uint32_t wired_values[] = {0, 40, 47, 48, 60, 0xFFFFFFFF};
    for (uint32_t wired : wired_values) {
        ee_test_machine m;
        m.cop0(r5900_cop0::wired) = wired;
        for (int k = 0; k < 50; k++) {
            uint32_t v = r5900_read_cop0(*m.cpu, r5900_cop0::random);
            EXPECT_LE(v, 47u);
            // Wired 40 allows 40-47, while 60 leaves only 47.
            EXPECT_GE(v, wired < 48 ? wired : 47u);
        }
        // TLBWR writes an entry within the TLB whatever Wired holds.
        m.cop0(r5900_cop0::entry_hi) = 0x00800000;
        r5900_tlbwr(*m.cpu);
        // After TLBWR the stored Random still names the entry that was written, so it is read raw
        // here and not through r5900_read_cop0.
        uint32_t index = m.cop0(r5900_cop0::random);
        // Must hold before the value is used as an array index below.
        ASSERT_LE(index, 47u);
        EXPECT_EQ(m.cpu->regs.tlb[index].entry_hi, 0x00800000u);
    }
}

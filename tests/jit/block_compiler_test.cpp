// Block analysis, the tick accounting of compiled runs and the R3000's
// hooks, on a test machine with the recompiler attached.
#include "cpu/code_cache.h"
#include "cpu/test_machine.h"
#include "jit/block_compiler.h"
#include "jit/r3000_recompiler.h"

#include <gtest/gtest.h>

namespace {

using namespace mips;

// Physical address 0x1000 seen through kseg0, where the tests here place most of their code.
constexpr uint32_t base = 0x80001000;
// The 26-bit field holds a word index without the top four address bits: j(base) is 0x08000000 |
// 0x400. The CPU takes the missing bits from the pc, so jumps stay in their 256 MB segment.
inline uint32_t j(uint32_t target) { return 0x08000000 | ((target & 0x0FFFFFFF) >> 2); }
inline uint32_t jal(uint32_t target) { return 0x0C000000 | ((target & 0x0FFFFFFF) >> 2); }
// The offset counts words from the delay slot: bne(1, 0, 4) at base goes to base + 4 + 16.
inline uint32_t bne(uint32_t rs, uint32_t rt, int off) { return i_type(5, rs, rt, uint32_t(off)); }
constexpr uint32_t syscall_word = 0x0000000C;

// Gives each test a fresh machine with the recompiler attached. A test either calls analyze_block
// through analyze() and reads the analysis words, or runs the guest code and checks the registers.
struct block_test : testing::Test {
    void SetUp() override
    {
        // Attaching comes first, because the cache pointer is read from the CPU right after it.
        ASSERT_TRUE(attach_r3000_recompiler(*m.cpu));
        cache = m.cpu->cache;
        hooks = std::make_unique<r3000_block_hooks>(*m.cpu);
    }
    void put(uint32_t address, const std::vector<uint32_t>& words)
    {
        // The mask folds any RAM alias into the 2 MB array. This writes host memory directly,
        // without r3000_write32 or invalidate_code_range, so the words belong in place before
        // their address is first compiled.
        std::memcpy(m.ram.data() + (address & 0x1FFFFF), words.data(), words.size() * 4);
    }
    // Analyses a fresh block at `address`: its analysis words.
    std::vector<uint32_t> analyze(uint32_t address, bool* ended = nullptr)
    {
        // Only the two start fields are filled in: the linear index, which locates the code in the
        // cache, and the guest address. The end is read back after the analysis.
        code_block b;
        b.start = translate_address(*cache, address);
        b.guest_start = address;
        bool e = analyze_block(*cache, b, *hooks);
        if (ended)
            *ended = e;
        // One word per instruction from the start up to the exclusive end, so the size of the
        // result is the block's length. The copy has to be taken before the shared array is
        // cleared.
        std::vector<uint32_t> words(cache->analysis.begin(), cache->analysis.begin() + (b.end - b.start) / 4);
        // Clearing the whole array lets one test analyse several blocks without bits left from the
        // one before.
        std::fill(cache->analysis.begin(), cache->analysis.end(), 0);
        return words;
    }
    // (index, cost) of every entry.
    static std::vector<std::pair<uint32_t, uint32_t>> entries_of(const std::vector<uint32_t>& a)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // An entry's low 16 bits hold the tick cost of the run that starts there, at 26 ticks an
        // instruction in these tests.
        for (uint32_t i = 0; i < a.size(); i++)
            if (a[i] & analysis_bit::entry)
                out.push_back({i, a[i] & 0xFFFF});
        return out;
    }
    // Members are destroyed in reverse order, so the hooks, built on this machine's CPU, go before
    // the machine does.
    test_machine m;
    code_cache* cache = nullptr;
    std::unique_ptr<r3000_block_hooks> hooks;
};

using entry_list = std::vector<std::pair<uint32_t, uint32_t>>;

// A machine interpreting (mode 0) or recompiling (mode 1), with `words` at `base`.
std::unique_ptr<test_machine> machine_in_mode(int mode, const std::vector<uint32_t>& words)
{
    auto t = std::make_unique<test_machine>();
    // Mode 0 gets no recompiler at all. A failed attach answers null, which callers must check
    // before they use the machine.
    if (mode && !attach_r3000_recompiler(*t->cpu))
        return nullptr;
    t->cpu->set_exec_mode(mode);
    std::memcpy(t->ram.data() + (base & 0x1FFFFF), words.data(), words.size() * 4);
    t->cpu->regs.pc = base;
    return t;
}

} // namespace

// The 18 additions make two runs of 9 * 26 = 234 ticks, and the jump with its slot a third of 52.
// The addition behind the slot is there to show that it is left out.
TEST_F(block_test, straight_code_is_split_every_nine_instructions)
{
    std::vector<uint32_t> w(18, addiu(1, 1, 1));
    w.push_back(j(base));
    w.push_back(nop);
    w.push_back(addiu(2, 2, 2));
    put(base, w);
    // Starts as true, so that the false expected below must come from the analysis.
    bool ended = true;
    std::vector<uint32_t> a = analyze(base, &ended);
    EXPECT_EQ(a.size(), 20u);
    EXPECT_FALSE(ended) << "the jump and its slot end the block";
    EXPECT_EQ(entries_of(a), (entry_list{{0, 234}, {9, 234}, {18, 52}}));
    EXPECT_TRUE(a[19] & analysis_bit::delay_slot);
}

// Eight additions cost 208 ticks. A split after nine would part the bne at index 8 from its slot
// at 9, so the bne opens its own run of 52. Index 10 is both the branch target and the word behind
// the slot.
TEST_F(block_test, a_split_never_separates_a_branch_from_its_slot)
{
    // The ninth instruction is a branch: the split moves in front of it.
    std::vector<uint32_t> w(8, addiu(1, 1, 1));
    w.push_back(bne(1, 0, 1));
    w.push_back(nop);
    w.push_back(j(base));
    w.push_back(nop);
    put(base, w);
    std::vector<uint32_t> a = analyze(base);
    EXPECT_EQ(entries_of(a), (entry_list{{0, 208}, {8, 52}, {10, 52}}));
}

TEST_F(block_test, jumps_end_blocks_unless_a_target_follows_and_jal_never_does)
{
    struct row {
        const char* name;
        std::vector<uint32_t> words;
        size_t length;
    };
    // In the second row the j at index 2 goes to base + 16, index 4, right behind its slot, so the
    // block runs on to the last j and its slot: 7 words. A jal is expected to return behind its
    // slot, so the third row also goes on to its j.
    const row rows[] = {
        {"j; nop", {j(base), nop, addiu(1, 1, 1), addiu(1, 1, 1)}, 2},
        {"j to the word behind the slot", {bne(1, 0, 2), nop, j(base + 16), nop, addiu(1, 1, 1), j(base), nop}, 7},
        {"jal", {jal(0x80008000), nop, addiu(1, 1, 1), j(base), nop}, 5},
    };
    for (const row& r : rows) {
        put(base, r.words);
        EXPECT_EQ(analyze(base).size(), r.length) << r.name;
    }
}

TEST_F(block_test, a_branch_in_a_delay_slot_neither_extends_the_block_nor_overruns_the_analysis)
{
    // 16 KB of "bgtz r1, -1" words: each sits in the slot of the one before.
    std::vector<uint32_t> w(0x4000 / 4 + 8, i_type(7, 1, 0, 0xFFFF));
    // There are eight words more than 16 KB, so the analysis has to stop by its own limit and not
    // at the end of the pattern.
    put(base, w);
    std::vector<uint32_t> a = analyze(base);
    // 4096 words, plus one for the slot of a branch in the last place.
    EXPECT_LE(a.size(), 0x4000u / 4 + 1);
    // Compiled and run, the words are branches whose slots drop the next one.
    m.cpu->regs.pc = base;
    // With r1 at 0 no bgtz is taken. A taken one would go to itself, as -1 counts from the slot.
    m.cpu->regs.gpr[1] = 0;
    EXPECT_TRUE(r3000_run(*m.cpu, 100));
}

// The value an mfc2 loads lands one instruction late, so an mtc2 right behind it must still read
// the old register. Only that order on the same general register is a hazard: the pair at 0 and 1
// is, those at 2 and 3 and at 4 and 5 are not.
TEST_F(block_test, hazards_mark_the_mfc2_for_the_interpreter_and_commit_behind_the_mtc2)
{
    put(base, {mfc2(4, 9), mtc2(4, 10), mfc2(4, 9), mtc2(5, 10), mtc2(4, 9), mfc2(4, 10), j(base), nop});
    std::vector<uint32_t> a = analyze(base);
    EXPECT_TRUE(a[0] & analysis_bit::interpret);
    EXPECT_TRUE(a[1] & analysis_bit::writeback);
    EXPECT_FALSE(a[2] & analysis_bit::interpret) << "another register";
    EXPECT_FALSE(a[4] & analysis_bit::interpret) << "mtc2 then mfc2";
    EXPECT_FALSE(a[5] & analysis_bit::writeback);
}

TEST_F(block_test, the_hooks_answer_branch_targets_and_hazards)
{
    // The jr and jalr rows take their target from the live register, so r3 is set before the hooks
    // are asked.
    m.cpu->regs.gpr[3] = 0x80012340;
    struct row {
        uint32_t word;
        int answer;
        uint32_t target;
    };
    // The answer is 1 for the two rows that link, 2 for the other jumps and branches and 0 for an
    // instruction that does not branch.
    const row rows[] = {
        {r_type(3, 0, 0, 0, 8), 2, 0x80012340},               // jr r3
        {r_type(3, 0, 31, 0, 9), 1, 0x80012340},              // jalr r3
        {i_type(1, 3, 16, 4), 1, base + 4 + 16},              // bltzal
        {i_type(4, 3, 3, 0xFFFF), 2, base},                   // beq back to itself
        {j(0x80010000), 2, 0x80010000},
        {addu(1, 2, 3), 0, 0xDEADBEEF},
    };
    for (const row& r : rows) {
        // The preset shows that a word which is no branch leaves the target untouched.
        uint32_t t = 0xDEADBEEF;
        EXPECT_EQ(hooks->branch_target(r.word, base, t), r.answer) << std::hex << r.word;
        EXPECT_EQ(t, r.target) << std::hex << r.word;
    }
    // A hazard needs the same general register in both words and a first argument of 1; each of
    // the next two checks changes one of these.
    EXPECT_TRUE(hooks->hazard_check(1, mfc2(4, 1), mtc2(4, 2)));
    EXPECT_FALSE(hooks->hazard_check(1, mfc2(4, 1), mtc2(5, 2)));
    EXPECT_FALSE(hooks->hazard_check(0, mfc2(4, 1), mtc2(4, 2)));
}

TEST_F(block_test, mfc2_then_mtc2_of_its_register_gives_the_interpreters_result_and_the_commit_is_idempotent)
{
    for (int mode = 0; mode < 2; mode++) {
        // Hides the fixture's machine: each mode starts from a new one, so nothing carries over
        // from the interpreter's pass.
        auto m = machine_in_mode(mode, {mfc2(4, 9), mtc2(4, 10), addu(6, 4, 0), breakpoint_trap, nop});
        ASSERT_TRUE(m);
        test_machine& t = *m;
        t.cpu->regs.gpr[4] = 0x111;
        t.cpu->regs.gte_data[9] = 0x222;
        EXPECT_FALSE(r3000_run(*t.cpu, 1000));
        EXPECT_EQ(t.cpu->regs.gte_data[10], 0x111u) << "mtc2 reads the old r4, mode " << mode;
        EXPECT_EQ(t.cpu->regs.gpr[4], 0x222u) << mode;
        EXPECT_EQ(t.cpu->regs.gpr[6], 0x222u) << mode;
        EXPECT_EQ(t.cpu->regs.pc, base + 12) << mode;
        // No delayed load is left pending at the trap, so the loaded value has landed exactly
        // once.
        EXPECT_EQ(t.cpu->regs.stage_a_target, delayed_load_none) << mode;
    }
}

TEST_F(block_test, a_slice_ends_before_the_first_run_its_ticks_do_not_cover)
{
    // Runs of 9, 9 and 2 instructions (234, 234 and 52 ticks).
    std::vector<uint32_t> w(18, addiu(1, 1, 1));
    w.push_back(j(base));
    w.push_back(nop);
    put(base, w);
    struct row {
        int32_t ticks;
        int32_t left;
        uint32_t pc;
    };
    // A run whose cost equals the ticks left still runs.
    const row rows[] = {{233, 233, base}, {234, 0, base + 36}, {500, 32, base + 72}, {520, 0, base}};
    // With 500 ticks the first two runs take 468, and the 32 left do not cover the third, which
    // costs 52. With 520 all three run and the jump leads back to base, where nothing is left for
    // another round.
    for (const row& r : rows) {
        m.cpu->regs.pc = base;
        m.cpu->regs.slice.ticks_left = r.ticks;
        // Called directly, not through r3000_run, so that the tick count set above is exactly what
        // the compiled code starts with.
        cache->compiler->run_compiled(*m.cpu);
        EXPECT_EQ(m.cpu->regs.slice.ticks_left, r.left) << r.ticks;
        EXPECT_EQ(m.cpu->regs.pc, r.pc) << r.ticks;
    }
}

TEST_F(block_test, an_entry_in_a_delay_slot_runs_the_slot_alone_and_continues_behind_it)
{
    put(base, {bne(1, 0, 4), addiu(2, 2, 1), addiu(3, 3, 1), j(base), nop});
    // With r1 at 1 the bne would be taken and skip the addition to r3, so r3 = 1 in the second row
    // proves that the branch did not run.
    m.cpu->regs.gpr[1] = 1;
    // Compiles the block from its start first, so that base + 4 is then entered as the slot of a
    // known branch.
    ASSERT_NE(code_cache_lookup(*cache, base), nullptr);
    // Entering at the slot runs the slot alone (26 ticks), then the run
    // behind it (78 ticks), without the branch.
    struct row {
        int32_t ticks;
        uint32_t r3, pc;
    };
    for (const row& r : {row{26, 0, base + 8}, row{104, 1, base}}) {
        m.cpu->regs.gpr[2] = m.cpu->regs.gpr[3] = 0;
        m.cpu->regs.pc = base + 4;
        m.cpu->regs.slice.ticks_left = r.ticks;
        cache->compiler->run_compiled(*m.cpu);
        EXPECT_EQ(m.cpu->regs.gpr[2], 1u) << r.ticks;
        EXPECT_EQ(m.cpu->regs.gpr[3], r.r3) << r.ticks;
        EXPECT_EQ(m.cpu->regs.pc, r.pc) << r.ticks;
        EXPECT_EQ(m.cpu->regs.slice.ticks_left, 0) << r.ticks;
    }
}

// The block is found by its linear index, 0x10, but r31 must hold the guest address of the jal
// plus 8. A link made from the index would lose the segment and give 0x18.
TEST_F(block_test, jal_in_kseg0_links_the_kseg0_address_behind_its_slot)
{
    put(0x80000010, {jal(0x80002000), nop});
    put(0x80002000, {breakpoint_trap, nop});
    m.cpu->regs.pc = 0x80000010;
    EXPECT_FALSE(r3000_run(*m.cpu, 1000));
    EXPECT_EQ(m.cpu->regs.gpr[31], 0x80000018u);
    EXPECT_EQ(m.cpu->regs.pc, 0x80002000u);
}

TEST_F(block_test, the_breakpoint_trap_stops_at_the_interpreters_pc_also_in_a_delay_slot)
{
    struct row {
        const char* name;
        std::vector<uint32_t> words;
        uint32_t pc;
    };
    // The trap of the second row sits at base + 8, but the expected pc is that of the jump in
    // front of it. So both rows stop at base + 4.
    const row rows[] = {
        {"in straight code", {addiu(1, 1, 1), breakpoint_trap, addiu(2, 2, 1), addiu(2, 2, 1), j(base), nop}, base + 4},
        {"in a delay slot", {addiu(1, 1, 1), j(base + 0x100), breakpoint_trap, addiu(2, 2, 1)}, base + 4},
    };
    for (const row& r : rows) {
        for (int mode = 0; mode < 2; mode++) {
            auto m = machine_in_mode(mode, r.words);
            ASSERT_TRUE(m);
            test_machine& t = *m;
            EXPECT_FALSE(r3000_run(*t.cpu, 1000)) << r.name;
            EXPECT_EQ(t.cpu->regs.pc, r.pc) << r.name << " mode " << mode;
            EXPECT_EQ(t.cpu->regs.gpr[1], 1u) << r.name;
            EXPECT_EQ(t.cpu->regs.gpr[2], 0u) << r.name << ": nothing behind the trap runs";
        }
    }
}

TEST_F(block_test, a_syscall_in_a_delay_slot_shows_the_branch_as_epc)
{
    // EPC must name the j at base + 4, not the syscall at base + 8, with the BD bit telling the
    // two cases apart. A return to the syscall alone would lose the jump.
    for (int mode = 0; mode < 2; mode++) {
        auto m = machine_in_mode(mode, {addiu(1, 1, 1), j(base + 0x100), syscall_word, addiu(2, 2, 1)});
        ASSERT_TRUE(m);
        test_machine& t = *m;
        // The trap at the exception vector stops the run there, before any handler could change
        // EPC or the cause.
        std::vector<uint32_t> vec = {breakpoint_trap, nop};
        std::memcpy(t.ram.data() + 0x80, vec.data(), 8);
        // Clears the BEV bit with the rest, which selects the vector in RAM at 0x80 instead of the
        // one in the BIOS.
        t.cpu->regs.cop0[cop0_reg::sr] = 0;
        // The exception prints a line, which is captured and compared, so both modes must print it
        // exactly once.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(r3000_run(*t.cpu, 1000));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "isbd\n");
        EXPECT_EQ(t.cpu->regs.pc, 0x80u) << mode;
        EXPECT_EQ(t.cpu->regs.cop0[cop0_reg::epc], base + 4) << mode;
        EXPECT_TRUE(t.cpu->regs.cop0[cop0_reg::cause] & cause_bit::bd) << mode;
    }
}

TEST_F(block_test, code_outside_ram_and_the_bios_runs_in_the_interpreter)
{
    // A routine copied to the scratchpad, called from RAM.
    std::vector<uint32_t> routine = {addiu(5, 5, 7), r_type(31, 0, 0, 0, 8), nop};
    // put() reaches only RAM, so the routine is copied into the scratchpad by hand.
    std::memcpy(m.scratchpad.data(), routine.data(), routine.size() * 4);
    // The lui makes 0x1F800000, the scratchpad, and the jalr links base + 12. The routine leaves 7
    // in r5; back in RAM r6 becomes 8 and the trap at base + 16 stops the run.
    put(base, {lui(4, 0x1F80), r_type(4, 0, 31, 0, 9), nop, addiu(6, 5, 1), breakpoint_trap, nop});
    m.cpu->regs.pc = base;
    EXPECT_FALSE(r3000_run(*m.cpu, 1000));
    EXPECT_EQ(m.cpu->regs.gpr[5], 7u);
    EXPECT_EQ(m.cpu->regs.gpr[6], 8u);
    EXPECT_EQ(m.cpu->regs.pc, base + 16);
}

// R3000 instructions compiled per host second by the emitter and the
// assembler alone, over the code of the CPU benchmark's guest program (CRC-32
// and a heap sort, compiled -O2 for the R3000). Runs of up to 9 instructions
// each get their tick check, as blocks do; instructions without a template
// get the shape of an interpreter call.
#include "cpu/test_machine.h"
#include "jit/r3000_jit_harness.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

using namespace ir;

// Emits the host code that stands for an instruction without a template: six ops that set up two
// arguments, call through a register and restore edi. The benchmark assembles this code but does
// not jump to it, so this function's own address serves as the 64-bit call target.
void interpreter_call_shape(emitter& e, uint32_t word, uint32_t pc, const ir_block& b, const void* cpu_pointer)
{
    // edi carries the tick count that the check at the start of each run subtracts from. It is
    // parked at ebp+8 before the CPU pointer overwrites it, and the last op loads it back after
    // the call.
    emit_ir(e, word, pc, ir::op(op_mov, ir::mem(ebp, 8), ir::reg(edi)), b);
    emit_ir(e, word, pc, ir::op(op_mov, ir::reg(edi, s_qword), ir::imm(int64_t(uintptr_t(cpu_pointer)), s_qword)), b);
    emit_ir(e, word, pc, ir::op(op_mov, ir::reg(esi), ir::imm(word)), b);
    emit_ir(e, word, pc, ir::op(op_mov, ir::reg(eax, s_qword), ir::imm(int64_t(uintptr_t(&interpreter_call_shape)), s_qword)), b);
    emit_ir(e, word, pc, ir::op(op_call, ir::reg(eax, s_qword)), b);
    emit_ir(e, word, pc, ir::op(op_mov, ir::reg(edi), ir::mem(ebp, 8)), b);
}

void r3000_compile_cpu_bench_code(benchmark::State& state)
{
#ifndef KEL_GUEST_CPU_BENCH
    state.SkipWithError("no MIPS cross toolchain: guest program not built");
    return;
#else
    test_machine m;
    if (!m.load_guest(KEL_GUEST_CPU_BENCH)) {
        state.SkipWithError("guest image missing");
        return;
    }
    // The error_code overload reports a failure without throwing. The size it then returns means
    // nothing, so error is tested first; the size test after it keeps the memcpy inside the BIOS
    // array.
    std::error_code error;
    size_t image_words = size_t(std::filesystem::file_size(KEL_GUEST_CPU_BENCH, error)) / 4;
    if (error || image_words == 0 || image_words * 4 > m.bios.size()) {
        state.SkipWithError("guest image unreadable");
        return;
    }
    std::vector<uint32_t> words(image_words);
    std::memcpy(words.data(), m.bios.data(), image_words * 4);

    r3000_jit_harness jit(*m.cpu);
    if (!jit.ok) {
        state.SkipWithError("no code arena");
        return;
    }
    // Room for 128 host bytes per guest word plus 4096, so a 1,000-word image gets 132,096 bytes.
    // assemble_ir is given the end of this buffer as its limit.
    size_t out_size = image_words * 128 + 4096;
    uint8_t* out_start = shared_code_arena().allocate(out_size);
    emitter& e = *jit.e;
    // The mask gives 0x07C00000, so the word at index 3 is compiled with pc 0x07C0000C.
    const uint32_t guest_start = 0x1FC00000 & 0x7FFFFFF;
    const ir_block block{0, uint32_t(image_words * 4), guest_start};
    uint64_t compiled = 0;
    bool failed = false;
    for (auto _ : state) {
        // Each iteration writes over the same buffer from its start, so the arena does not grow
        // with the iteration count.
        uint8_t* out = out_start;
        const ir_op* pending_branch = nullptr;
        uint32_t branch_word = 0, branch_pc = 0;
        // Testing failed here stops the loop before the null out could go back into assemble_ir.
        // The flag stays set, so later iterations compile nothing.
        for (size_t i = 0; i < image_words && !failed; i++) {
            uint32_t word = words[i], pc = guest_start + uint32_t(i) * 4;
            // The first word of each run charges the ticks, then emits a jump taken when the
            // result is negative. The jump target carries the word index.
            if (i % 9 == 0) {
                emit_ir(e, word, pc, ir::op(op_sub, ir::reg(edi), ir::imm(234)), block);
                emit_ir(e, word, pc, ir::op(op_jcc, ir::cond(cc_s), {code_desc() | needs_patch, 0x80000000u | uint32_t(i)}), block);
            }
            const opcode_entry& entry = *opcode_lookup(word, r3000_tables);
            if (entry.ir_template)
                emit_template(r3000_jit_harness::template_of(word, entry), pc, block, e, word);
            else
                interpreter_call_shape(e, word, pc, block, m.cpu.get());
            // A branch is emitted in two parts. With a branch at index 4, its branch template
            // waits until index 5 has emitted its own code, then goes out with the word and pc of
            // index 4. pending_branch lives outside the loop, so a branch that ends a run is
            // completed in the next one. A branch in a delay slot does not become pending itself.
            if (pending_branch) {
                emit_template(pending_branch, branch_pc, block, e, branch_word);
                pending_branch = nullptr;
            } else if (entry.branch_template) {
                pending_branch = entry.branch_template;
                branch_word = word;
                branch_pc = pc;
            }
            // Runs end at indices 8, 17 and so on, and at the last word: 20 words give runs of 9,
            // 9 and 2. out moves on to where the next run is written.
            if (i % 9 == 8 || i + 1 == image_words) {
                out = assemble_ir(e, out, out_start + out_size);
                failed = !out;
            }
        }
        // Relocations are dropped once per pass over the image, or they would pile up from one
        // iteration to the next.
        e.release_relocations();
        compiled += image_words;
        benchmark::DoNotOptimize(out);
    }
    shared_code_arena().release(out_start);
    if (failed) {
        state.SkipWithError("an op did not assemble");
        return;
    }
    state.SetItemsProcessed(int64_t(compiled));
    state.counters["instructions_per_s"] = benchmark::Counter(double(compiled), benchmark::Counter::kIsRate);
    state.counters["image_words"] = double(image_words);
#endif
}

} // namespace

BENCHMARK(r3000_compile_cpu_bench_code)->Unit(benchmark::kMicrosecond);

// What breakpoints cost a tight guest loop, interpreted and compiled: no
// debugger, an idle debugger, an armed memory-breakpoint range the loop never
// touches (every RAM access then goes through the hooks, and the processor
// interprets while it is armed), and an execute breakpoint whose condition is
// always false (each pass stops, re-arms and steps on).
#include "cpu/test_machine.h"
#include "debug/breakpoint.h"
#include "debug/debugger.h"
#include "debug/mem_breakpoint.h"
#include "debug/r3000_target.h"
#include "jit/r3000_recompiler.h"

#include <benchmark/benchmark.h>

namespace {

constexpr uint32_t code = 0x80010000;

enum class setup { none, idle_debugger, memory_range, false_condition };

void loop_with(benchmark::State& state, setup kind, int mode)
{
    test_machine m;
    if (mode == 1 && !attach_r3000_recompiler(*m.cpu)) {
        state.SkipWithError("no executable memory for the recompiler");
        return;
    }
    m.cpu->set_exec_mode(mode);
    volatile int run_state[4] = {2, 2, 2, 2};
    volatile bool break_flag = false;
    bool running = true;
    debug_run_control.run_state = run_state;
    debug_run_control.break_flag = &break_flag;
    debug_run_control.emulation_running = &running;
    the_r3000_target.processor = m.cpu.get();
    // r1 = 0x80020000; loop: lw r10,0(r1); addiu r10,1; sw r10,0(r1); addiu r8,1; b loop; nop
    const uint32_t words[] = {mips::lui(1, 0x8002), mips::lw(10, 0, 1), mips::addiu(10, 10, 1),
                              mips::sw(10, 0, 1), mips::addiu(8, 8, 1), mips::beq(0, 0, -5), mips::nop};
    std::memcpy(m.ram.data() + (code & 0x1FFFFF), words, sizeof words);
    m.cpu->set_pc(code);
    debugger* d = kind == setup::none ? nullptr : open_r3000_debugger();
    if (kind == setup::memory_range)
        add_mem_breakpoint(*d, 3, 0x80030000, 0x100);
    if (kind == setup::false_condition)
        set_breakpoint_condition(*add_exec_breakpoint(*d, code + 16, nullptr, nullptr, nullptr, 0), "r8 == 0-1");
    for (auto _ : state) {
        m.cpu->regs.slice.ticks_used = 0;
        if (!r3000_run(*m.cpu, 10000) && d) {
            debugger_on_stop(*d);
            // As the run loop does at a stop: while breakpoints stand the
            // processor interprets (compiled code would be compiled again at
            // every re-arming).
            if (d->breakpoints)
                m.cpu->set_exec_mode(0);
        }
    }
    state.counters["passes/s"] = benchmark::Counter(double(m.cpu->regs.gpr[8]), benchmark::Counter::kIsRate);
    delete d;
    debug_run_control = {};
}

void BM_loop_no_debugger(benchmark::State& s) { loop_with(s, setup::none, int(s.range(0))); }
void BM_loop_idle_debugger(benchmark::State& s) { loop_with(s, setup::idle_debugger, int(s.range(0))); }
void BM_loop_memory_breakpoint_range(benchmark::State& s) { loop_with(s, setup::memory_range, int(s.range(0))); }
void BM_loop_false_conditional_breakpoint(benchmark::State& s) { loop_with(s, setup::false_condition, int(s.range(0))); }

// The argument is the execution mode: 0 interpreter, 1 recompiler.
BENCHMARK(BM_loop_no_debugger)->Arg(0)->Arg(1);
BENCHMARK(BM_loop_idle_debugger)->Arg(0)->Arg(1);
BENCHMARK(BM_loop_memory_breakpoint_range)->Arg(0)->Arg(1);
BENCHMARK(BM_loop_false_conditional_breakpoint)->Arg(0)->Arg(1);

} // namespace

// Guest instructions per host second of the R5900 interpreter on a loop of
// multimedia instructions: PADDW, PMULTH and QFSRV over 128-bit registers.
#include "ps2/ee_test_machine.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ee_asm;

constexpr uint32_t mmi(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0)
{
    return 0x70000000 | rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t paddw(uint32_t rd, uint32_t rs, uint32_t rt) { return mmi(8, rs, rt, rd, 0); }
constexpr uint32_t pmulth(uint32_t rd, uint32_t rs, uint32_t rt) { return mmi(9, rs, rt, rd, 28); }
constexpr uint32_t qfsrv(uint32_t rd, uint32_t rs, uint32_t rt) { return mmi(40, rs, rt, rd, 27); }

void r5900_interpreter_mmi_loop(benchmark::State& state)
{
    constexpr uint32_t iterations = 100000;
    constexpr uint32_t code_at = 0x80001000;
    // Nine instructions a pass: six multimedia, the counter, the branch and
    // its delay slot.
    const std::vector<uint32_t> code = {
        regimm(24, 0, 5),              // mtsab $0, 5
        i(15, 0, 9, iterations >> 16), // lui r9
        i(13, 9, 9, iterations & 0xFFFF),
        paddw(3, 3, 4), pmulth(5, 3, 4), qfsrv(6, 5, 3), paddw(7, 6, 5), pmulth(8, 7, 6), qfsrv(3, 8, 7),
        i(9, 9, 9, 0xFFFF),            // addiu r9, r9, -1
        i(5, 9, 0, uint16_t(-8)),      // bne r9, r0, back to the first paddw
        paddw(4, 4, 3),
        stop,
    };
    ee_test_machine m;
    r5900& c = *m.cpu;
    m.program(code_at, code);
    uint64_t instructions = 0;
    for (auto _ : state) {
        c.regs.gpr[3] = {0x0001000200030004, 0x0005000600070008};
        c.regs.gpr[4] = {0x1111222233334444, 0x5555666677778888};
        instructions += m.run_to_stop_counting(code_at);
    }
    state.SetItemsProcessed(int64_t(instructions));
    state.counters["guest_instructions_per_s"] =
        benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(r5900_interpreter_mmi_loop)->Unit(benchmark::kMillisecond);

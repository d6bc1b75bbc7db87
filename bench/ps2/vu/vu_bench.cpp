// A VU1 microprogram transforming 10,000 vertices: the matrix product as a
// MULA/MADDA chain, a DIV for the perspective, the Q scaling and FTOI4, over
// a ring of 256 vertices in data memory. Counted in instruction pairs.

#include "ps2/vu/vu.h"
#include "ps2/vu/vu_encode.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <vector>

using namespace vu_encode;

namespace {

// The microprogram kicks no packets and reads neither XTOP nor XITOP, so each callback can do
// nothing or return 0.
struct quiet_host : vu_host {
    void xgkick(const uint8_t*, const uint8_t*, const uint8_t*) override {}
    uint32_t xtop() override { return 0; }
    uint32_t xitop() override { return 0; }
    void vu_interrupt() override {}
    void vif_vu_stopped() override {}
};

constexpr uint32_t vertices = 10000;
// Pairs from the LQ to the branch's delay slot. Change it together with the loop in load_program,
// or the reported rate will be wrong.
constexpr uint32_t pairs_per_vertex = 12;

void load_program(vu& u)
{
    // Each entry is a lower and an upper instruction. vi1 is the ring index, vi2 the vertices left
    // and vi5 the index mask. The branch offset counts from the pair after it: 11 - 11 = 0, the
    // LQ. Its delay slot masks the index, so 255 + 1 wraps to 0. SQ stores 256 quadwords above the
    // input, which leaves the ring intact. The E bit stops the program after one more pair.
    const std::pair<uint32_t, uint32_t> program[] = {
        {lower_op(op::lq, "xyzw", 1, 1, 0), upper_nop},
        {lower_imm15(op::isubiu, 2, 2, 1), upper_ext(op::mulabc, "xyzw", 1, 10)},
        {lower_nop, upper_ext(op::maddabc | 1, "xyzw", 1, 11)},
        {lower_nop, upper_ext(op::maddabc | 2, "xyzw", 1, 12)},
        {lower_nop, upper(op::maddbc | 3, "xyzw", 1, 13, 2)},
        {lower_f(op::div, 3, 3, 2, 0), upper_nop},
        {lower_nop, upper(op::mulq, "xyz", 0, 2, 2)},
        {lower_nop, upper_ext(op::ftoi4, "xyzw", 3, 2)},
        {lower_op(op::sq, "xyzw", 1, 3, 256), upper_nop},
        {lower(op::iaddi, "", 1, 1, 1), upper_nop},
        {lower_op(op::ibne, "", 0, 2, -11), upper_nop},
        {lower(op::iand, "", 5, 1, 1), upper_nop},
        {lower_nop, upper_nop | e_bit},
        {lower_nop, upper_nop},
    };
    // A pair takes 8 bytes, the lower word first, so the 14 pairs fill 112 bytes.
    uint32_t address = 0;
    for (auto [lower_word, upper_word] : program) {
        u.write32(address, lower_word);
        u.write32(address + 4, upper_word);
        address += 8;
    }
}

// Registers and data memory hold raw words, so the float's bits are copied, not its value
// converted: 1.0f is stored as 0x3F800000.
void set_quad(uint32_t* q, float x, float y, float z, float w)
{
    q[0] = std::bit_cast<uint32_t>(x);
    q[1] = std::bit_cast<uint32_t>(y);
    q[2] = std::bit_cast<uint32_t>(z);
    q[3] = std::bit_cast<uint32_t>(w);
}

} // namespace

static void vu1_transform_10000_vertices(benchmark::State& state)
{
    std::vector<uint8_t> block(32768);
    quiet_host host;
    // vu1 keeps using vu0, the host and the memory blocks while it runs, so they are declared
    // before it and outlive it.
    vu vu0(block.data(), 8192, "vu0", &host); // VU1's status bits live in VU0
    std::vector<uint8_t> block1(32768);
    vu vu1(block1.data(), 32768, "vu1", &host, &vu0);
    vu1.print_messages = false;
    load_program(vu1);
    // z runs from 10 to 20. The matrix below copies z into w, so the divisor is never zero.
    for (uint32_t n = 0; n < 256; n++)
        set_quad(reinterpret_cast<uint32_t*>(vu1.data() + n * 16), float(n % 17) - 8.0f, float(n % 5) * 3.0f,
                 float(n % 11) + 10.0f, 1.0f);
    // vf10 to vf13 are the matrix columns, multiplied by x, y, z and w in turn. Vertex 0, (-8, 0,
    // 10, 1), becomes (3188, 2400, 9, 10).
    set_quad(vu1.regs.vf[10], 1.5f, 0.0f, 0.0f, 0.0f);
    set_quad(vu1.regs.vf[11], 0.0f, 1.5f, 0.0f, 0.0f);
    set_quad(vu1.regs.vf[12], 320.0f, 240.0f, 1.0f, 1.0f);
    set_quad(vu1.regs.vf[13], 0.0f, 0.0f, -1.0f, 0.0f);
    uint64_t pairs = 0;
    for (auto _ : state) {
        // The previous run leaves the index at 10000 & 255 = 16 and the count at 0, so both are
        // set again before each start.
        vu1.regs.ctrl[1] = 0;
        vu1.regs.ctrl[2] = vertices;
        vu1.regs.ctrl[5] = 255;
        vu_start(vu1, 0);
        // vu_run works in slices, so it is called until the E bit has stopped the program.
        while (vu_is_running(vu1))
            vu_run(vu1, 1 << 20);
        // The 2 are the E-bit pair and the one after it: 120,002 pairs a run.
        pairs += vertices * pairs_per_vertex + 2;
    }
    // First byte of the output area, where SQ stores the result for index 0.
    benchmark::DoNotOptimize(vu1.data()[256 * 16]);
    state.counters["pairs_per_second"] = benchmark::Counter(double(pairs), benchmark::Counter::kIsRate);
}
BENCHMARK(vu1_transform_10000_vertices)->Unit(benchmark::kMillisecond);

// The R5900's side of VU0 (coprocessor 2): moves between the general
// registers and VU0's, VU0 loads and stores, and the macro instructions,
// which VU0 runs itself. The I bit of the moves (the EE waiting for VU0) is
// accepted and ignored: VU0 is always done when the EE looks.
#include "cpu/opcode_table_build.h"
#include "ps2/r5900_fields.h"
#include "ps2/r5900_memory.h"
#include "ps2/vu/vu.h"

namespace {

using namespace r5900_fields;

inline vu* unit(cpu* p) { return R(p).vu0; }

void store_vf(vu& u, uint32_t index, const r5900_quad& q)
{
    uint32_t* vf = u.regs.vf[index];
    vf[0] = uint32_t(q.lo);
    vf[1] = uint32_t(q.lo >> 32);
    vf[2] = uint32_t(q.hi);
    vf[3] = uint32_t(q.hi >> 32);
    vu_restore_constants(u.regs);
}

void op_qmfc2(cpu* p, uint32_t w)
{
    vu* u = unit(p);
    const uint32_t* vf = u ? u->regs.vf[rd_of(w)] : nullptr;
    R(p).regs.gpr[rt_of(w)] = vf ? r5900_quad{uint64_t(vf[1]) << 32 | vf[0], uint64_t(vf[3]) << 32 | vf[2]}
                                 : r5900_quad{};
}
void op_qmtc2(cpu* p, uint32_t w)
{
    if (vu* u = unit(p))
        store_vf(*u, rd_of(w), R(p).regs.gpr[rt_of(w)]);
}
// CFC2 sign-extends the 32-bit value into bits 32-63 and leaves bits 64-127.
void op_cfc2(cpu* p, uint32_t w) { G(p, rt_of(w)) = sx32(r5900_read_vu0_control(R(p), rd_of(w))); }
void op_ctc2(cpu* p, uint32_t w) { r5900_write_vu0_control(R(p), rd_of(w), G32(p, rt_of(w))); }

void op_macro(cpu* p, uint32_t w)
{
    if (vu* u = unit(p))
        vu_execute(*u, w);
}

using namespace opcode_build;

constexpr std::array<opcode_entry, 32> make_cop2()
{
    auto t = all_illegal<32>();
    t[1] = E(op_qmfc2, "qmfc2%I %rt,%vfd");
    t[2] = E(op_cfc2, "cfc2%I %rt,%vid");
    t[5] = E(op_qmtc2, "qmtc2%I %rt,%vfd");
    t[6] = E(op_ctc2, "ctc2%I %rt,%vid");
    t[8] = link("!r");
    for (int i = 16; i < 32; i++)
        t[i] = E(op_macro, "%m");
    return t;
}

} // namespace

constinit std::array<opcode_entry, 32> r5900_cop2_table = make_cop2();

// LQC2 and SQC2 move 16 bytes as two 64-bit accesses at the address and 8
// above it, without rounding the address down: one not 8-aligned reads 0.
void r5900_op_lqc2(cpu* p, uint32_t w)
{
    uint32_t a = ea(p, w);
    r5900_quad q{r5900_load<8>(R(p), a), r5900_load<8>(R(p), a + 8)};
    if (vu* u = unit(p))
        store_vf(*u, rt_of(w), q);
}

void r5900_op_sqc2(cpu* p, uint32_t w)
{
    vu* u = unit(p);
    if (!u)
        return;
    const uint32_t* vf = u->regs.vf[rt_of(w)];
    uint32_t a = ea(p, w);
    r5900_store<8>(R(p), a, uint64_t(vf[1]) << 32 | vf[0]);
    r5900_store<8>(R(p), a + 8, uint64_t(vf[3]) << 32 | vf[2]);
}

uint32_t r5900_read_vu0_control(const r5900& c, uint32_t index)
{
    if (!c.vu0)
        return 0;
    uint32_t v = c.vu0->regs.ctrl[index & 31];
    return index < 16 ? v & 0xFFFF : v;
}

// What a program can write: the sticky status bits, the clip history, R's 23
// bits, I and Q whole, the start addresses' 16 bits; MAC, FBRST and VPU-STAT
// take nothing (a write never sets the running bits), nor does VI0. The
// writes start nothing.
void r5900_write_vu0_control(r5900& c, uint32_t index, uint32_t value)
{
    if (!c.vu0)
        return;
    index &= 31;
    uint32_t& slot = c.vu0->regs.ctrl[index];
    switch (index) {
    case 0:
    case vu_slot::mac:
    case vu_slot::fbrst:
    case vu_slot::vpu_stat: break;
    case vu_slot::status: slot = (slot & 0x3F) | (value & 0xFC0); break;
    case vu_slot::clip: slot = value & 0xFFFFFF; break;
    case vu_slot::r: slot = value & 0x7FFFFF; break;
    case vu_slot::cmsar0:
    case vu_slot::cmsar1: slot = value & 0xFFFF; break;
    default: slot = index < 16 ? value & 0xFFFF : value; break;
    }
}

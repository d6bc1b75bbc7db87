/*
 * Holds the R3000's register access, reset and state restore, exceptions, COP0 writes and the
 * running of a slice. r3000_run checks interrupts, opens a slice, hands it to compiled code or the
 * interpreter, and closes it. An interrupt or the breakpoint trap ends a running slice by moving
 * its remaining ticks to ticks_deferred and zeroing ticks_left. Reset, restore and COP0 writes
 * keep the window's write_mask and write_ram in step with SR's cache isolation bit.
 */
#include "cpu/r3000.h"

#include "cpu/code_cache.h"
#include "cpu/r3000_access.h"
#include "log/log.h"

#include <cstdio>
#include <cstring>

// The initialiser is positional, so its values must stay in cpu_info's member order. The casts in
// the lambdas hold only when the cpu passed in is an r3000.
cpu_info r3000_info = {
    0x100, 26, 4, r3000_tables, nullptr, 0, {0, 0xFFFFFFFF},
    [](cpu* c, uint32_t a) { return r3000_read8(*static_cast<r3000*>(c), a); },
    [](cpu* c, uint32_t a) { return r3000_read16(*static_cast<r3000*>(c), a); },
    [](cpu* c, uint32_t a) { return r3000_read32(*static_cast<r3000*>(c), a); },
    [](cpu* c, uint32_t a, uint32_t v) { r3000_write8(*static_cast<r3000*>(c), a, v); },
    [](cpu* c, uint32_t a, uint32_t v) { r3000_write16(*static_cast<r3000*>(c), a, v); },
    [](cpu* c, uint32_t a, uint32_t v) { r3000_write32(*static_cast<r3000*>(c), a, v); },
    offsetof(r3000_registers, gpr), 2, offsetof(r3000_registers, hi), offsetof(r3000_registers, lo),
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

namespace {

// Indexed as in register_pointer, and the disassembler's bank constants rest on the same order.
// Leaving out a name still compiles, but shifts the later ones and puts a null at the end.
const char* const register_names[r3000::registers_in_view] = {
    "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",
    "r16", "r17", "r18", "r19", "r20", "r21", "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30",
    "r31", "pc", "lo", "hi",
    "cop0cr00_index", "cop0cr01_random", "cop0cr02_tlblo", "cop0cr03_bpc", "cop0cr04_ctxt", "cop0cr05_bda",
    "cop0cr06_pidmask", "cop0cr07_dcic", "cop0cr08_badvaddr", "cop0cr09_bdam", "cop0cr10_tlbhi",
    "cop0cr11_bpcm", "cop0cr12_sr", "cop0cr13_cause", "cop0cr14_epc", "cop0cr15_prid", "cop0cr16_erreg",
    "gtecr00_r11r12", "gtecr01_r13r21", "gtecr02_r22r23", "gtecr03_r31r32", "gtecr04_r33", "gtecr05_trx",
    "gtecr06_try", "gtecr07_trz", "gtecr08_l11l12", "gtecr09_l13l21", "gtecr10_l22l23", "gtecr11_l31l32",
    "gtecr12_l33", "gtecr13_rbk", "gtecr14_gbk", "gtecr15_bbk", "gtecr16_lr1lr2", "gtecr17_lr3lg1",
    "gtecr18_lg2lg3", "gtecr19_lb1lb2", "gtecr20_lb3", "gtecr21_rfc", "gtecr22_gfc", "gtecr23_bfc",
    "gtecr24_ofx", "gtecr25_ofy", "gtecr26_h", "gtecr27_dqa", "gtecr28_dqb", "gtecr29_zsf3", "gtecr30_zsf4",
    "gtecr31_flag",
    "gtedr00_vxy0", "gtedr01_vz0", "gtedr02_vxy1", "gtedr03_vz1", "gtedr04_vxy2", "gtedr05_vz2",
    "gtedr06_rgb", "gtedr07_otz", "gtedr08_ir0", "gtedr09_ir1", "gtedr10_ir2", "gtedr11_ir3",
    "gtedr12_sxy0", "gtedr13_sxy1", "gtedr14_sxy2", "gtedr15_sxyp", "gtedr16_sz0", "gtedr17_sz1",
    "gtedr18_sz2", "gtedr19_sz3", "gtedr20_rgb0", "gtedr21_rgb1", "gtedr22_rgb2", "gtedr23_res1",
    "gtedr24_mac0", "gtedr25_mac1", "gtedr26_mac2", "gtedr27_mac3", "gtedr28_irgb", "gtedr29_orgb",
    "gtedr30_lzcs", "gtedr31_lzcr",
};

} // namespace

r3000::r3000(const memory_window& w) : cpu(w, r3000_info)
{
    window.write_mask = window.addr_mask;
    window.write_ram = window.ram;
    std::memset(&regs, 0, sizeof regs);
    // Zero would not mean "none": it is the offset of slice.ticks_used, so a delayed load would
    // overwrite the tick counter.
    regs.stage_a_target = regs.stage_b_target = delayed_load_none;
    // The first instance claims the global pointer and later ones leave it alone; the destructor
    // clears it only for its owner, so it does not dangle.
    if (!r3000_slice)
        r3000_slice = &regs.slice;
}

r3000::~r3000()
{
    if (r3000_slice == &regs.slice)
        r3000_slice = nullptr;
}

const char* r3000::register_name(int index) const
{
    return index >= 0 && index < registers_in_view ? register_names[index] : "";
}

// The ranges are tested in ascending order, so each test relies on the ones before it: index 47
// gives cop0[12], which is SR. Writing through the pointer changes the bare field, without the
// window switch and interrupt check of r3000_write_cop0.
void* r3000::register_pointer(int i)
{
    if (i < 0)
        return nullptr;
    if (i < 32)
        return &regs.gpr[i];
    if (i == 32)
        return &regs.pc;
    if (i == 33)
        return &regs.lo;
    if (i == 34)
        return &regs.hi;
    if (i < 52)
        return &regs.cop0[i - 35];
    if (i < 84)
        return &regs.gte_ctrl[i - 52];
    if (i < 116)
        return &regs.gte_data[i - 84];
    return nullptr;
}

void r3000::get_register(int index, uint32_t* out) const
{
    auto* p = static_cast<const uint32_t*>(const_cast<r3000*>(this)->register_pointer(index));
    *out = p ? *p : 0;
}

void r3000::set_register(int index, uint32_t value)
{
    if (auto* p = static_cast<uint32_t*>(register_pointer(index)))
        *p = value;
    // Index 0 is writable through the pointer, so r0 is put back to 0 afterwards.
    regs.gpr[0] = 0;
}

// Leaves the slice counters, stopped and delay_target as they are.
void r3000_reset(r3000& c)
{
    r3000_registers& r = c.regs;
    std::memset(r.gpr, 0, sizeof r.gpr);
    r.lo = r.hi = 0;
    r.in_delay_slot = 0;
    std::memset(r.cop0, 0, sizeof r.cop0);
    std::memset(r.gte_ctrl, 0, sizeof r.gte_ctrl);
    std::memset(r.gte_data, 0, sizeof r.gte_data);
    // Sets bev and bit 1, with interrupts disabled and the cache not isolated; the window must
    // therefore point at RAM again below.
    r.cop0[cop0_reg::sr] = 0x00400002;
    r.cop0[cop0_reg::prid] = 0x230;
    r.pc = 0xBFC00000;
    r.stage_a_target = r.stage_b_target = delayed_load_none;
    c.window.write_mask = c.window.addr_mask;
    c.window.write_ram = c.window.ram;
    invalidate_code_range(c, 0, 0x200000);
}

void r3000_restore_registers(r3000& c, const uint8_t* block)
{
    r3000_registers& r = c.regs;
    // The copy replaces the whole block, counters and load targets included, so the corrections
    // must come after it.
    std::memcpy(&r, block, sizeof r);
    r.slice = {};
    r.stopped = 0;
    r.in_delay_slot = 0;
    r.gpr[0] = 0;
    r.stage_a_target = r.stage_b_target = delayed_load_none;
    bool isolated = r.cop0[cop0_reg::sr] & sr_bit::isc;
    c.window.write_mask = isolated ? 0 : c.window.addr_mask;
    c.window.write_ram = isolated ? reinterpret_cast<uint8_t*>(c.isolation_sink) : c.window.ram;
    invalidate_code_range(c, 0, 0x200000);
}

bool r3000_run(r3000& c, uint32_t cycles)
{
    r3000_registers& r = c.regs;
    r3000_check_interrupts(c);
    // A stop already set is consumed here, before cpu_begin_slice, so that a begun slice is always
    // matched by cpu_end_slice.
    if (r.stopped) {
        r.stopped = 0;
        return false;
    }
    r.stopped = 0;
    uint32_t saved_limit = cpu_begin_slice(c, r.slice, cycles);
    // Compiled code needs a code cache; without one, and while the debugger
    // watches accesses, the interpreter runs.
    if (c.exec_mode == 1 && c.cache && c.cache->compiler && !c.access_watches)
        r3000_run_compiled(c);
    else
        r3000_interpret(c);
    bool stopped = r.stopped;
    // pc is already past the trap, so it steps back onto it. For a branch at 0x1000 with the trap
    // in its slot, r3000_unhandled sets delay_target to 0x1004, and this yields 0x1000.
    if (stopped)
        r.pc -= 4;
    cpu_end_slice(c, r.slice, saved_limit);
    r.stopped = 0;
    r.gpr[0] = 0;
    return !stopped;
}

namespace {

bool delayed_load_pending(const r3000_registers& r)
{
    return r.stage_a_target != delayed_load_none || r.stage_b_target != delayed_load_none;
}

} // namespace

void r3000_run_compiled(r3000& c)
{
    r3000_registers& r = c.regs;
    code_cache& cache = *c.cache;
    constexpr int32_t one_instruction = 26;
    // With 25 ticks or fewer no further instruction starts; the zeroed ticks_left of an interrupt
    // ends the loop the same way.
    while (r.slice.ticks_left >= one_instruction && !r.stopped) {
        // Code outside RAM and the BIOS (and in RAM's upper mirrors), and a
        // delayed load in flight, run in the interpreter.
        if (delayed_load_pending(r) || !compiled_code_may_run(cache, r.pc)) {
            r3000_step(c, false);
            continue;
        }
        // Compiled code reads r0 from the block: an interpreted instruction
        // may have written it.
        r.gpr[0] = 0;
        cache.compiler->run_compiled(c);
        if (r.stopped)
            break;
        // Here compiled code left off at a place it cannot run, so the loop goes round and lets
        // r3000_step take over.
        if (delayed_load_pending(r) || !compiled_code_may_run(cache, r.pc))
            continue;
        // Compiled code stopped before a run that the ticks left did not
        // cover; the interpreter runs the instructions they still cover, so
        // the slice ends where it ends in the interpreter.
        r3000_interpret(c);
        break;
    }
}

void r3000_check_interrupts(r3000& c)
{
    r3000_registers& r = c.regs;
    uint32_t sr = r.cop0[cop0_reg::sr];
    if (!(sr & sr_bit::iec))
        return;
    // A line counts only when its bit is set in both cause and SR: cause 0x400 passes with SR
    // 0x401 but not with 0x001.
    if (!(r.cop0[cop0_reg::cause] & sr & 0x7F00))
        return;
    // An instruction may be executing, for example a COP0 write, so pc is left alone. Cause and SR
    // keep the request for the check at the start of the next r3000_run.
    if (r.slice.slice_ticks) {
        r.slice.ticks_deferred += uint32_t(r.slice.ticks_left) + 1;
        r.slice.ticks_left = 0;
        return;
    }
    r3000_exception(c, 0, 0);
}

void r3000_exception(r3000& c, uint32_t code, uint32_t coprocessor)
{
    KEL_LOG(log_cpu, "r3000: exception %u at %08x", code, c.regs.pc);
    r3000_registers& r = c.regs;
    uint32_t& sr = r.cop0[cop0_reg::sr];
    uint32_t& cause = r.cop0[cop0_reg::cause];
    uint32_t& epc = r.cop0[cop0_reg::epc];
    // Shifts the low four mode bits up by two and clears iec: 0x401 becomes 0x406. r3000_rfe
    // shifts them back down.
    sr = (sr & 0xFFFFFFC2) | ((sr & 0xF) << 2) | 2;
    if (r.in_delay_slot) {
        std::printf("isbd\n");
        // pc is already past the delay slot, so 8 back is the branch, which must run again on
        // return.
        epc = r.pc - 8;
        cause |= cause_bit::bd;
    } else {
        epc = r.pc;
        cause &= ~cause_bit::bd;
        // A system call and an unusable coprocessor return to the instruction
        // that raised them.
        if (code == 8 || code == 11)
            epc -= 4;
    }
    // A GTE command at the return address has already run on the console
    // when an interrupt's handler starts (while the GTE is usable).
    uint8_t* p;
    uint32_t left;
    if (code == 0 && (sr & (1u << 30)) && cpu_host_pointer(c, epc, &p, &left) && left >= 4) {
        uint32_t word = load32(p);
        // The unsigned subtraction wraps for smaller words, so one comparison accepts exactly
        // 0x4A000000 to 0x4BFFFFFF.
        if (word - 0x4A000000 < 0x2000000) {
            const opcode_entry* e = opcode_lookup(word, r3000_tables);
            if (e->handler)
                e->handler(&c, word);
        }
    }
    // Replaces only the code and coprocessor fields, keeping the pending interrupt bits and bd:
    // code 11 with coprocessor 2 contributes 0x2000002C.
    cause = (cause & 0xCFFFFF83) | (coprocessor << 28) | (code << 2);
    uint32_t vector = (sr & sr_bit::bev ? 0x1FC00100 : 0) + (code == 2 || code == 3 ? 0 : 0x80);
    // delay_target is set too, because a branch whose slot raised the exception continues there
    // and would otherwise leave the handler.
    r.pc = r.delay_target = vector;
}

void r3000_write_cop0(r3000& c, uint32_t index, uint32_t value)
{
    r3000_registers& r = c.regs;
    switch (index) {
    case 0:
    case 2:
    case 4:
    case 10:
        r.cop0[index] = value;
        break;
    case cop0_reg::sr:
        if ((r.cop0[cop0_reg::sr] ^ value) & sr_bit::isc) {
            if (value & sr_bit::isc) {
                // A zero mask reduces any address to offset 0, which stays inside the small sink.
                // The interpreter's r3000_store tests SR itself instead.
                c.window.write_mask = 0;
                c.window.write_ram = reinterpret_cast<uint8_t*>(c.isolation_sink);
            } else {
                c.window.write_mask = c.window.addr_mask;
                c.window.write_ram = c.window.ram;
            }
        }
        r.cop0[cop0_reg::sr] = value;
        break;
    case cop0_reg::cause:
        // Only bits 8 and 9 can be written: storing 0xFFFFFFFF over 0x400 gives 0x700.
        r.cop0[cop0_reg::cause] = (r.cop0[cop0_reg::cause] & ~0x300u) | (value & 0x300);
        break;
    default:
        break;
    }
    // The write may have enabled or raised an interrupt that was held back until now.
    r3000_check_interrupts(c);
}

void r3000_rfe(r3000& c)
{
    uint32_t& sr = c.regs.cop0[cop0_reg::sr];
    sr = (sr & ~0x3Fu) | ((sr >> 2) & 0xF);
    r3000_check_interrupts(c);
}

void r3000_unhandled(r3000& c, uint32_t word)
{
    r3000_registers& r = c.regs;
    if (word == breakpoint_trap) {
        r.stopped = 1;
        r.slice.ticks_deferred += uint32_t(r.slice.ticks_left) + 1;
        r.slice.ticks_left = 0;
        // In a delay slot, stop with pc on the branch, so that resuming runs
        // the branch and its slot again.
        if (r.in_delay_slot)
            r.delay_target = r.pc - 4;
        return;
    }
    if (word == printf_trap)
        return;
    // Only reports the word; no exception is raised.
    std::printf("r3000: executed illegal opcode %08x\n", word);
}

uint32_t r3000_fetch_slow(r3000& c, uint32_t a)
{
    uint8_t* p;
    uint32_t left;
    // The address arrives masked and aligned from r3000_fetch; the length check stops a read
    // beyond the end of the region.
    if (cpu_host_pointer(c, a, &p, &left) && left >= 4)
        return load32(p);
    return 0;
}

uint32_t r3000_read8(r3000& c, uint32_t a) { return r3000_load<1>(c, a); }
uint32_t r3000_read16(r3000& c, uint32_t a) { return r3000_load<2>(c, a); }
uint32_t r3000_read32(r3000& c, uint32_t a) { return r3000_load<4>(c, a); }
void r3000_write8(r3000& c, uint32_t a, uint32_t v) { r3000_store<1>(c, a, v); }
void r3000_write16(r3000& c, uint32_t a, uint32_t v) { r3000_store<2>(c, a, v); }
void r3000_write32(r3000& c, uint32_t a, uint32_t v) { r3000_store<4>(c, a, v); }

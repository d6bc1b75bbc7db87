#include "ps2/r5900.h"

#include "cpu/code_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

cpu_info r5900_cpu_info = {
    0x100, 16, 0, r5900_opcode_tables,
    // The code cache's translation of a pc: a probe, so that looking code up
    // raises nothing; an address without translation answers a physical
    // address no code can start at.
    [](void* self, uint32_t a, uint32_t* physical, uint32_t flags) {
        bool ok = r5900_translate(*static_cast<r5900*>(self), a, flags | r5900_access::probe, physical);
        if (!ok)
            *physical = 0xFFFFFFFF;
        return ok;
    },
    0, {0, 0xFFFFFFFF},
    [](cpu* c, uint32_t a) { return r5900_read8(*static_cast<r5900*>(c), a); },
    [](cpu* c, uint32_t a) { return r5900_read16(*static_cast<r5900*>(c), a); },
    [](cpu* c, uint32_t a) { return r5900_read32(*static_cast<r5900*>(c), a); },
    [](cpu* c, uint32_t a, uint32_t v) { r5900_write8(*static_cast<r5900*>(c), a, v); },
    [](cpu* c, uint32_t a, uint32_t v) { r5900_write16(*static_cast<r5900*>(c), a, v); },
    [](cpu* c, uint32_t a, uint32_t v) { r5900_write32(*static_cast<r5900*>(c), a, v); },
    offsetof(r5900_registers, gpr), 4, offsetof(r5900_registers, hi), offsetof(r5900_registers, lo),
    r5900_stub_read8, r5900_stub_read16, r5900_stub_read32, r5900_stub_read64,
    r5900_stub_write8, r5900_stub_write16, r5900_stub_write32, r5900_stub_write64,
};

tlb_cpu::tlb_cpu(const memory_window& w, cpu_info& i)
    : cpu(w, i), page_table(new uintptr_t[page_table_entries]), pool(new uintptr_t[pool_words])
{
    std::fill_n(page_table.get(), page_table_entries, page_tag::unmapped);
}

uintptr_t* tlb_cpu::take_record(size_t words)
{
    if (pool_words - pool_cursor < words)
        return nullptr;
    uintptr_t* p = pool.get() + pool_cursor;
    pool_cursor += words;
    return p;
}

r5900::r5900(const memory_window& w, vu* v) : tlb_cpu(w, r5900_cpu_info), vu0(v)
{
    window.write_mask = window.addr_mask;
    window.write_ram = window.ram;
    std::memset(&regs, 0, sizeof regs);
    if (!r5900_slice)
        r5900_slice = &regs.slice;
}

r5900::~r5900()
{
    if (r5900_slice == &regs.slice)
        r5900_slice = nullptr;
}

uint32_t r5900::debug_translate(uint32_t address) const
{
    uint32_t physical;
    auto& self = const_cast<r5900&>(*this);
    return r5900_translate(self, address, r5900_access::probe, &physical) ? physical : address;
}

void r5900_reset(r5900& c)
{
    r5900_registers& r = c.regs;
    r.pc = 0xBFC00000;
    uint32_t* cop0 = r.cop0;
    cop0[r5900_cop0::random] = 31;
    cop0[r5900_cop0::count] = 0x5000;
    cop0[r5900_cop0::cause] = 0x5C;
    cop0[r5900_cop0::context] = 0x7FFFF0;
    cop0[r5900_cop0::epc] = cop0[r5900_cop0::bad_vaddr] = cop0[r5900_cop0::error_epc] = 0xFFFFFFFF;
    cop0[r5900_cop0::config] = 0x6E463;
    cop0[r5900_cop0::prid] = 0x511;
    cop0[r5900_cop0::status] = 0x34000000;
    r.slice.ticks_used = 0;
    r.count_base = 0;
    r5900_reset_fpu(c);
    r5900_update_segment_map(c);
}

void r5900_update_segment_map(r5900& c)
{
    uint32_t status = c.regs.cop0[r5900_cop0::status];
    uint32_t ksu = (status & r5900_status::ksu_mask) >> r5900_status::ksu_shift;
    if (status & (r5900_status::exl | r5900_status::erl))
        ksu = 0;
    static constexpr uint32_t maps[4] = {r5900_segments::kernel, r5900_segments::supervisor, r5900_segments::user,
                                         r5900_segments::none};
    c.regs.segment_map = maps[ksu];
}

bool r5900_run(r5900& c, uint32_t cycles)
{
    r5900_registers& r = c.regs;
    r5900_check_interrupts(c);
    if (r.stop) {
        r.stop = 0;
        return false;
    }
    r.count_base = r.slice.ticks_used / 16;
    r.stop = 0;
    uint32_t saved_limit = cpu_begin_slice(c, r.slice, cycles);
    // Compiled code needs a code cache; without one, and while the debugger
    // watches accesses, the interpreter runs.
    if (c.exec_mode == 1 && c.cache && c.cache->compiler && !c.access_watches)
        r5900_run_compiled(c);
    else
        r5900_interpret(c);
    bool stopped = r.stop;
    if (stopped)
        r.pc -= 4;
    cpu_end_slice(c, r.slice, saved_limit);
    r.cop0[r5900_cop0::count] += r.slice.ticks_used / 16 - r.count_base;
    r.stop = 0;
    // Whatever the last instruction wrote to r0 is gone before the next one
    // runs; between slices it reads 0 in both execution modes.
    r.gpr[0] = {};
    return !stopped;
}

void r5900_run_compiled(r5900& c)
{
    r5900_registers& r = c.regs;
    code_cache& cache = *c.cache;
    constexpr int32_t one_instruction = 16;
    while (r.slice.ticks_left >= one_instruction && !r.stop) {
        // Code outside RAM and the BIOS, and a pc without translation (whose
        // fetch raises its exception), run in the interpreter.
        if (!compiled_code_may_run(cache, r.pc)) {
            r5900_step(c);
            continue;
        }
        // Compiled code reads r0 from the block: an interpreted instruction
        // may have written it.
        r.gpr[0] = {};
        cache.compiler->run_compiled(c);
        if (r.stop)
            break;
        if (!compiled_code_may_run(cache, r.pc))
            continue;
        // Compiled code stopped before a run that the ticks left did not
        // cover; the interpreter runs the instructions they still cover, so
        // the slice ends where it ends in the interpreter.
        r5900_interpret(c);
        break;
    }
}

void r5900_check_interrupts(r5900& c)
{
    r5900_registers& r = c.regs;
    uint32_t status = r.cop0[r5900_cop0::status];
    constexpr uint32_t enabled = r5900_status::eie | r5900_status::ie;
    if ((status & enabled) != enabled || (status & (r5900_status::exl | r5900_status::erl)))
        return;
    // IP0-IP6; the COP0 timer's IP7 is never taken.
    if (!(status & r.cop0[r5900_cop0::cause] & 0x7F00))
        return;
    if (r.slice.slice_ticks) {
        r.slice.ticks_deferred += uint32_t(r.slice.ticks_left) + 1;
        r.slice.ticks_left = 0;
        return;
    }
    uint32_t& cause = r.cop0[r5900_cop0::cause];
    cause &= 0xCFFFFF83;
    r.cop0[r5900_cop0::epc] = r.pc;
    cause &= ~r5900_cause::bd;
    r.cop0[r5900_cop0::status] |= r5900_status::exl;
    r.pc = r.delay_target = 0x80000200;
    r5900_update_segment_map(c);
}

void r5900_exception(r5900& c, uint32_t code, uint32_t coprocessor)
{
    r5900_registers& r = c.regs;
    uint32_t& status = r.cop0[r5900_cop0::status];
    uint32_t& cause = r.cop0[r5900_cop0::cause];
    bool tlb_miss = code == r5900_exc::tlb_load || code == r5900_exc::tlb_store;
    if (tlb_miss)
        std::printf("badvaddr=%08x [pc=%08x]\n", r.cop0[r5900_cop0::bad_vaddr], r.pc);
    cause = (cause & 0xCFFFFF83) | code << 2 | coprocessor << 28;
    bool exl = status & r5900_status::exl;
    if (!exl) {
        // EPC names the instruction that faulted, or its branch when it sat
        // in a delay slot, so the handler's ERET runs it again. During a
        // fetch pc is the fetched address; inside a handler it is already
        // past the instruction.
        uint32_t at = c.fetching ? r.pc : r.pc - 4;
        if (r.in_delay) {
            r.cop0[r5900_cop0::epc] = at - 4;
            cause |= r5900_cause::bd;
        } else {
            r.cop0[r5900_cop0::epc] = at;
            cause &= ~r5900_cause::bd;
        }
    }
    uint32_t vector = tlb_miss && !exl ? 0x80000000 : 0x80000180;
    status |= r5900_status::exl;
    r.pc = r.delay_target = vector;
    r5900_update_segment_map(c);
}

bool r5900_fetch(r5900& c, uint32_t address, uint32_t* word)
{
    uint32_t physical;
    c.fetching = true;
    bool ok = r5900_translate(c, address, 0, &physical);
    c.fetching = false;
    if (!ok)
        return false;
    const memory_window& w = c.window;
    uint32_t a = physical & w.addr_mask & ~3u;
    if (a < w.ram_limit) {
        *word = load32(w.ram + (a & w.ram_mask));
        return true;
    }
    uint8_t* p;
    uint32_t left;
    *word = cpu_host_pointer(c, a, &p, &left) && left >= 4 ? load32(p) : 0;
    return true;
}

void r5900_no_handler(r5900& c, uint32_t word)
{
    r5900_registers& r = c.regs;
    if (word != r5900_breakpoint_word)
        return;
    r.stop = 1;
    r.slice.ticks_deferred += uint32_t(r.slice.ticks_left) + 1;
    r.slice.ticks_left = 0;
    // In a delay slot, stop with pc on the branch, so that resuming runs the
    // branch and its slot again.
    if (r.in_delay)
        r.delay_target = r.pc - 4;
}

uint32_t r5900_random_index(r5900& c)
{
    uint32_t wired = c.regs.cop0[r5900_cop0::wired];
    if (wired >= 48)
        return 47;
    return wired + uint32_t(c.random() % (48 - wired));
}

namespace {

// Count as it stands in the middle of a slice.
uint32_t live_ticks(const r5900_registers& r) { return slice_ticks_consumed(r.slice) / 16; }

} // namespace

uint32_t r5900_read_cop0(r5900& c, uint32_t index)
{
    r5900_registers& r = c.regs;
    if (index == r5900_cop0::random)
        r.cop0[index] = r5900_random_index(c);
    if (index == r5900_cop0::count)
        return r.cop0[index] + live_ticks(r) - r.count_base;
    return r.cop0[index & 31];
}

void r5900_write_cop0(r5900& c, uint32_t index, uint32_t value)
{
    r5900_registers& r = c.regs;
    index &= 31;
    switch (index) {
    case r5900_cop0::count:
        r.count_base = live_ticks(r);
        r.cop0[index] = value;
        break;
    case r5900_cop0::compare:
        r.cop0[r5900_cop0::cause] &= ~r5900_cause::timer;
        r.cop0[index] = value;
        r.compare_flag = r.cop0[r5900_cop0::count] >= value;
        break;
    case r5900_cop0::status:
        r.cop0[index] = value;
        r5900_update_segment_map(c);
        break;
    default:
        r.cop0[index] = value;
        break;
    }
}

void r5900_eret(r5900& c)
{
    r5900_registers& r = c.regs;
    uint32_t& status = r.cop0[r5900_cop0::status];
    if (status & r5900_status::erl) {
        r.pc = r.cop0[r5900_cop0::error_epc];
        status &= ~r5900_status::erl;
    } else {
        r.pc = r.cop0[r5900_cop0::epc];
        status &= ~r5900_status::exl;
    }
    r5900_update_segment_map(c);
    r5900_check_interrupts(c);
}

namespace {

// EI and DI act in kernel mode, or anywhere once EDI allows them.
bool may_change_eie(const r5900& c)
{
    uint32_t status = c.regs.cop0[r5900_cop0::status];
    return (status & (r5900_status::edi | r5900_status::exl | r5900_status::erl)) ||
           !(status & r5900_status::ksu_mask);
}

} // namespace

void r5900_ei(r5900& c)
{
    if (may_change_eie(c))
        c.regs.cop0[r5900_cop0::status] |= r5900_status::eie;
    r5900_check_interrupts(c);
}

void r5900_di(r5900& c)
{
    if (may_change_eie(c))
        c.regs.cop0[r5900_cop0::status] &= ~r5900_status::eie;
}

namespace {

void clear_pointer_slots(r5900_registers& r)
{
    r.page_table_slot = 0;
    std::memset(r.fpr_pointers, 0, sizeof r.fpr_pointers);
    std::memset(r.reserved_pointers, 0, sizeof r.reserved_pointers);
}

} // namespace

void r5900_save_registers(const r5900& c, uint8_t* block)
{
    r5900_registers r = c.regs;
    clear_pointer_slots(r);
    std::memcpy(block, &r, sizeof r);
}

void r5900_load_registers(r5900& c, const uint8_t* block)
{
    r5900_registers& r = c.regs;
    std::memcpy(&r, block, sizeof r);
    clear_pointer_slots(r);
    r.slice = {};
    r.stop = 0;
    r.in_delay = 0;
    r.gpr[0] = {};
    // A foreign block cannot set FPU control bits the console keeps fixed.
    r5900_reset_fpu(c);
    r5900_rebuild_page_table(c);
    invalidate_code_range(c, 0, c.window.ram_limit);
}

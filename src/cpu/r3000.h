#pragma once

#include "core/event.h"
#include "cpu/compiled_area.h"
#include "cpu/cpu.h"

#include <cstddef>
#include <cstdint>

// The instruction word the debugger writes over a guarded instruction: a stop.
constexpr uint32_t breakpoint_trap = 0x4C444444;
// A word the R3000 executes without effect.
constexpr uint32_t printf_trap = 0x4C444445;

// The R3000's register block. A save state stores it raw, so its layout is a
// stored format: every field fixed-width, little-endian, 568 bytes. The
// delayed-load targets are byte offsets of a general register within this
// block; "none" is the offset of stage A's own value word, which is harmless
// to overwrite.
struct r3000_registers {
    slice_counters slice;  // ticks_used, slice_ticks, ticks_left, ticks_deferred
    uint32_t delay_target; // where the executing branch continues after its delay slot
    uint32_t pc;
    uint8_t stopped;       // set by the breakpoint trap
    uint8_t in_delay_slot; // set while a branch executes its delay slot
    uint8_t padding[2];
    uint32_t gpr[32];
    uint32_t reserved;
    uint32_t lo;
    uint32_t hi;
    uint32_t cop0[32];
    uint32_t gte_ctrl[32];
    uint32_t gte_data[32];
    uint32_t stage_a_target;
    uint32_t stage_a_value;
    uint32_t stage_b_target;
    uint32_t stage_b_value;
};

static_assert(sizeof(r3000_registers) == 568);
static_assert(offsetof(r3000_registers, slice) + offsetof(slice_counters, ticks_used) == 0);
static_assert(offsetof(r3000_registers, slice) + offsetof(slice_counters, slice_ticks) == 4);
static_assert(offsetof(r3000_registers, slice) + offsetof(slice_counters, ticks_left) == 8);
static_assert(offsetof(r3000_registers, slice) + offsetof(slice_counters, ticks_deferred) == 12);
static_assert(offsetof(r3000_registers, delay_target) == 16);
static_assert(offsetof(r3000_registers, pc) == 20);
static_assert(offsetof(r3000_registers, stopped) == 24);
static_assert(offsetof(r3000_registers, in_delay_slot) == 25);
static_assert(offsetof(r3000_registers, padding) == 26);
static_assert(offsetof(r3000_registers, gpr) == 28);
static_assert(offsetof(r3000_registers, reserved) == 156);
static_assert(offsetof(r3000_registers, lo) == 160);
static_assert(offsetof(r3000_registers, hi) == 164);
static_assert(offsetof(r3000_registers, cop0) == 168);
static_assert(offsetof(r3000_registers, cop0) + 12 * 4 == 216);
static_assert(offsetof(r3000_registers, gte_ctrl) == 296);
static_assert(offsetof(r3000_registers, gte_data) == 424);
static_assert(offsetof(r3000_registers, stage_a_target) == 552);
static_assert(offsetof(r3000_registers, stage_a_value) == 556);
static_assert(offsetof(r3000_registers, stage_b_target) == 560);
static_assert(offsetof(r3000_registers, stage_b_value) == 564);

// Delayed-load target of none, and of general register r.
constexpr uint32_t delayed_load_none = offsetof(r3000_registers, stage_a_value);
constexpr uint32_t delayed_load_gpr(uint32_t r) { return uint32_t(offsetof(r3000_registers, gpr)) + 4 * r; }

namespace cop0_reg {
constexpr int sr = 12, cause = 13, epc = 14, prid = 15;
}

namespace sr_bit {
constexpr uint32_t iec = 1u << 0;
constexpr uint32_t isc = 1u << 16; // isolate cache
constexpr uint32_t bev = 1u << 22; // boot exception vectors
} // namespace sr_bit

namespace cause_bit {
constexpr uint32_t interrupt = 1u << 10; // the interrupt controller's line
constexpr uint32_t bd = 1u << 31;        // exception in a branch delay slot
} // namespace cause_bit

// The R3000: the PS1's CPU and, in PS2 mode, the IOP.
class r3000 : public cpu {
public:
    static constexpr int registers_in_view = 116;

    explicit r3000(const memory_window& window);
    ~r3000() override;

    const char* name() const override { return "r3000"; }
    uint32_t get_pc() const override { return regs.pc; }
    void set_pc(uint32_t pc) override { regs.pc = pc; }
    int register_count() const override { return registers_in_view; }
    const char* register_name(int index) const override;
    uint32_t register_type(int) const override { return 0; }
    void get_register(int, double* out) const override { *out = 0.0; }
    void get_register(int, float* out) const override { *out = 0.0f; }
    void get_register(int, uint64_t* out) const override { *out = 0; }
    void get_register(int index, uint32_t* out) const override;
    void set_register(int, double) override {}
    void set_register(int, float) override {}
    void set_register(int, uint64_t) override {}
    void set_register(int index, uint32_t value) override;
    void* register_pointer(int index) override;
    uint32_t debug_translate(uint32_t address) const override { return address; }
    bool is_big_endian() const override { return false; }

    alignas(8) r3000_registers regs;
    compiled_area area{}; // behind the block, where compiled code expects it
    uint32_t isolation_sink[2] = {}; // where compiled stores land while the cache is isolated
};

extern cpu_info r3000_info;
extern const opcode_table r3000_tables[];

void r3000_reset(r3000& c);
// Installs a register block read from a save state (568 bytes). Whatever the
// bytes held: both delayed-load targets become none, r0 reads 0, the slice
// counters, stopped and in_delay_slot are clear (a state is taken between
// slices), the cache isolation follows SR, and all of RAM counts as written.
void r3000_restore_registers(r3000& c, const uint8_t* block);
// Runs one slice of `cycles`; false when the breakpoint trap stopped it.
bool r3000_run(r3000& c, uint32_t cycles);
// Takes an enabled pending interrupt: at once between slices, at the start of
// the next slice while one runs (the running slice ends now).
void r3000_check_interrupts(r3000& c);
void r3000_exception(r3000& c, uint32_t code, uint32_t coprocessor);
// Executes one instruction; false when fewer ticks are left than one costs
// and `force` is clear.
bool r3000_step(r3000& c, bool force);

// The interpreter's data accesses: misaligned reads answer 0, misaligned
// writes and every write while the cache is isolated are dropped.
uint32_t r3000_read8(r3000& c, uint32_t address);
uint32_t r3000_read16(r3000& c, uint32_t address);
uint32_t r3000_read32(r3000& c, uint32_t address);
void r3000_write8(r3000& c, uint32_t address, uint32_t value);
void r3000_write16(r3000& c, uint32_t address, uint32_t value);
void r3000_write32(r3000& c, uint32_t address, uint32_t value);

// Instructions without a handler: the breakpoint trap, the printf trap, and
// reserved words (a console message).
void r3000_unhandled(r3000& c, uint32_t word);
// Reading and writing COP0 as MFC0 and MTC0 do.
void r3000_write_cop0(r3000& c, uint32_t index, uint32_t value);
void r3000_rfe(r3000& c);

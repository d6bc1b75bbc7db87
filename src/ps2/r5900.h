#pragma once

#include "core/event.h"
#include "cpu/compiled_area.h"
#include "cpu/cpu.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

class vu;

// The instruction word the debugger writes over a guarded instruction: a stop.
constexpr uint32_t r5900_breakpoint_word = 0x4C444444;

// One TLB entry as TLBWI and TLBWR store it, unmasked.
struct r5900_tlb_entry {
    uint32_t page_mask;
    uint32_t entry_hi;  // VPN2 in bits 13-31, ASID in bits 0-7
    uint32_t entry_lo0; // G bit 0, V bit 1, D bit 2, PFN bits 6-25, scratchpad bit 31
    uint32_t entry_lo1;
};

// A 128-bit register, low doubleword first.
struct r5900_quad {
    uint64_t lo;
    uint64_t hi;
};

// An FPU register slot: the 32-bit value in the low four bytes.
struct r5900_fpr_slot {
    uint32_t value;
    uint32_t unused;
};

// The R5900's register block. A save state stores it raw, so its layout is a
// stored format: 2,144 bytes, little-endian. It begins with the slice counters
// and the pc at the places the R3000's block has them. The page-table and FPR
// pointer slots of the stored form stay zero: the host pointers live outside
// the block, where a loaded file cannot reach them.
struct r5900_registers {
    slice_counters slice;  // ticks_used, slice_ticks, ticks_left, ticks_deferred
    uint32_t delay_target; // where the executing branch continues after its delay slot
    uint32_t pc;
    uint8_t stop;          // set by the breakpoint word
    uint8_t in_delay;      // set while a delay-slot instruction executes
    uint8_t padding0[2];
    r5900_tlb_entry tlb[48];
    uint32_t segment_map;  // two bits per 512 MB segment for the current mode
    uint32_t page_table_slot;
    uint32_t padding1;
    r5900_quad gpr[32];
    r5900_quad lo;         // lo, lo1
    r5900_quad hi;         // hi, hi1
    uint32_t sa;           // shift amount as a byte count 0-15
    uint32_t cop0[32];
    uint32_t padding2;
    r5900_fpr_slot fpr[32];
    r5900_fpr_slot acc;
    uint32_t fcr[32];
    uint32_t fpr_pointers[32];
    uint32_t reserved_pointers[32];
    uint32_t count_base;   // consumed ticks / 16 when Count was last brought up to date
    uint8_t compare_flag;  // Count >= Compare when Compare was written
    uint8_t padding3[3];
};

static_assert(sizeof(r5900_registers) == 2144);
static_assert(offsetof(r5900_registers, slice) + offsetof(slice_counters, ticks_used) == 0x000);
static_assert(offsetof(r5900_registers, slice) + offsetof(slice_counters, slice_ticks) == 0x004);
static_assert(offsetof(r5900_registers, slice) + offsetof(slice_counters, ticks_left) == 0x008);
static_assert(offsetof(r5900_registers, slice) + offsetof(slice_counters, ticks_deferred) == 0x00C);
static_assert(offsetof(r5900_registers, delay_target) == 0x010);
static_assert(offsetof(r5900_registers, pc) == 0x014);
static_assert(offsetof(r5900_registers, stop) == 0x018);
static_assert(offsetof(r5900_registers, in_delay) == 0x019);
static_assert(offsetof(r5900_registers, tlb) == 0x01C);
static_assert(sizeof(r5900_tlb_entry) == 16);
static_assert(offsetof(r5900_registers, segment_map) == 0x31C);
static_assert(offsetof(r5900_registers, page_table_slot) == 0x320);
static_assert(offsetof(r5900_registers, gpr) == 0x328);
static_assert(offsetof(r5900_registers, lo) == 0x528);
static_assert(offsetof(r5900_registers, hi) == 0x538);
static_assert(offsetof(r5900_registers, sa) == 0x548);
static_assert(offsetof(r5900_registers, cop0) == 0x54C);
static_assert(offsetof(r5900_registers, fpr) == 0x5D0);
static_assert(offsetof(r5900_registers, acc) == 0x6D0);
static_assert(offsetof(r5900_registers, fcr) == 0x6D8);
static_assert(offsetof(r5900_registers, fpr_pointers) == 0x758);
static_assert(offsetof(r5900_registers, reserved_pointers) == 0x7D8);
static_assert(offsetof(r5900_registers, count_base) == 0x858);
static_assert(offsetof(r5900_registers, compare_flag) == 0x85C);

namespace r5900_cop0 {
constexpr int index = 0, random = 1, entry_lo0 = 2, entry_lo1 = 3, context = 4, page_mask = 5, wired = 6,
              bad_vaddr = 8, count = 9, entry_hi = 10, compare = 11, status = 12, cause = 13, epc = 14,
              prid = 15, config = 16, error_epc = 30;
}

namespace r5900_status {
constexpr uint32_t ie = 1u << 0;
constexpr uint32_t exl = 1u << 1;
constexpr uint32_t erl = 1u << 2;
constexpr uint32_t ksu_shift = 3;
constexpr uint32_t ksu_mask = 3u << 3;
constexpr uint32_t eie = 1u << 16;
constexpr uint32_t edi = 1u << 17;
} // namespace r5900_status

namespace r5900_cause {
constexpr uint32_t int0 = 1u << 10; // the EE interrupt controller
constexpr uint32_t int1 = 1u << 11; // the EE DMA controller
constexpr uint32_t timer = 1u << 15;
constexpr uint32_t bd = 1u << 31;
} // namespace r5900_cause

// Exception codes the R5900 raises.
namespace r5900_exc {
constexpr uint32_t interrupt = 0, tlb_load = 2, tlb_store = 3, address_load = 4, address_store = 5, syscall = 8,
                   breakpoint = 9, trap = 13;
}

// Access map values of the segments by mode: two bits per 512 MB segment,
// 0 direct, 1 through the TLB, 3 address error.
namespace r5900_segments {
constexpr uint32_t kernel = 0x5055, supervisor = 0xDF55, user = 0xFF55, none = 0xFFFFFFFF;
}

// Flags of a translation: a store, and a probe that raises nothing.
namespace r5900_access {
constexpr uint32_t store = 1, probe = 2;
}

// The page table that mirrors the TLB for compiled code: one host word per
// 4 KB virtual page. The low two bits are the entry's tag: 0 the host address
// of the page, 1 a page record {physical base, region}, 2 a record {physical
// base, every region over the page, null}, 3 not mapped.
namespace page_tag {
constexpr uintptr_t direct = 0, record = 1, record_list = 2, unmapped = 3;
}
constexpr uint32_t page_table_entries = 1u << 20;

// A processor whose address translation is mirrored in a page table, with
// the pool of page records the table points into. The pool is emptied
// whenever the table is rebuilt, so it never grows past its bound.
class tlb_cpu : public cpu {
public:
    static constexpr size_t pool_words = 4 * 1024 * 1024 / sizeof(uintptr_t);

    tlb_cpu(const memory_window& window, cpu_info& info);

    // Room for `words` record words at the cursor, or null when the pool is full.
    uintptr_t* take_record(size_t words);
    void clear_records() { pool_cursor = 0; }

    std::unique_ptr<uintptr_t[]> page_table;

private:
    std::unique_ptr<uintptr_t[]> pool;
    size_t pool_cursor = 0;
};

// One row of the debugger's register table: its type (1 a 64-bit integer,
// 0 a 32-bit integer, 0x40000000 a 32-bit float) and its name.
struct r5900_register_info {
    uint32_t type;
    const char* name;
};
constexpr int r5900_register_count = 361;
const r5900_register_info* r5900_register_table();

// The Emotion Engine's processor core.
class r5900 : public tlb_cpu {
public:
    explicit r5900(const memory_window& window, vu* vu0 = nullptr);
    ~r5900() override;

    const char* name() const override { return "r5900"; }
    uint32_t get_pc() const override { return regs.pc; }
    void set_pc(uint32_t pc) override { regs.pc = pc; }
    // The debugger's view: the rows of r5900_register_table.
    int register_count() const override { return r5900_register_count; }
    const char* register_name(int index) const override;
    uint32_t register_type(int index) const override;
    void get_register(int index, double* out) const override;
    void get_register(int index, float* out) const override;
    void get_register(int index, uint64_t* out) const override;
    void get_register(int index, uint32_t* out) const override;
    void set_register(int index, double value) override;
    void set_register(int index, float value) override;
    void set_register(int index, uint64_t value) override;
    void set_register(int index, uint32_t value) override;
    void* register_pointer(int index) override;
    uint32_t debug_translate(uint32_t address) const override;
    bool is_big_endian() const override { return false; }

    vu* vu0;
    r5900_registers regs;
    compiled_area area{}; // compiled code's own fields, directly behind the block
    bool fetching = false;  // an exception now belongs to the fetch at pc
    std::minstd_rand random;
};

extern cpu_info r5900_cpu_info;
extern const opcode_table r5900_opcode_tables[];

void r5900_reset(r5900& c);
// Runs one slice of `cycles`; false when the breakpoint word stopped it.
bool r5900_run(r5900& c, uint32_t cycles);
// Takes an enabled pending interrupt: at once between slices, at the start of
// the next slice while one runs (the running slice ends now).
void r5900_check_interrupts(r5900& c);
void r5900_exception(r5900& c, uint32_t code, uint32_t coprocessor = 0);
// The instruction word at a virtual address; false when the fetch raised an
// exception (execution goes on at its vector).
bool r5900_fetch(r5900& c, uint32_t address, uint32_t* word);
// Executes the delay slot at pc, then continues at `target`.
void r5900_delay_slot(r5900& c, uint32_t target);
// The handler of words without one: the breakpoint word stops, others do nothing.
void r5900_no_handler(r5900& c, uint32_t word);
// Static target of a branch or jump word at `address`: 0 none, 1 a call, 2 a
// branch or jump.
int r5900_branch_target(const r5900& c, uint32_t address, uint32_t word, uint32_t* target);

// One line of assembler text for the word at `address`, expanded from its
// entry's template; the text lives in a static buffer overwritten by every
// call, and is copied to `out` (1024 bytes) when one is given.
const char* r5900_disassemble(const char* text, uint32_t word, const r5900& c, uint32_t address,
                              char* out = nullptr);

// Status changed: the segment map of the new mode.
void r5900_update_segment_map(r5900& c);
uint32_t r5900_read_cop0(r5900& c, uint32_t index);
void r5900_write_cop0(r5900& c, uint32_t index, uint32_t value);
void r5900_eret(r5900& c);
void r5900_ei(r5900& c);
void r5900_di(r5900& c);
// Random's value: Wired up to 47; 47 when Wired is 48 or more.
uint32_t r5900_random_index(r5900& c);

// The stored form of the register block (the pointer slots zero), and loading
// one: the slice state is cleared (a state is taken between slices), r0 reads
// 0 and the page table is rebuilt from the loaded TLB.
void r5900_save_registers(const r5900& c, uint8_t* block);
void r5900_load_registers(r5900& c, const uint8_t* block);
void r5900_rebuild_page_table(r5900& c);

// The FPU's control registers as CFC1 and CTC1 see them; the reset puts
// FCR0 and FCR31 at their fixed values.
uint32_t r5900_read_fcr(const r5900& c, uint32_t index);
void r5900_write_fcr(r5900& c, uint32_t index, uint32_t value);
void r5900_reset_fpu(r5900& c);

// VU0's registers as CFC2 and CTC2 see them: integer registers 16 bits wide,
// the control registers with the bits a program can write.
uint32_t r5900_read_vu0_control(const r5900& c, uint32_t index);
void r5900_write_vu0_control(r5900& c, uint32_t index, uint32_t value);

// Address translation (flags of r5900_access); false with the exception
// raised, or without it for a probe.
bool r5900_translate(r5900& c, uint32_t address, uint32_t flags, uint32_t* physical);
bool r5900_tlb_lookup(r5900& c, uint32_t address, uint32_t* physical, uint32_t flags);
// Writes (map) or clears the page-table entries of one TLB entry.
void tlb_map_entry(r5900& c, const r5900_tlb_entry& entry, bool map);
void r5900_tlbr(r5900& c);
void r5900_tlbwi(r5900& c);
void r5900_tlbwr(r5900& c);
void r5900_tlbp(r5900& c);

// The interpreter's data accesses over virtual addresses: a failed
// translation or a misaligned address reads 0 and drops the write.
uint32_t r5900_read8(r5900& c, uint32_t address);
uint32_t r5900_read16(r5900& c, uint32_t address);
uint32_t r5900_read32(r5900& c, uint32_t address);
uint64_t r5900_read64(r5900& c, uint32_t address);
void r5900_write8(r5900& c, uint32_t address, uint32_t value);
void r5900_write16(r5900& c, uint32_t address, uint32_t value);
void r5900_write32(r5900& c, uint32_t address, uint32_t value);
void r5900_write64(r5900& c, uint32_t address, uint64_t value);

// Where an access of compiled code goes: a host address, or else a physical
// address and its region. A failed translation answers a zeroed 8-byte sink.
struct r5900_fast_target {
    uint8_t* host;
    uint32_t physical;
    const memory_region* region;
};
r5900_fast_target r5900_translate_fast(r5900& c, uint32_t address);

// The memory routines of compiled code (the compiled_* slots of
// r5900_cpu_info). They raise nothing: a failed translation or a misaligned
// address reads 0 and drops the write; RAM stores are reported to the code
// cache.
uint32_t r5900_stub_read8(cpu* c, uint32_t address);
uint32_t r5900_stub_read16(cpu* c, uint32_t address);
uint32_t r5900_stub_read32(cpu* c, uint32_t address);
uint64_t r5900_stub_read64(cpu* c, uint32_t address);
void r5900_stub_write8(cpu* c, uint32_t address, uint32_t value);
void r5900_stub_write16(cpu* c, uint32_t address, uint32_t value);
void r5900_stub_write32(cpu* c, uint32_t address, uint32_t value);
void r5900_stub_write64(cpu* c, uint32_t address, uint64_t value);

// Interprets until fewer ticks are left than one instruction costs.
void r5900_interpret(r5900& c);
// Interprets one instruction, charging its ticks.
void r5900_step(r5900& c);
// Runs the slice in compiled code, interpreting what compiled code cannot
// run (code outside RAM and the BIOS), until its ticks are spent or the
// processor stopped.
void r5900_run_compiled(r5900& c);

#pragma once

#include "cpu/cpu.h"
#include "ps2/vu/vu_host.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The word the debugger writes over a guarded pair's lower instruction.
constexpr uint32_t vu_breakpoint_word = 0x4C444444;

// Numbers of the integer and control slots (the COP2 control registers).
namespace vu_slot {
constexpr int status = 16;
constexpr int mac = 17;
constexpr int clip = 18;
constexpr int r = 20;
constexpr int i = 21;
constexpr int q = 22;
constexpr int tpc = 26;
constexpr int cmsar0 = 27;
constexpr int fbrst = 28;
constexpr int vpu_stat = 29;
constexpr int cmsar1 = 31;
} // namespace vu_slot

// Status bits: the current flags and their sticky copies six bits higher.
namespace vu_status {
constexpr uint32_t z = 0x01;
constexpr uint32_t s = 0x02;
constexpr uint32_t u = 0x04;
constexpr uint32_t o = 0x08;
constexpr uint32_t i = 0x10;
constexpr uint32_t d = 0x20;
} // namespace vu_status

// A unit's register block. A save state stores it raw, so its layout is a
// stored format: 688 bytes, little-endian. Floats are kept as their bit
// patterns; the arithmetic converts them where it computes.
struct vu_registers {
    uint32_t vf[32][4];    // x, y, z, w
    uint32_t acc[4];
    uint32_t p;
    uint32_t ctrl[32];     // VI0-VI15 (low 16 bits), then the control slots
    uint32_t ticks_used;
    uint32_t budget;
    int32_t ticks_left;
    uint32_t ticks_set_aside;
    uint32_t pc;
    uint32_t branch_target;
    uint8_t branch_pending;
    uint8_t breakpoint_stop;
    uint8_t reserved[2];
};

static_assert(sizeof(vu_registers) == 688);
static_assert(offsetof(vu_registers, acc) == 512);
static_assert(offsetof(vu_registers, p) == 528);
static_assert(offsetof(vu_registers, ctrl) == 532);
static_assert(offsetof(vu_registers, ticks_used) == 660);
static_assert(offsetof(vu_registers, pc) == 676);
static_assert(offsetof(vu_registers, branch_pending) == 684);

// A vector unit: instruction pairs from its micro memory, working on its data
// memory. Only interpreted. VU0 holds VU1's VPU-STAT and FBRST bits too.
class vu : public cpu {
public:
    // `block` holds micro memory in its first half and data memory in the
    // second; it belongs to the machine. VU1 is given VU0 as `vu0`.
    vu(uint8_t* block, uint32_t size, const char* unit_name, vu_host* host, vu* vu0 = nullptr);

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t address, uint64_t value) override;

    const char* name() const override { return unit_name.c_str(); }
    uint32_t get_pc() const override { return regs.pc; }
    void set_pc(uint32_t pc) override { regs.pc = pc; }
    int register_count() const override { return 67; }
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
    uint32_t debug_translate(uint32_t address) const override { return address; }
    bool is_big_endian() const override { return false; }

    uint8_t* micro() { return block; }
    uint8_t* data() { return block + size / 2; }
    uint32_t half_mask() const { return (size >> 1) - 1; }

    // Bit patterns of the data memory word `component` of quadword `number`.
    uint32_t* data_word(uint32_t number, int component)
    {
        return reinterpret_cast<uint32_t*>(data() + ((number * 16) & half_mask()) + component * 4);
    }

    vu_registers regs{};
    // The "ebit @" and "stopped @" lines of every microprogram on stdout.
    bool print_messages = true;
    vu_host* host;
    vu* vu0_link;
    uint8_t* block;
    uint32_t size;

private:
    std::string unit_name;
};

// Runs for a budget of cycles; false when a breakpoint word stopped it.
bool vu_run(vu& unit, uint32_t cycles);
// Executes one pair (and the delay slot of a branch in it); false when the
// unit cannot or must not go on.
bool vu_step(vu& unit, bool force);
void vu_start(vu& unit, uint32_t address);
void vu_continue(vu& unit);
uint32_t vu_get_status(const vu& unit);
void vu_set_status(vu& unit, uint32_t bits);
inline bool vu_is_running(const vu& unit) { return vu_get_status(unit) & 1; }
// One COP2 macro instruction on VU0.
void vu_execute(vu& unit, uint32_t word);

// VF0 and VI0 read as constants: (0, 0, 0, 1.0) and 0. Every instruction
// ends by restoring them, which drops what it wrote there.
inline void vu_restore_constants(vu_registers& r)
{
    r.vf[0][0] = r.vf[0][1] = r.vf[0][2] = 0;
    r.vf[0][3] = 0x3F800000;
    r.ctrl[0] = 0;
}

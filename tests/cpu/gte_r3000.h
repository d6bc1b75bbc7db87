#pragma once

// A bare R3000 over 2 MB of RAM for running GTE transfers and commands as
// instructions: the test writes instruction words at address 0, ends them
// with the breakpoint trap and runs the interpreter until it stops there.

#include "cpu/r3000.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mips {
constexpr uint32_t r0 = 0;
inline uint32_t lw(uint32_t rt, uint32_t offset, uint32_t base = 0) {
  return 0x8C000000u | (base << 21) | (rt << 16) | (offset & 0xFFFFu);
}
inline uint32_t sw(uint32_t rt, uint32_t offset, uint32_t base = 0) {
  return 0xAC000000u | (base << 21) | (rt << 16) | (offset & 0xFFFFu);
}
inline uint32_t lwc2(uint32_t rt, uint32_t offset, uint32_t base = 0) {
  return 0xC8000000u | (base << 21) | (rt << 16) | (offset & 0xFFFFu);
}
inline uint32_t swc2(uint32_t rt, uint32_t offset, uint32_t base = 0) {
  return 0xE8000000u | (base << 21) | (rt << 16) | (offset & 0xFFFFu);
}
inline uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (rt << 16) | (rd << 11); }
inline uint32_t cfc2(uint32_t rt, uint32_t rd) { return 0x48400000u | (rt << 16) | (rd << 11); }
inline uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000u | (rt << 16) | (rd << 11); }
inline uint32_t ctc2(uint32_t rt, uint32_t rd) { return 0x48C00000u | (rt << 16) | (rd << 11); }
constexpr uint32_t nop = 0;
}  // namespace mips

class gte_r3000 {
 public:
  static constexpr uint32_t ram_size = 0x200000;

  gte_r3000() : ram_(ram_size), cpu_(window()) {
    cpu_.set_exec_mode(0);
    r3000_reset(cpu_);
  }

  uint32_t read(uint32_t address) const {
    uint32_t v;
    std::memcpy(&v, &ram_[address], 4);
    return v;
  }
  void write(uint32_t address, uint32_t value) { std::memcpy(&ram_[address], &value, 4); }

  // Places the program at address 0, followed by the breakpoint trap, and runs
  // it; false when the program did not reach the trap.
  bool run(const std::vector<uint32_t>& program) {
    for (size_t i = 0; i < program.size(); ++i) write(static_cast<uint32_t>(4 * i), program[i]);
    write(static_cast<uint32_t>(4 * program.size()), breakpoint_trap);
    cpu_.regs.pc = 0;
    uint32_t cycles = static_cast<uint32_t>(program.size()) * 2 + 64;
    return !r3000_run(cpu_, cycles) && cpu_.regs.pc == 4 * program.size();
  }

  r3000& processor() { return cpu_; }

 private:
  memory_window window() {
    memory_window w{};
    w.ram = ram_.data();
    w.ram_limit = ram_size;
    w.ram_mask = ram_size - 1;
    w.addr_mask = 0x1FFFFFFFu;
    w.write_mask = w.addr_mask;
    w.write_ram = w.ram;
    return w;
  }

  std::vector<uint8_t> ram_;
  r3000 cpu_;
};

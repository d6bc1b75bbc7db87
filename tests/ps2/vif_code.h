/*
 * Packs VIF command words as constant expressions, so that a test can list codes and their data in
 * one stream. The helpers leave it to the caller to append the data words a code takes, such as
 * four after strow.
 */
#pragma once

// VIFcodes for tests.

#include <cstdint>

namespace vif_code {
constexpr uint32_t make(uint32_t cmd, uint32_t num = 0, uint32_t imm = 0) { return cmd << 24 | (num & 0xFF) << 16 | (imm & 0xFFFF); }
constexpr uint32_t nop = 0;
constexpr uint32_t stcycl(uint32_t cl, uint32_t wl) { return make(0x01, 0, wl << 8 | cl); }
constexpr uint32_t offset(uint32_t v) { return make(0x02, 0, v); }
constexpr uint32_t base(uint32_t v) { return make(0x03, 0, v); }
constexpr uint32_t itop(uint32_t v) { return make(0x04, 0, v); }
constexpr uint32_t stmod(uint32_t v) { return make(0x05, 0, v); }
constexpr uint32_t mskpath3 = make(0x06);
constexpr uint32_t mark(uint32_t v) { return make(0x07, 0, v); }
constexpr uint32_t flush = make(0x11);
constexpr uint32_t mscal(uint32_t address) { return make(0x14, 0, address / 8); }
constexpr uint32_t mscnt = make(0x17);
constexpr uint32_t stmask = make(0x20);
constexpr uint32_t strow = make(0x30);
constexpr uint32_t stcol = make(0x31);
// NUM keeps 8 bits, so 256 instructions encode as 0. The byte address is stored in units of 8:
// 0x100 becomes 0x20.
constexpr uint32_t mpg(uint32_t num, uint32_t address) { return make(0x4A, num, address / 8); }
constexpr uint32_t direct(uint32_t quadwords) { return make(0x50, 0, quadwords); }
// UNPACK of format vn/vl (S-32 is 0/0, V4-5 3/3) of `num` vectors at quadword `addr`.
constexpr uint32_t unpack(uint32_t vn, uint32_t vl, uint32_t num, uint32_t addr, bool usn = false, bool masked = false,
                          bool flg = false)
{
    // V4-32 gives 0x60 | 3 << 2 | 0 = 0x6C. An addr of 0x4000 or more would run into the usn and
    // flg bits.
    return make(0x60 | (masked ? 0x10 : 0) | vn << 2 | vl, num, addr | (usn ? 0x4000 : 0) | (flg ? 0x8000 : 0));
}
} // namespace vif_code

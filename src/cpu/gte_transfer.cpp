// The GTE's register transfers: what MTC2/LWC2, MFC2/SWC2, CTC2 and CFC2 see.
// Several registers are narrower than 32 bits on the console; a write keeps the
// whole word where no command depends on the rest, and the read rule answers
// the register as the hardware holds it.

#include "cpu/gte.h"

#include <bit>

namespace {

uint32_t sign_extend16(uint32_t value)
{
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value & 0xFFFFu)));
}

// ORGB (also what IRGB reads as): IR1-IR3 scaled back to 5 bits each, a
// negative IR giving 0 and a large one 0x1F.
uint32_t orgb_from_ir(const uint32_t* gte_data)
{
    uint32_t result = 0;
    for (unsigned n = 0; n < 3; ++n) {
        int32_t field = static_cast<int16_t>(gte_data[gte_ir1 + n] & 0xFFFFu) >> 7;
        if (field < 0) field = 0;
        if (field > 0x1F) field = 0x1F;
        result |= static_cast<uint32_t>(field) << (5 * n);
    }
    return result;
}

// The number of leading bits equal to bit 31, 1 to 32.
uint32_t leading_bit_count(uint32_t value)
{
    return static_cast<uint32_t>(std::countl_zero((value & 0x80000000u) ? ~value : value));
}

} // namespace

uint32_t gte_read_data(uint32_t* gte_data, const uint32_t*, unsigned index)
{
    index &= 31;
    switch (index) {
    case gte_vz0:
    case gte_vz1:
    case gte_vz2:
    case gte_ir0:
    case gte_ir1:
    case gte_ir2:
    case gte_ir3:
        return sign_extend16(gte_data[index]);
    case gte_otz:
    case gte_sz0:
    case gte_sz1:
    case gte_sz2:
    case gte_sz3:
        return gte_data[index] & 0xFFFFu;
    case gte_sxyp:
        return gte_data[gte_sxy2];
    case gte_irgb:
    case gte_orgb:
        gte_data[gte_orgb] = orgb_from_ir(gte_data);
        return gte_data[gte_orgb];
    case gte_lzcr:
        gte_data[gte_lzcr] = leading_bit_count(gte_data[gte_lzcs]);
        return gte_data[gte_lzcr];
    default:
        return gte_data[index];
    }
}

void gte_write_data(uint32_t* gte_data, uint32_t*, unsigned index, uint32_t value)
{
    index &= 31;
    switch (index) {
    case gte_ir0:
    case gte_ir1:
    case gte_ir2:
    case gte_ir3:
        gte_data[index] = sign_extend16(value);
        break;
    case gte_sz0:
    case gte_sz1:
    case gte_sz2:
    case gte_sz3:
        gte_data[index] = value & 0xFFFFu;
        break;
    case gte_sxyp:
        gte_data[gte_sxy0] = gte_data[gte_sxy1];
        gte_data[gte_sxy1] = gte_data[gte_sxy2];
        gte_data[gte_sxy2] = value;
        gte_data[gte_sxyp] = value;
        break;
    case gte_irgb:
        // Each 5-bit field becomes an IR in 1.3.12 units: field x 0x80.
        gte_data[gte_irgb] = value;
        gte_data[gte_ir1] = (value & 0x1Fu) << 7;
        gte_data[gte_ir2] = ((value >> 5) & 0x1Fu) << 7;
        gte_data[gte_ir3] = ((value >> 10) & 0x1Fu) << 7;
        break;
    default:
        // ORGB and LZCR keep the word; their reads recompute them.
        gte_data[index] = value;
        break;
    }
}

uint32_t gte_read_ctrl(const uint32_t* gte_ctrl, unsigned index)
{
    index &= 31;
    switch (index) {
    case gte_r33:
    case gte_l33:
    case gte_lb3:
    case gte_h:
    case gte_dqa:
    case gte_zsf3:
    case gte_zsf4:
        // 16-bit registers: they read sign-extended, H included (the divider
        // still takes H unsigned).
        return sign_extend16(gte_ctrl[index]);
    case gte_flag: {
        uint32_t flag = gte_ctrl[gte_flag] & 0x7FFFF000u;
        if (flag & gte_flag_error_bits) flag |= 0x80000000u;
        return flag;
    }
    default:
        return gte_ctrl[index];
    }
}

void gte_write_ctrl(uint32_t* gte_ctrl, unsigned index, uint32_t value)
{
    index &= 31;
    if (index == gte_flag) {
        // Bits 0-11 do not exist and bit 31 follows the others.
        value &= 0x7FFFF000u;
        if (value & gte_flag_error_bits) value |= 0x80000000u;
    }
    gte_ctrl[index] = value;
}

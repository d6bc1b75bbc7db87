#pragma once

#include <cstdint>

// The GTE, the R3000's coprocessor 2. Its 32 data and 32 control registers live
// in the R3000 register block (gte_data, gte_ctrl); the COP2 instructions of the
// interpreter and compiled code reach them only through these entry points.

// MFC2 and SWC2: data register `index` by its read rule (ORGB and LZCR are
// recomputed first, SXYP reads SXY2, ...).
uint32_t gte_read_data(uint32_t* gte_data, const uint32_t* gte_ctrl, unsigned index);

// MTC2 and LWC2: data register `index` by its write rule (sign or zero extension,
// the SXY FIFO, IRGB unpacking, ...).
void gte_write_data(uint32_t* gte_data, uint32_t* gte_ctrl, unsigned index, uint32_t value);

// CFC2 and CTC2: control register `index`.
uint32_t gte_read_ctrl(const uint32_t* gte_ctrl, unsigned index);
void gte_write_ctrl(uint32_t* gte_ctrl, unsigned index, uint32_t value);

// A COP2 command word (bit 25 set): runs the command it encodes.
void gte_command(uint32_t* gte_data, uint32_t* gte_ctrl, uint32_t instruction);

// Register numbers, as the transfers and the debugger name them.
enum gte_data_index : unsigned {
    gte_vxy0 = 0,
    gte_vz0,
    gte_vxy1,
    gte_vz1,
    gte_vxy2,
    gte_vz2,
    gte_rgb,
    gte_otz,
    gte_ir0,
    gte_ir1,
    gte_ir2,
    gte_ir3,
    gte_sxy0,
    gte_sxy1,
    gte_sxy2,
    gte_sxyp,
    gte_sz0,
    gte_sz1,
    gte_sz2,
    gte_sz3,
    gte_rgb0,
    gte_rgb1,
    gte_rgb2,
    gte_res1,
    gte_mac0,
    gte_mac1,
    gte_mac2,
    gte_mac3,
    gte_irgb,
    gte_orgb,
    gte_lzcs,
    gte_lzcr,
};

enum gte_ctrl_index : unsigned {
    gte_r11r12 = 0,
    gte_r13r21,
    gte_r22r23,
    gte_r31r32,
    gte_r33,
    gte_trx,
    gte_try,
    gte_trz,
    gte_l11l12,
    gte_l13l21,
    gte_l22l23,
    gte_l31l32,
    gte_l33,
    gte_rbk,
    gte_gbk,
    gte_bbk,
    gte_lr1lr2,
    gte_lr3lg1,
    gte_lg2lg3,
    gte_lb1lb2,
    gte_lb3,
    gte_rfc,
    gte_gfc,
    gte_bfc,
    gte_ofx,
    gte_ofy,
    gte_h,
    gte_dqa,
    gte_dqb,
    gte_zsf3,
    gte_zsf4,
    gte_flag,
};

// FLAG bit 31, the error summary: the OR of bits 30-23 (MAC1-3 overflow, IR1 and
// IR2 clamped) and 18-13 (SZ3/OTZ, divide, MAC0, SX2/SY2). The IR3 clamp (22),
// the colour clamps (21-19) and the IR0 clamp (12) leave it clear.
inline constexpr uint32_t gte_flag_error_bits = 0x7F87E000u;

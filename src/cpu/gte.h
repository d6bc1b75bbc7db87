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

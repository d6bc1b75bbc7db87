#pragma once

#include <cstdint>

// The area behind a processor's stored register block that only compiled
// code uses; never saved.
struct compiled_area {
    uint64_t saved_rsp;    // rsp inside compiled code (the return address into the entry stub on top)
    uint32_t addr_mask;    // the processor's address mask
    uint32_t branch_value; // a branch's operand, kept across its delay slot
    uint32_t next_pc;      // the masked pc a dispatch continues at
    uint32_t reserved;
    uint64_t code_pages;   // the code cache's page records: RAM stores into pages with code take the slow path
};

#pragma once

#include "debug/debug_target.h"

class r3000;

// The R3000 as the debugger sees it. One static object for the program; the
// program points it at its processor once the machine exists.
class r3000_target : public debug_target {
public:
    void detach() override;
    ::cpu* cpu() override;
    const char* name() const override { return "r3000"; }
    bool resume() override;
    bool break_execution() override;
    bool is_held() override;
    void reset() override;
    void focus_changed(bool lost) override;
    void disassemble(uint32_t address, const uint32_t* words, char* out) override;
    bool host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left) override;
    int branch_target(uint32_t word, uint32_t address, uint32_t* target) override;
    const memory_window& memory_descriptor() override;
    memory_region* find_region(uint32_t address) override;
    uint32_t continuation_pc() override;
    int breakpoint_kind_count() override { return 1; }
    const char* breakpoint_kind_name(int index) override { return index == 0 ? "DMA" : ""; }
    bool new_breakpoint(QWidget* owner, debugger& d, int kind) override;
    bool edit_breakpoint(QWidget* owner, debugger& d, breakpoint& b) override;
    bool call_function(const char* name, int count, const uint32_t* args, uint32_t* result) override;
    int call_stack(uint32_t* out, int capacity) override;

    r3000* processor = nullptr;
};

extern r3000_target the_r3000_target;
// The R3000's debugger, made on first use; null until then and after it is
// gone.
extern debugger* r3000_debugger;
debugger* open_r3000_debugger();

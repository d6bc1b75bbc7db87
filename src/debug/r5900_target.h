#pragma once

#include "debug/debug_target.h"

class r5900;

// The R5900 (the EE) as the debugger sees it. One static object; the program
// points it at its processor once the PS2 machine exists.
class r5900_target : public debug_target {
public:
    void detach() override;
    ::cpu* cpu() override;
    const char* name() const override { return "r5900"; }
    bool resume() override;
    bool break_execution() override;
    bool is_held() override;
    // Resets the R3000, as the R3000's own Reset does.
    void reset() override;
    void focus_changed(bool lost) override;
    void disassemble(uint32_t address, const uint32_t* words, char* out) override;
    bool host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left) override;
    int branch_target(uint32_t word, uint32_t address, uint32_t* target) override;
    const memory_window& memory_descriptor() override;
    memory_region* find_region(uint32_t address) override;
    // Keeps the VU0 debugger current while the EE drives VU0.
    void refresh() override;
    int call_stack(uint32_t* out, int capacity) override;

    r5900* processor = nullptr;
};

extern r5900_target the_r5900_target;
extern debugger* r5900_debugger;
// The R5900's debugger, made with its frame on first use.
debugger* open_r5900_debugger();

// Run-control words shared by the PS2 targets: a processor index's run state
// set to `state`, with the break flag raised when asked; false while the
// emulation does not run.
bool set_run_state(int processor, int state, bool raise_break);

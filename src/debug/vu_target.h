#pragma once

#include "debug/debug_target.h"

class vu;
class QAction;

// The "Break on run" item of a VU debugger's "VU" menu.
constexpr int command_break_on_run = 40036;

// VU0 or VU1 as the debugger sees it: pairs of instructions from micro
// memory, its data memory, and the "VU" menu whose "Break on run" makes the
// unit's VIF hold it at every microprogram start.
class vu_target : public debug_target {
public:
    explicit constexpr vu_target(uint32_t unit_index) : unit_index(unit_index) {}

    void attach(debugger& d) override;
    void detach() override;
    ::cpu* cpu() override;
    const char* name() const override;
    bool resume() override;
    bool break_execution() override;
    bool is_held() override;
    // Resets the R3000, as the R3000's own Reset does.
    void reset() override;
    void focus_changed(bool lost) override;
    void disassemble(uint32_t address, const uint32_t* words, char* out) override;
    int disasm_width() override { return 400; }
    bool host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left) override;
    int branch_target(uint32_t word, uint32_t address, uint32_t* target) override;
    const memory_window& memory_descriptor() override;
    int instruction_words() override { return 2; }
    bool command(int id) override;

    const uint32_t unit_index;
    vu* unit = nullptr;
    QAction* break_on_run_item = nullptr;
};

extern vu_target the_vu_targets[2];
extern debugger* vu_debuggers[2];
// The debugger of VU0 or VU1, made with its frame on first use; null for
// another unit.
debugger* open_vu_debugger(uint32_t unit);

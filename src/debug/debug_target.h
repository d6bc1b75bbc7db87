#pragma once

#include <cstdint>

class cpu;
class QWidget;
struct memory_window;
struct memory_region;
struct debugger;
class breakpoint;

// The run-control words of the emulation that the targets drive and the run
// loops poll: run_state per processor (0 held, 1 one slice, 2 run), the one
// break flag of all processors, and whether the emulation runs at all. The
// program points them at its own words at start.
struct run_control {
    volatile int* run_state = nullptr;
    volatile bool* break_flag = nullptr;
    const bool* emulation_running = nullptr;
    // Tells the shell that a debugger window gained (lost false) or lost the
    // focus; bit is the window's focus bit.
    void (*focus_changed)(bool lost, uint32_t bit) = nullptr;
};
extern run_control debug_run_control;

// The call stack of a MIPS processor for a target's call_stack: its return
// addresses when held, none while it runs.
int held_call_stack(cpu& processor, bool held, uint32_t* out, int capacity);

// Everything the debugger needs of one emulated processor. The operations
// without a body are the ones every processor must supply.
class debug_target {
public:
    virtual ~debug_target() = default;
    virtual void attach(debugger&) {}
    virtual void detach() {}
    virtual ::cpu* cpu() = 0;
    virtual const char* name() const = 0;
    virtual bool resume() = 0;
    virtual bool break_execution() = 0;
    virtual bool is_held() = 0;
    virtual void reset() = 0;
    virtual void focus_changed(bool lost) = 0;
    // The text of an instruction of instruction_words() words at address,
    // into out (1024 bytes).
    virtual void disassemble(uint32_t address, const uint32_t* words, char* out) = 0;
    // Pixels the disassembly window gives an instruction's text.
    virtual int disasm_width() { return 250; }
    // Host memory behind an address; bytes_left receives what the buffer
    // holds from there on.
    virtual bool host_pointer(uint32_t address, uint8_t** out, uint32_t* bytes_left) = 0;
    // 0 no branch or jump, 1 a call (target: the callee), 2 any other branch
    // or jump (target: where it goes when taken).
    virtual int branch_target(uint32_t word, uint32_t address, uint32_t* target) = 0;
    virtual const memory_window& memory_descriptor() = 0;
    virtual memory_region* find_region(uint32_t) { return nullptr; }
    // Where the processor goes on from the instruction it is executing (a
    // memory or DMA breakpoint's hit plants its stop there).
    virtual uint32_t continuation_pc();
    virtual int breakpoint_kind_count() { return 0; }
    virtual const char* breakpoint_kind_name(int) { return ""; }
    virtual int instruction_words() { return 1; }
    // The target's own kinds of breakpoint (the R3000's DMA breakpoints):
    // true when the user made or changed one.
    virtual bool new_breakpoint(QWidget* owner, debugger& d, int kind)
    {
        (void)owner, (void)d, (void)kind;
        return false;
    }
    virtual bool edit_breakpoint(QWidget* owner, debugger& d, breakpoint& b)
    {
        (void)owner, (void)d, (void)b;
        return false;
    }
    virtual bool lookup_symbol(const char*, uint32_t*) { return false; }
    virtual bool call_function(const char* name, int count, const uint32_t* args, uint32_t* result)
    {
        (void)name, (void)count, (void)args, (void)result;
        return false;
    }
    virtual void refresh() {}
    // Return addresses of the held processor; 0 while it runs.
    virtual int call_stack(uint32_t* out, int capacity)
    {
        (void)out, (void)capacity;
        return 0;
    }
    // A frame command the target handles itself.
    virtual bool command(int id)
    {
        (void)id;
        return false;
    }
};

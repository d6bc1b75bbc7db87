#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct debugger;

namespace breakpoint_flag {
constexpr uint8_t disabled = 1;
constexpr uint8_t temporary = 2; // removed after its first hit
constexpr uint8_t no_status = 4; // no default status text
constexpr uint8_t no_stop = 8;   // a hit does not stop the processor
} // namespace breakpoint_flag

// Runs after a breakpoint's hit: (debugger, program counter, user data).
using breakpoint_callback = void (*)(debugger&, uint32_t, void*);

// The kind texts; breakpoints are told apart by these pointers.
extern const char kind_execute[];
extern const char kind_memory[];
extern const char kind_dma[];

// Address of the last memory-breakpoint hit, masked; expressions read it.
extern uint32_t break_addr;

// One breakpoint of a debugger's list. A condition (an expression) and a
// count (every Nth occurrence whose condition held) decide whether an
// occurrence is a hit.
class breakpoint {
public:
    explicit breakpoint(debugger& d);
    virtual ~breakpoint() = default;
    breakpoint(const breakpoint&) = delete;
    breakpoint& operator=(const breakpoint&) = delete;

    virtual void on_hit() = 0;
    // Lets execution go on past an occurrence that was no hit.
    virtual void rearm() {}
    virtual std::string describe() const = 0;
    virtual const char* kind() const = 0;

    std::string condition; // empty: none
    int hit_counter = 0;
    int count = 0;
    breakpoint_callback callback = nullptr;
    void* user_data = nullptr;
    breakpoint* next = nullptr;
    debugger* owner;
    uint8_t flags = 0;
    uint64_t serial; // tells a breakpoint from a later one at the same memory
};

class exec_breakpoint;

// The one or two temporary breakpoints of a single step or a re-arming.
struct step_record {
    uint32_t first = 0;
    uint32_t second = 0xFFFFFFFF; // none
    breakpoint_callback callback = nullptr;
    void* user_data = nullptr;
    uint64_t first_serial = 0, second_serial = 0;
};

// Replaces the guarded instruction by the trap word while it is armed.
class exec_breakpoint : public breakpoint {
public:
    exec_breakpoint(debugger& d, uint32_t address);
    ~exec_breakpoint() override;
    void on_hit() override;
    void rearm() override;
    std::string describe() const override;
    const char* kind() const override { return kind_execute; }

    uint32_t address;  // masked by the target's address mask
    uint32_t physical; // where the trap lies
    uint32_t saved_word;
    std::string status_text;
    bool has_status_text = false;
    std::shared_ptr<step_record> pending_step; // the step that puts the trap back
    std::shared_ptr<step_record> step;         // the step this breakpoint belongs to
};

exec_breakpoint* add_exec_breakpoint(debugger& d, uint32_t address, breakpoint_callback callback, void* user_data,
                                     const char* status_text, uint8_t flags);
// Links a breakpoint made elsewhere (a DMA breakpoint) at the head of the list.
void link_breakpoint(breakpoint& b, debugger& d);
exec_breakpoint* find_exec_breakpoint(debugger& d, uint32_t address);
void remove_exec_breakpoint(debugger& d, uint32_t address);
// Unlinks and deletes b when it is on the list; nothing otherwise.
void remove_breakpoint(breakpoint* b, debugger& d);
// The breakpoint of the list with that serial, or null.
breakpoint* find_breakpoint_serial(debugger& d, uint64_t serial);
bool breakpoint_listed(debugger& d, const breakpoint* b);
void set_breakpoint_condition(breakpoint& b, const char* text);
// Decides an occurrence; false when b was temporary and is deleted now.
bool breakpoint_hit(breakpoint& b);
// The execute breakpoints at the program counter get their occurrence.
void check_exec_breakpoints(debugger& d);
// Plants the breakpoints after the instruction at address: the next one, or
// past a branch's delay slot its fall-through and its target (the callee of
// a call only when stepping into it).
std::shared_ptr<step_record> plant_step_breakpoints(uint32_t address, debugger& d, breakpoint_callback callback,
                                                    void* user_data, const char* text, bool into, uint8_t flags);
void single_step(debugger& d, bool into);
// The instruction word at an address as the program has it: under an armed
// trap, the guarded word.
uint32_t guest_word(debugger& d, uint32_t address);
// Removes every breakpoint of the list.
void remove_all_breakpoints(debugger& d);

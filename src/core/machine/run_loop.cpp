#include "core/machine/run_loop.h"

#include "core/event.h"
#include "core/machine/machine.h"
#include "cpu/r3000.h"
#include "gpu/gpu_base.h"
#include "gpu/gpu_capture.h"
#include "ps1/intc.h"
#include "ps1/rcnt.h"
#include "ps1/sio.h"
#include "spu/spu.h"
#include "win/sound_stream.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

volatile int run_state[4] = {2, 2, 2, 2};
volatile bool break_requested = false;
int64_t r3000_leftover = 0;
int64_t r5900_leftover = 0;
int64_t vu_leftover[2] = {0, 0};
uint64_t frame_start_cycle = 0;
uint64_t frame_end_cycle = 0;
uint64_t ee_frame_start_cycle = 0;
uint64_t ee_frame_end_cycle = 0;
uint32_t frame_counter = 0;
std::atomic<bool> quit_flag{false};
run_loop_services run_loop_hooks;

namespace {

const char* const processor_names[2] = {"r3000", "r5900"};

void notify_debugger(int processor)
{
    if (run_loop_hooks.open_debugger && run_loop_hooks.on_stop)
        if (debugger* d = run_loop_hooks.open_debugger(processor))
            run_loop_hooks.on_stop(d);
}

// The processor whose debugger words a wait watches; only the R3000 exists.
cpu* processor_of(int index)
{
    return index == 0 ? the_r3000 : nullptr;
}

} // namespace

void debugger_wait(int processor)
{
    notify_debugger(processor);
    cpu* c = processor_of(processor);
    while (run_state[processor] == 0) {
        if (the_spu && the_spu->stream)
            the_spu->stream->stop();
        if (c && processor < 2 && c->exec_mode == 1) {
            std::printf("switch %s to interpreter\n", processor_names[processor]);
            c->set_exec_mode(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (run_loop_hooks.pump_events)
            run_loop_hooks.pump_events();
        if (quit_flag) {
            // Closing the program ends the hold at once; the caller finishes
            // its frame and the main loop sees the flag.
            stop_emulation();
            return;
        }
    }
    if (run_state[processor] == 1)
        run_state[processor] = 0;
    if (run_state[processor] == 2 && c && processor < 2) {
        int configured = processor == 0 ? machine_settings.r3000_exec_mode : machine_settings.r5900_exec_mode;
        // The frame may have been closed during the hold: look, make none.
        debugger* d = run_loop_hooks.find_debugger ? run_loop_hooks.find_debugger(processor) : nullptr;
        bool breakpoints = d && run_loop_hooks.has_breakpoints && run_loop_hooks.has_breakpoints(d);
        if (c->exec_mode != configured && !breakpoints) {
            std::printf("switch %s back to recompiler\n", processor_names[processor]);
            c->set_exec_mode(configured);
        }
    }
    break_requested = false;
    if (the_spu && the_spu->stream)
        the_spu->stream->play(1.0f, 0.0f);
}

void request_break(int processor)
{
    if (!emulation_running || processor < 0 || processor > 3)
        return;
    run_state[processor] = 0;
    break_requested = true;
}

uint32_t frame_cycles()
{
    uint64_t start = frame_end_cycle ? frame_end_cycle : current_cycle();
    auto n = uint32_t(the_rcnt->cycles_per_frame);
    frame_start_cycle = start;
    frame_end_cycle = start + n;
    return n;
}

int current_scanline()
{
    if (!the_rcnt || the_rcnt->cycles_per_line <= 0)
        return 0;
    // A state load may put the time before the anchor of the frame that ran
    // last; until the next frame starts the line is then 0.
    uint64_t now = current_cycle();
    if (now < frame_start_cycle)
        return 0;
    double line = double(now - frame_start_cycle) / double(the_rcnt->cycles_per_line);
    return line < double(INT_MAX) ? int(line) : INT_MAX;
}

void run_r3000(int64_t budget)
{
    r3000& c = *the_r3000;
    if (run_state[0] != 2)
        debugger_wait(0);
    budget += r3000_leftover;
    while (budget > 15) {
        c.regs.slice.ticks_used = 0;
        run_due_events();
        int64_t slice = budget;
        if (iop_event_queue.head) {
            auto gap = int64_t(int32_t(uint32_t(iop_event_queue.head->due - time_base)));
            slice = gap < budget ? gap : budget;
            if (slice <= 16)
                slice = 16;
        }
        if (!r3000_run(c, uint32_t(slice)))
            debugger_wait(0);
        uint64_t used = slice_ticks_consumed(c.regs.slice) >> 4;
        budget -= int64_t(used);
        time_base += used;
        if (quit_flag)
            break;
    }
    c.regs.slice.ticks_used = 0;
    run_due_events();
    r3000_leftover = budget;
}

void run_frame()
{
    if (the_sio)
        sio_poll_devices(*the_sio);
    uint32_t rate = 60;
    if (the_gpu && (the_gpu->gpustat & (1u << 20)) && !machine_settings.never_50hz)
        rate = 50;
    if (rate != the_rcnt->frame_rate) {
        the_rcnt->frame_rate = rate;
        the_rcnt->set_timing();
    }
    run_r3000(frame_cycles());
    if (the_spu)
        the_spu->spu_frame_output();
    if (the_gpu) {
        the_gpu->update_display();
        // The GPU debugger's capture: the frame's vblank, and a capture that
        // was asked for starts here.
        gpu_capture_vblank(*the_gpu);
    }
    intc_raise(*the_intc, intc_vblank);
}

void repaint_display()
{
    if (the_gpu)
        the_gpu->present();
}

#include "core/machine/run_loop.h"

#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/ps2_machine.h"
#include "cpu/r3000.h"
#include "gpu/gpu_base.h"
#include "gpu/gpu_capture.h"
#include "ps1/intc.h"
#include "ps1/rcnt.h"
#include "ps1/sio.h"
#include "ps2/gs/gs.h"
#include "ps2/r5900.h"
#include "ps2/vu/vu.h"
#include "spu/spu.h"
#include "win/sound_stream.h"
#include "win/video.h"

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

// The processor whose debugger words a wait watches.
cpu* processor_of(int index)
{
    switch (index) {
    case 0:
        return the_r3000;
    case 1:
        return the_r5900;
    case 2:
        return the_vu0;
    default:
        return the_vu1;
    }
}

// A slice runs the whole budget, or up to the side's next event, but never
// less than 16 cycles.
uint32_t slice_cycles(const event_queue& queue, uint64_t now, int64_t budget)
{
    int64_t slice = budget;
    if (queue.head) {
        auto gap = int64_t(int32_t(uint32_t(queue.head->due - now)));
        slice = gap < budget ? gap : budget;
        if (slice <= 16)
            slice = 16;
    }
    return uint32_t(slice);
}

// Cycles of the frame split into 64 slice pairs: the last gets what the
// others left.
uint32_t slice_share(uint32_t total, int pass)
{
    uint32_t share = total / 64;
    return pass < 63 ? share : total - 63 * share;
}

// The vector units run behind the R5900 in EE cycles, at most one slice.
void catch_up_vector_units(uint64_t cycles)
{
    vu* units[2] = {the_vu0, the_vu1};
    for (int n = 0; n < 2; n++) {
        vu& unit = *units[n];
        int64_t owed = vu_leftover[n] + int64_t(cycles);
        while (owed >= 16) {
            if (run_state[2 + n] != 2)
                debugger_wait(2 + n);
            unit.regs.ticks_used = 0;
            bool ok = vu_run(unit, uint32_t(owed));
            uint32_t used = unit.regs.ticks_used >> 4;
            owed -= used;
            if (!ok)
                debugger_wait(2 + n);
            if (used == 0 || quit_flag)
                break;
        }
        vu_leftover[n] = owed;
    }
}

} // namespace

void debugger_wait(int processor)
{
    notify_debugger(processor);
    cpu* c = processor_of(processor);
    if (run_state[processor] != 0 && c && processor < 2 && c->exec_mode == 1) {
        // A stop that let the processor go on (a false condition, a count not
        // reached, a re-arming step) changed code words, which compiled code
        // would be compiled again for at every pass: the processor
        // interprets while its debugger has breakpoints, as after a hold.
        debugger* d = run_loop_hooks.find_debugger ? run_loop_hooks.find_debugger(processor) : nullptr;
        if (d && run_loop_hooks.has_breakpoints && run_loop_hooks.has_breakpoints(d)) {
            std::printf("switch %s to interpreter\n", processor_names[processor]);
            c->set_exec_mode(0);
        }
    }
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

uint32_t ee_frame_cycles()
{
    uint64_t start = ee_frame_end_cycle ? ee_frame_end_cycle : ee_current_cycle();
    ee_frame_start_cycle = start;
    ee_frame_end_cycle = start + ee_cycles_per_frame;
    return ee_cycles_per_frame;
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
        if (!r3000_run(c, slice_cycles(iop_event_queue, time_base, budget)))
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

void run_r5900(int64_t budget)
{
    r5900& c = *the_r5900;
    if (run_state[1] != 2)
        debugger_wait(1);
    budget += r5900_leftover;
    while (budget > 15) {
        c.regs.slice.ticks_used = 0;
        event_queue_fire_due(ee_event_queue, ee_time_base);
        if (!r5900_run(c, slice_cycles(ee_event_queue, ee_time_base, budget)))
            debugger_wait(1);
        uint64_t used = slice_ticks_consumed(c.regs.slice) >> 4;
        catch_up_vector_units(used);
        budget -= int64_t(used);
        ee_time_base += used;
        if (quit_flag)
            break;
    }
    c.regs.slice.ticks_used = 0;
    event_queue_fire_due(ee_event_queue, ee_time_base);
    r5900_leftover = budget;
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
    if (machine_mode == 1) {
        // The GS's VBOF and VBON of this frame, on the EE queue.
        gs_schedule_vsync(*the_gs);
        uint32_t r = frame_cycles(), e = ee_frame_cycles();
        for (int pass = 0; pass < 64 && !quit_flag; pass++) {
            run_r3000(slice_share(r, pass));
            run_r5900(slice_share(e, pass));
        }
    } else {
        run_r3000(frame_cycles());
    }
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
    else if (machine_mode == 1)
        video_present();
}

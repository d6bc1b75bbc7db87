#include "app/debugger_hooks.h"

#include "app/main_loop.h"
#include "core/machine/machine.h"
#include "core/machine/ps2_machine.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"
#include "debug/cdrom_monitor.h"
#include "debug/debugger.h"
#include "debug/debugger_frame.h"
#include "debug/gpu_monitor.h"
#include "debug/r3000_target.h"
#include "debug/r5900_target.h"
#include "debug/vu_target.h"
#include "gpu/soft/gpu_soft.h"

namespace {

// The debugger of processor 0-3 when it exists.
debugger* existing_debugger(int processor)
{
    switch (processor) {
    case 0:
        return r3000_debugger;
    case 1:
        return r5900_debugger;
    case 2:
    case 3:
        return vu_debuggers[processor - 2];
    default:
        return nullptr;
    }
}

} // namespace

debugger* open_debugger_window(int processor)
{
    if (!the_r3000 || processor < 0 || processor > 3)
        return nullptr;
    // Reset in every debugger resets the R3000.
    the_r3000_target.processor = the_r3000;
    the_r5900_target.processor = the_r5900;
    the_vu_targets[0].unit = the_vu0;
    the_vu_targets[1].unit = the_vu1;
    bool fresh = !existing_debugger(processor);
    debugger* d = processor == 0   ? open_r3000_debugger()
                  : processor == 1 ? open_r5900_debugger()
                                   : open_vu_debugger(uint32_t(processor - 2));
    // A processor held from the start ("-b", "-B") or at a microprogram start
    // ("-V", "Break on run") stops for no breakpoint of its own: the new
    // debugger reads it as the break it is.
    if (fresh && d && run_state[processor] == 0 && break_requested)
        d->forced_break = true;
    return d;
}

void connect_debuggers()
{
    debug_run_control.run_state = run_state;
    debug_run_control.break_flag = &break_requested;
    debug_run_control.emulation_running = &emulation_running;
    debug_run_control.focus_changed = post_focus_change;
    make_debugger_frame = create_debugger_frame;
    cdrom_monitor_medium = [] { return inserted_medium; };
    run_loop_hooks.open_debugger = open_debugger_window;
    run_loop_hooks.find_debugger = existing_debugger;
    run_loop_hooks.on_stop = [](debugger* d) { debugger_on_stop(*d); };
    run_loop_hooks.has_breakpoints = [](debugger* d) { return d->breakpoints != nullptr; };
    // The GPU window captures the machine's GPU and shows its replays where
    // the software GPU shows its frames.
    gpu_monitor_hooks.machine_gpu = [] { return the_gpu; };
    gpu_monitor_hooks.video = []() -> gpu_video* {
        auto* soft = dynamic_cast<gpu_soft*>(the_gpu);
        return soft ? soft->video : nullptr;
    };
}

#pragma once

#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"

// Puts the process back as before a test built its machine: the machine torn
// down, the event queues empty, time and the run loops' state at their start.
inline void tear_down_machine()
{
    destroy_machine();
    event_queue_clear(iop_event_queue);
    event_queue_clear(ee_event_queue);
    machine_settings = machine_config{};
    machine_mode = 0;
    time_base = ee_time_base = 0;
    frame_start_cycle = frame_end_cycle = 0;
    ee_frame_start_cycle = ee_frame_end_cycle = 0;
    r3000_leftover = r5900_leftover = 0;
    vu_leftover[0] = vu_leftover[1] = 0;
    for (volatile int& s : run_state)
        s = 2;
    quit_flag = false;
    run_loop_hooks = run_loop_services{};
}

#pragma once

#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"

// Puts the process back as before a test built its machine: the machine torn
// down, the event queue empty, time and the run loops' state at their start.
inline void tear_down_machine()
{
    destroy_machine();
    while (event_node* n = iop_event_queue.head) {
        event_queue_remove(n, iop_event_queue);
        event_pool_free(n);
    }
    machine_settings = machine_config{};
    time_base = 0;
    frame_start_cycle = frame_end_cycle = 0;
    r3000_leftover = 0;
    run_state[0] = 2;
    quit_flag = false;
    run_loop_hooks = run_loop_services{};
}

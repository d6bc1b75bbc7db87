// The end of a window test on a built machine: the emulation stops, the
// window and the machine go, and the globals the next test builds on are as
// the program starts with them.
#pragma once

#include "app/config.h"
#include "app/main_loop.h"
#include "app/main_window.h"
#include "core/event.h"
#include "core/machine/machine.h"
#include "core/machine/run_loop.h"
#include "win/video.h"

inline void close_machine_window()
{
    stop_emulation();
    video_shutdown();
    destroy_main_window();
    destroy_machine();
    event_queue_clear(iop_event_queue);
    time_base = 0;
    frame_start_cycle = frame_end_cycle = 0;
    r3000_leftover = 0;
    machine = machine_hooks();
    machine_settings = machine_config{};
    settings = kel_config();
    clear_quit();
}

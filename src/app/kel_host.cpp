/*
 * Carries out the stages of the program's life on the host side: window, video, sound, machine,
 * input, main loop and shutdown. Command-line options and "kel.ini" settings are copied into the
 * globals of the machine before it is built; its hooks are connected afterwards, because some of
 * them depend on objects the build creates. Later changes of settings are handed to the running
 * parts again. On the way out the controllers, cards and joysticks in use are copied back into the
 * settings before the objects that hold them are torn down.
 */
#include "app/kel_host.h"

#include "app/command_line.h"
#include "app/config.h"
#include "app/debugger_hooks.h"
#include "app/joystick_binding.h"
#include "app/main_loop.h"
#include "app/main_loop_pacing.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/sound_setup.h"
#include "core/machine/machine.h"
#include "core/event.h"
#include "core/machine/quicksave.h"
#include "core/machine/run_loop.h"
#include "core/machine/save_state.h"
#include "cpu/r3000.h"
#include "gpu/gpu_base.h"
#include "cd/cd_device_catalog.h"
#include "cd/cd_media.h"
#include "cd/ppf.h"
#include "gpu/d3d/gpu_d3d.h"
#include "gpu/d3d/gpu_gl_video.h"
#include "gpu/soft/gpu_soft.h"
#include "gpu/soft/gpu_video_layer.h"
#include "log/log_viewer.h"
#include "ps1/cdrom.h"
#include "ps1/memory_card.h"
#include "ps1/pad.h"
#include "ps1/rcnt.h"
#include "spu/spu.h"
#include "win/joystick.h"
#include "win/keyboard.h"
#include "win/mouse.h"
#include "win/video.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt cannot start without a display to talk to; the program then runs as if
// the main window could not be created.
bool display_available()
{
    // QT_QPA_PLATFORM counts as well, since it can name a Qt platform such as "offscreen" that
    // needs no display server. Only the presence of a variable is tested, so an empty value passes
    // too.
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
}

} // namespace

kel_host::kel_host(int argc, char** argv) : argc_(argc), argv_(argv) {}

// Defined here, where QApplication is a complete type, as destroying application_ requires.
kel_host::~kel_host() = default;

void kel_host::prepare_video(int fullscreen_adapter)
{
    video_set_windowed(true);
    video_set_adapter(fullscreen_adapter);
}

void kel_host::open_log_window()
{
    // Windows need the application object, which the main window brings.
    if (application_)
        ::open_log_window(nullptr);
    else
        log_window_requested_ = true;
}

void kel_host::list_cd_drives()
{
    find_scsi_address("");
}

bool kel_host::create_main_window(const startup_options&)
{
    if (!display_available()) {
        std::printf("kel: no display for the main window\n");
        return false;
    }
    // QApplication refers to argc and argv for its whole life, so it gets the members and not the
    // constructor's parameters, which are gone by now.
    application_ = std::make_unique<QApplication>(argc_, argv_);
    install_quit_signals();
    // Makes up for an open_log_window() call that came before the application object existed.
    if (log_window_requested_)
        ::open_log_window(nullptr);
    return ::create_main_window();
}

void kel_host::init_video(const startup_options& options)
{
    // "-R": Mesa's software rasteriser, chosen before the first GL context.
    if (options.reference_rasterizer)
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    video_set_windowed(true);
    video_init(16, 640, 480, main_window_widget(), 0, 0);
    video_set_display_mode(640, 480, 60);
    video_reset();
    // The video layer works from its own three values. They are stored first, then
    // video_set_gamma() puts them into effect; apply_changed_settings() repeats the same sequence.
    video_gamma = settings.gamma;
    video_brightness = settings.brightness;
    video_contrast = settings.contrast;
    video_set_gamma();
}

void kel_host::init_sound()
{
    // A missing sound output is not fatal: the message is printed and startup goes on.
    if (!open_sound_output())
        std::printf("kel: running without sound\n");
}

// Has to run before build_ps1_machine(). Execution modes, GPU choice and pad mode come from the
// command line, while BIOS paths, controllers, bindings, cards and the CD driver come from
// "kel.ini".
void apply_machine_options(const startup_options& options)
{
    machine_mode = options.machine_mode;
    machine_settings.bios_path[0] = settings.bios_path[0];
    machine_settings.bios_path[1] = settings.bios_path[1];
    machine_settings.r3000_exec_mode = options.r3000_exec_mode;
    machine_settings.r5900_exec_mode = options.r5900_exec_mode;
    machine_settings.gpu_d3d = options.gpu_d3d;
    machine_settings.never_50hz = options.never_50hz;
    machine_settings.break_at_mscal = options.break_vu1_mscal;
    machine_settings.pad_mode = options.pad_mode;
    machine_settings.cdrom_driver = settings.cdrom_driver;
    // The controller types and card files copied here are the ones keep_serial_devices() later
    // copies back.
    for (int port = 0; port < 2; port++) {
        machine_settings.controller_type[port] = settings.controller_type[port];
        machine_settings.bindings[port] = settings.pads[port].bindings;
        machine_settings.rumble[port] = settings.pads[port].rumble;
        machine_settings.card_file[port] = settings.card_file[port];
    }
    memory_card_status_icons = settings.status_icons;
    memory_card_notice = [](const char* text) { show_status_message(text, 180); };
    cdrom_wait_for_sectors = options.async_cd_disabled;
    cdrom_status_icons = settings.status_icons;
    apply_sound_settings();
    // A run state of 0 together with break_requested is the pair open_debugger_window() looks for
    // when it marks a new debugger as stopped by a forced break. Setting only one of them would
    // lose that.
    if (options.break_r3000) {
        run_state[0] = 0;
        break_requested = true;
    }
    if (options.break_r5900) {
        run_state[1] = 0;
        break_requested = true;
    }
    if (options.event_rescheduling) {
        // A new R3000-side event then falls at least this many cycles after
        // the one before it and before the one after it.
        constexpr uint64_t rescheduling_window = 4308;
        iop_event_queue.window_before = rescheduling_window;
        iop_event_queue.window_after = rescheduling_window;
        iop_event_queue.windows_enabled = true;
    }
}

namespace {

// The display settings of "kel.ini" that the drawing back ends keep copies of.
void hand_display_settings()
{
    // The casts find out which back end is in use. On a null the_gpu both give null, so without a
    // GPU nothing is handed over; a software GPU whose video is not a gpu_video_layer just misses
    // the key.
    if (auto* soft = dynamic_cast<gpu_soft*>(the_gpu)) {
        soft->bilinear_interpolation = settings.bilinear_interpolation ? 1 : 0;
        soft->ntsc_width = settings.ntsc_width;
        soft->ntsc_height = settings.ntsc_height;
        soft->ntsc_refresh = settings.ntsc_refresh;
        soft->pal_width = settings.pal_width;
        soft->pal_height = settings.pal_height;
        soft->pal_refresh = settings.pal_refresh;
        if (auto* layer = dynamic_cast<gpu_video_layer*>(soft->video))
            layer->show_vram_key = settings.hotkeys[hotkey_show_vram];
    }
    if (auto* gl = dynamic_cast<gpu_d3d*>(the_gpu))
        if (auto* host = dynamic_cast<gpu_gl_video*>(&gl->gl_host()))
            host->show_vram_key = settings.hotkeys[hotkey_show_vram];
}

} // namespace

// Refreshes the copies that running parts hold, after the settings have changed. BIOS paths,
// controllers, bindings, card files and sound output settings are not handed over here.
void apply_changed_settings()
{
    hand_display_settings();
    video_gamma = settings.gamma;
    video_brightness = settings.brightness;
    video_contrast = settings.contrast;
    video_set_gamma();
    memory_card_status_icons = settings.status_icons;
    cdrom_status_icons = settings.status_icons;
    spu_hotkeys.sound_status = settings.hotkeys[hotkey_sound_status];
    spu_hotkeys.inc_xa_volume = settings.hotkeys[hotkey_inc_xa_volume];
    spu_hotkeys.dec_xa_volume = settings.hotkeys[hotkey_dec_xa_volume];
}

void connect_machine_hooks()
{
    run_loop_hooks.pump_events = pump_host_events;
    connect_debuggers();
    machine.run_frame = ::run_frame;
    // The hooks without captures look up the_r3000, the_rcnt and the_gpu when they are called, so
    // they use whatever object those point to at that time.
    machine.reset_r3000 = [] { r3000_reset(*the_r3000); };
    machine.repaint_display = ::repaint_display;
    machine.frame_rate = [] { return the_rcnt->frame_rate; };
    machine.break_requested = [] { return bool(::break_requested); };
    // The disc's boot file names screenshots and quicksaves ("none" without a
    // disc).
    machine.game_name = []() -> const char* {
        // Static so that the returned pointer outlives the call. The next call overwrites the
        // string, so a caller must use or copy the name before asking again.
        static std::string name;
        name = ::game_name();
        return name.c_str();
    };
    // The save folder is read at each key press, so a changed path counts from the next quicksave
    // on. The message appears only on success.
    machine.quicksave = [](int slot) {
        if (::quicksave(settings.save_state_path, slot))
            show_status_message(("Saved " + quicksave_name(slot) + "...").c_str(), 120);
    };
    machine.quickload = [](int slot) {
        if (::quickload(settings.save_state_path, slot))
            show_status_message(("Loaded " + quicksave_name(slot) + "...").c_str(), 120);
    };
    connect_sound_hooks();
    // Possible only now, since the display settings go into the GPU object that the build made.
    hand_display_settings();
    if (the_gpu) {
        // Frame skipping decides once per displayed frame: only while a new
        // display start has come since the last decision.
        machine.gpu_take_display_moved = [] {
            // Reading the flag also clears it: after one true answer, further calls give false
            // until display_moved is set again.
            if (!the_gpu->display_moved)
                return false;
            the_gpu->display_moved = 0;
            return true;
        };
        machine.gpu_set_skip_next = [](bool skip) { the_gpu->skip_next = skip ? 1 : 0; };
        machine.gpu_display_size = [](uint32_t* width, uint32_t* height, uint32_t* depth) {
            gpu_base::display_size size = the_gpu->gpu_display_size();
            *width = uint32_t(size.width);
            *height = uint32_t(size.height);
            *depth = uint32_t(size.depth);
        };
    }
}

bool kel_host::build_machine(const startup_options& options)
{
    apply_machine_options(options);
    // When the build fails the hooks are left unconnected and the caller gets false.
    if (!build_ps1_machine())
        return false;
    connect_machine_hooks();
    return true;
}

void kel_host::insert_cd(const std::string& path)
{
    ::insert_cd(path.c_str());
}

void kel_host::init_input()
{
    // Both calls need the main window's widget, so the window has to be created first.
    init_keyboard(main_window_widget());
    bind_joysticks(main_window_widget());
}

void kel_host::start_emulation(bool windowed)
{
    // The mode is set before emulation starts. In fullscreen the cursor still shows when
    // mouse_light_gun_cursor() asks for it.
    video_set_windowed(windowed);
    // The cursor shows in windowed mode and hides over the fullscreen picture.
    video_show_cursor(windowed || mouse_light_gun_cursor());
    ::start_emulation();
}

bool kel_host::attach_ppf(const std::string& path)
{
    ppf_patch* patch = ppf_open(path.c_str());
    if (!patch)
        return false;
    // A patch is attached to a disc, so the disc has to be inserted first. Without one the patch
    // still belongs to this function and is deleted here; otherwise it is handed on to the medium.
    if (!inserted_medium) {
        delete patch;
        return false;
    }
    cd_media_set_ppf(patch, inserted_medium);
    return true;
}

void kel_host::load_state_file(const std::string& path)
{
    ::load_state_file(path.c_str());
}

void kel_host::main_loop(const startup_options& options)
{
    // Only the starting state: the status hotkey toggles the same flag while the loop runs.
    status_display = options.status_display;
    ::main_loop();
}

// What the machine holds at exit goes back into "kel.ini": a controller
// chosen with "-p" and the cards inserted while it ran are kept.
void keep_serial_devices()
{
    // Without the_sio there is nothing to read back, and the settings keep the values they had.
    if (!the_sio)
        return;
    for (int port = 0; port < 2; port++) {
        pad* controller = controller_of_port[port];
        // An empty port is stored as -1 and an empty slot as an empty name, the same values that
        // mean "none" in the settings.
        settings.controller_type[port] = controller ? pad_kind_index(controller->tag()) : -1;
        settings.card_file[port] = card_of_slot[port] ? card_of_slot[port]->file_name : "";
    }
}

void kel_host::destroy_machine()
{
    // The controllers and cards are read while the machine still exists, and the joystick GUIDs
    // while the devices are still open, which close_host() ends. Both change only the settings in
    // memory, so save_config() has to come later for them to reach the file.
    keep_serial_devices();
    close_keyboard();
    save_joystick_guids();
    ::destroy_machine();
}

void kel_host::close_host()
{
    close_sound_output();
    video_shutdown();
    close_joystick();
    destroy_main_window();
    close_log_window();
    // Last, because Qt widgets must be gone before their QApplication is destroyed.
    application_.reset();
}

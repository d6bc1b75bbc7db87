/*
 * Takes the program from its arguments to its exit code, leaving the platform work to a
 * startup_host. The configuration is loaded before the switches are parsed, since the parser
 * receives the loaded settings too, and is saved at the end whether or not a window or machine
 * came up. After the switches come up to three files in fixed order: a disc, an optional PPF patch
 * and a saved state.
 */
#include "app/startup.h"

#include "app/command_line.h"
#include "app/config.h"
#include "app/kel_host.h"
#include "app/log_callback.h"
#include "app/tsc_calibration.h"
#include "cd/cd_device_catalog.h"
#include "log/log.h"
#include "log/log_channels.h"
#include "log/log_viewer.h"

#include <cstdio>

bool is_ppf_path(const std::string& path)
{
    // The distance of 4 means exactly three characters follow the dot, which keeps the indexing
    // below in range: "game.PPF" has size 8 and its dot at 4.
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot != 4)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(path[dot + 1]) == 'p' && lower(path[dot + 2]) == 'p' && lower(path[dot + 3]) == 'f';
}

int app_main(int argc, char** argv, startup_host& host, const std::string& config_file)
{
    install_log_window(log_callback, log_channel_names, log_channel_count);
    // Physical CD drives need no library loaded at start: the SCSI pass-through
    // is probed when a drive is opened.
    calibrate_tsc();
    load_config(config_file, settings);
    // The drives find their "SCSI%d:%d" keys in the same file.
    cd_settings_path = config_file;
    host.prepare_video(settings.fullscreen_adapter);

    startup_options options;
    int arg = 1;
    // Parsing stops at the first argument without a leading '-'; anything after it is taken as a
    // file.
    while (arg < argc && argv[arg][0] == '-')
        parse_switch_group(argv[arg++], options, settings);
    if (options.enable_log && !set_log_enabled(true))
        std::printf("log: the log store cannot be made; logging stays off\n");
    if (options.open_log_window)
        host.open_log_window();
    if (options.list_cd_drives)
        host.list_cd_drives();

    if (options.window_requested && host.create_main_window(options)) {
        host.init_video(options);
        host.init_sound();
        if (host.build_machine(options)) {
            if (arg < argc)
                host.insert_cd(argv[arg++]);
            host.init_input();
            host.start_emulation(options.windowed);
            if (arg < argc && is_ppf_path(argv[arg])) {
                if (!host.attach_ppf(argv[arg]))
                    std::printf("Error: failed to open %s\n", argv[arg]);
                arg++;
            }
            if (arg < argc)
                host.load_state_file(argv[arg++]);
            host.main_loop(options);
            host.destroy_machine();
        }
        // Also runs when the machine could not be built, because the window, video and sound were
        // already set up by then.
        host.close_host();
    }

    save_config(config_file, settings);
    return 0;
}

int app_main(int argc, char** argv)
{
    kel_host host(argc, argv);
    return app_main(argc, argv, host, config_path(program_folder()));
}

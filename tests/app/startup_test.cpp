/*
 * Checks start-up from the command line to the written settings file without a real window,
 * machine or disc. The fixture gives app_main a host that notes its calls as lines of text and a
 * settings path in a scratch folder; the tests then compare the lines, the console output and the
 * saved ini. Flags on the host make the window, the machine or the patch fail, which sends
 * app_main down other paths. The settings are global and outlive a run, so the fixture resets them
 * before a test. Two table tests cover the patch extension and the clock arithmetic.
 */
#include "app/command_line.h"
#include "app/config.h"
#include "app/startup.h"
#include "app/tsc_calibration.h"
#include "win/ini_file.h"
#include "win/message_box.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Records the steps start-up takes; the machine, the disc, the patch and the
// state are stand-ins that only say what was asked of them.
class recording_host : public startup_host {
public:
    // Whole lists are compared, so a missing, extra or swapped step fails a test.
    std::vector<std::string> steps;
    // A test clears one of these three before run to make the matching step fail.
    bool window_ok = true;
    bool machine_ok = true;
    bool patch_ok = true;
    // Kept from build_machine, so that a test can look at what the switches set once app_main has
    // returned.
    startup_options machine_options;

    void prepare_video(int adapter) override { steps.push_back("prepare_video " + std::to_string(adapter)); }
    void open_log_window() override { steps.push_back("open_log_window"); }
    void list_cd_drives() override { steps.push_back("list_cd_drives"); }
    bool create_main_window(const startup_options&) override
    {
        steps.push_back("create_main_window");
        return window_ok;
    }
    void init_video(const startup_options&) override { steps.push_back("init_video"); }
    void init_sound() override { steps.push_back("init_sound"); }
    bool build_machine(const startup_options& options) override
    {
        steps.push_back("build_machine");
        machine_options = options;
        // The host tells the user itself and app_main just gets false. The console shows the
        // message as title, colon, text.
        if (!machine_ok)
            message_box("BIOS not found",
                        "This emulator requires a bios image which must be installed in the bios directory.");
        return machine_ok;
    }
    void insert_cd(const std::string& path) override { steps.push_back("insert_cd " + path); }
    void init_input() override { steps.push_back("init_input"); }
    void start_emulation(bool windowed) override
    {
        steps.push_back(std::string("start_emulation ") + (windowed ? "windowed" : "fullscreen"));
    }
    bool attach_ppf(const std::string& path) override
    {
        steps.push_back("attach_ppf " + path);
        return patch_ok;
    }
    void load_state_file(const std::string& path) override { steps.push_back("load_state_file " + path); }
    void main_loop(const startup_options&) override { steps.push_back("main_loop"); }
    void destroy_machine() override { steps.push_back("destroy_machine"); }
    void close_host() override { steps.push_back("close_host"); }
};

class startup : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kel_start_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ini_path_ = dir_ + "/kel.ini";
        settings = kel_config{};
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // Runs app_main on the arguments; answers the console output.
    std::string run(std::vector<std::string> arguments)
    {
        // app_main gets a C-style argv: program name first, null after the last entry and not
        // counted. The pointers lead into the strings of arguments, so that vector must not change
        // once they are taken.
        arguments.insert(arguments.begin(), "kel");
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        // Code 0 is expected even when the window or the machine fails.
        EXPECT_EQ(app_main(int(arguments.size()), argv.data(), host_, ini_path_), 0);
        return testing::internal::GetCapturedStdout();
    }

    ini_file saved_ini()
    {
        ini_file ini;
        EXPECT_TRUE(ini.load(ini_path_));
        return ini;
    }

    std::string dir_, ini_path_;
    recording_host host_;
};

// The steps common to runs that get as far as the machine; -1 is the adapter when the settings
// name no other.
const std::vector<std::string> host_up = {"prepare_video -1", "create_main_window", "init_video",
                                          "init_sound", "build_machine"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST_F(startup, takes_the_disc_the_patch_and_the_state_in_order)
{
    // After the switches come the disc, then a patch if the name ends in .ppf, then a state.
    // Without a patch the second name is the state, and a fourth name reaches no step.
    struct {
        std::vector<std::string> arguments;
        std::vector<std::string> steps;
    } cases[] = {
        {{"-2", "-b", "game.cue", "PATCH.PPF", "s.kev"},
         {"insert_cd game.cue", "init_input", "start_emulation windowed", "attach_ppf PATCH.PPF",
          "load_state_file s.kev", "main_loop", "destroy_machine", "close_host"}},
        // Not ending in ".ppf": a save state.
        {{"game.cue", "s.kev"},
         {"insert_cd game.cue", "init_input", "start_emulation windowed", "load_state_file s.kev",
          "main_loop", "destroy_machine", "close_host"}},
        // Switches come first: after the disc they are positional.
        {{"game.cue", "-w"},
         {"insert_cd game.cue", "init_input", "start_emulation windowed", "load_state_file -w",
          "main_loop", "destroy_machine", "close_host"}},
        {{"-f", "game.cue", "a.ppf", "s.kev", "ignored"},
         {"insert_cd game.cue", "init_input", "start_emulation fullscreen", "attach_ppf a.ppf",
          "load_state_file s.kev", "main_loop", "destroy_machine", "close_host"}},
        {{},
         {"init_input", "start_emulation windowed", "main_loop", "destroy_machine", "close_host"}},
    };
    for (const auto& c : cases) {
        // The settings and the ini file are not reset along with the host. The last case follows
        // one with -f and still starts windowed, so fullscreen must not carry over from run to
        // run.
        host_ = recording_host{};
        run(c.arguments);
        EXPECT_EQ(host_.steps, with(host_up, c.steps)) << c.arguments.size();
        EXPECT_EQ(access(ini_path_.c_str(), F_OK), 0);
    }
    host_ = recording_host{};
    run({"-2", "-b", "-cid", "x.cue"});
    EXPECT_EQ(host_.machine_options.machine_mode, 1);
    EXPECT_TRUE(host_.machine_options.break_r3000);
    EXPECT_EQ(host_.machine_options.r3000_exec_mode, 0);
    EXPECT_TRUE(host_.machine_options.gpu_d3d);
}

TEST_F(startup, a_patch_that_cannot_be_opened_is_told_and_the_run_goes_on)
{
    host_.patch_ok = false;
    std::string console = run({"game.cue", "nope.ppf", "s.kev"});
    EXPECT_EQ(console, "Error: failed to open nope.ppf\n");
    EXPECT_EQ(host_.steps, with(host_up, {"insert_cd game.cue", "init_input", "start_emulation windowed",
                                          "attach_ppf nope.ppf", "load_state_file s.kev", "main_loop",
                                          "destroy_machine", "close_host"}));
}

TEST_F(startup, without_a_bios_shutdown_follows_and_the_settings_are_written)
{
    host_.machine_ok = false;
    std::string console = run({"-F", "game.cue"});
    EXPECT_EQ(console, "BIOS not found: This emulator requires a bios image which must be installed "
                       "in the bios directory.\n");
    // No machine was built, so destroy_machine is left out and close_host alone follows.
    EXPECT_EQ(host_.steps, with(host_up, {"close_host"}));
    EXPECT_EQ(saved_ini().find("Graphics", "PauseWhenDefocused"), "0");
}

TEST_F(startup, without_a_window_start_up_goes_straight_to_the_settings)
{
    host_.window_ok = false;
    run({"game.cue"});
    // close_host is absent too: a failed window ends the run before init_video and init_sound.
    EXPECT_EQ(host_.steps, (std::vector<std::string>{"prepare_video -1", "create_main_window"}));
    EXPECT_EQ(access(ini_path_.c_str(), F_OK), 0);
}

TEST_F(startup, x_lists_the_drives_and_writes_the_settings_the_switches_changed)
{
    run({"-s", "-L", "-a1,card.mcr", "-x", "game.cue"});
    // -x stops before the window, so game.cue is not inserted.
    EXPECT_EQ(host_.steps, (std::vector<std::string>{"prepare_video -1", "open_log_window", "list_cd_drives"}));
    ini_file ini = saved_ini();
    EXPECT_EQ(ini.find("Graphics", "FrameSkip"), "0");
    // The number after -a counts from 0, the ini keys from 1: -a1 is Card2, and Card1 stays empty.
    EXPECT_EQ(ini.find("Cards", "Card2"), "card.mcr");
    EXPECT_EQ(ini.find("Cards", "Card1"), "");
    EXPECT_EQ(ini.find("Input", "JoystickDevice1"), "00000000000000000000000000000000");
    EXPECT_GT(tsc_frequency, 0u);
    EXPECT_EQ(qpc_frequency, 1'000'000'000u);
}

TEST_F(startup, reads_the_settings_before_the_switches)
{
    {
        ini_file ini;
        ini.parse("[Graphics]\nFullscreenAdapter=2\nFrameSkip=1\n");
        ASSERT_TRUE(ini.save(ini_path_));
    }
    run({"-s", "-x"});
    // Adapter 2 comes from the file, in place of the -1 of a run without one. FrameSkip=1 from the
    // same file is overruled by -s, which is applied later.
    EXPECT_EQ(host_.steps.front(), "prepare_video 2");
    EXPECT_EQ(saved_ini().find("Graphics", "FrameSkip"), "0");
}

TEST(is_ppf_path, compares_the_extension_without_case)
{
    // The dot belongs to the extension, and the extension must end the path: .ppf alone counts,
    // a_ppf and dir.ppf/state do not.
    struct {
        const char* path;
        bool ppf;
    } cases[] = {
        {"a.ppf", true},     {"A.PPF", true},        {"dir/x.Ppf", true}, {".ppf", true},
        {"a.ppfx", false},   {"ppf", false},         {"a.pp", false},     {"a.ppf.kev", false},
        {"dir.ppf/state", false}, {"a_ppf", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_ppf_path(c.path), c.ppf) << c.path;
}

TEST(tsc_ticks_per_second, scales_the_deltas_and_truncates)
{
    // TSC ticks times counter frequency over elapsed counts: 1'500'000'000 * 1'000'000'000 /
    // 500'000'000 = 3'000'000'000. The product, 1.5 * 10^18, still fits 64 bits.
    EXPECT_EQ(tsc_ticks_per_second(1'500'000'000, 500'000'000, 1'000'000'000), 3'000'000'000u);
    // 10 * 1'000'000'000 / 3 is 3'333'333'333.33, and the fraction is dropped.
    EXPECT_EQ(tsc_ticks_per_second(10, 3, 1'000'000'000), 3'333'333'333u);
    // No elapsed counts answer 0 instead of dividing by zero.
    EXPECT_EQ(tsc_ticks_per_second(10, 0, 1'000'000'000), 0u);
}

} // namespace

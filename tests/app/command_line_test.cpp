/*
 * Feeds switch arguments to the parser and compares the options, settings and console text that
 * come out. Most tests walk a table of cases, and each case starts from default options and
 * settings, so nothing carries over between them. Switches that end the program run as death tests
 * through run_to_stderr, which moves their messages to where the test can match them.
 */
#include "app/command_line.h"
#include "app/config.h"

#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Holds both targets of the parser, as some switches set start options and others change the saved
// settings.
struct parsed {
    startup_options options;
    kel_config config;
};

// Runs the arguments in order over the same pair, so a later switch overrides an earlier one:
// "-f", "-w", "-f" ends with windowed off.
parsed parse(std::initializer_list<const char*> arguments)
{
    parsed p;
    for (const char* a : arguments)
        parse_switch_group(a, p.options, p.config);
    return p;
}

TEST(command_line, groups_switches_in_one_argument)
{
    // Each function changes only what its switches should change in default options. Comparing the
    // whole struct then also catches a switch that sets something extra. A pad mode takes the rest
    // of its group, so "-p-f" gives -2 and leaves windowed alone, and a number too large for an
    // int stops at INT_MAX.
    struct {
        std::initializer_list<const char*> arguments;
        std::function<void(startup_options&)> expected;
    } cases[] = {
        {{"-wd2"}, [](startup_options& o) { o.gpu_d3d = true; o.machine_mode = 1; }},
        {{"-cid"}, [](startup_options& o) { o.r3000_exec_mode = 0; o.gpu_d3d = true; }},
        {{"-Cr", "-ci"}, [](startup_options& o) { o.r3000_exec_mode = 0; }},
        {{"-Ci"}, [](startup_options& o) { o.r5900_exec_mode = 0; }},
        {{"-p2w"}, [](startup_options& o) { o.pad_mode = 2; }},  // the w is not a switch here
        {{"-p-"}, [](startup_options& o) { o.pad_mode = -2; }},
        {{"-p-f"}, [](startup_options& o) { o.pad_mode = -2; }},
        {{"-p"}, [](startup_options& o) { o.pad_mode = 0; }},
        {{"-p,3"}, [](startup_options& o) { o.pad_mode = 3; }},
        {{"-p17"}, [](startup_options& o) { o.pad_mode = 17; }},
        {{"-p99999999999999"}, [](startup_options& o) { o.pad_mode = INT_MAX; }},
        {{"-fw"}, [](startup_options&) {}},
        {{"-wf"}, [](startup_options& o) { o.windowed = false; }},
        {{"-f", "-w", "-f"}, [](startup_options& o) { o.windowed = false; }},
        {{"-bBV"}, [](startup_options& o) { o.break_r3000 = o.break_r5900 = o.break_vu1_mscal = true; }},
        {{"-RPtL"}, [](startup_options& o) {
             o.reference_rasterizer = o.never_50hz = o.status_display = o.open_log_window = true;
         }},
        {{"-il"}, [](startup_options& o) { o.enable_log = true; }},
        {{"-x"}, [](startup_options& o) { o.list_cd_drives = true; o.window_requested = false; }},
        {{"-"}, [](startup_options&) {}},
    };
    for (const auto& c : cases) {
        startup_options expected;
        c.expected(expected);
        parsed p = parse(c.arguments);
        EXPECT_EQ(p.options, expected) << *c.arguments.begin();
    }
}

TEST(command_line, switches_that_change_settings_write_them)
{
    // One group holds two switches, and the card slots come in reverse order to show that the
    // digit picks the slot, not the position.
    parsed p = parse({"-Fs", "-a1,card.mcr", "-a0,first card,x"});
    EXPECT_FALSE(p.config.pause_when_defocused);
    EXPECT_FALSE(p.config.frame_skip);
    EXPECT_EQ(p.config.card_file[1], "card.mcr");
    EXPECT_EQ(p.config.card_file[0], "first");  // a name ends at a blank or ','

    struct {
        const char* argument;
        const char* card0;
    } cases[] = {
        {"-a0", ""},          // no ',': nothing happens
        {"-a0card", ""},
        {"-a", ""},
        {"-a0,", ""},
        {"-a0,a,b", "a"},
        {"-a0,x.mcrw", "x.mcrw"},  // the group ends with the card
    };
    for (const auto& c : cases) {
        parsed q = parse({c.argument});
        EXPECT_EQ(q.config.card_file[0], c.card0) << c.argument;
        // Default options show that the rest of the argument was not read as switches: in
        // "-a0card" the final d would otherwise have set gpu_d3d.
        EXPECT_EQ(q.options, startup_options{}) << c.argument;
    }
}

TEST(command_line, some_switches_say_what_they_do)
{
    struct {
        const char* argument;
        const char* console;
    } cases[] = {
        {"-S", "Warning: the -S switch is obsolete... ignored\n"},
        {"-A", "Disabling async CD access...\n"},
        {"-r", "Event rescheduling enabled...\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        parsed p = parse({c.argument});
        // The whole output is compared, so an extra line fails as well as a wrong one.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
    }
    EXPECT_TRUE(parse({"-A"}).options.async_cd_disabled);
    EXPECT_TRUE(parse({"-r"}).options.event_rescheduling);
}

// The messages go to standard output; death tests watch standard error.
void run_to_stderr(const char* argument)
{
    // Nothing restores standard output afterwards. That is fine because EXPECT_EXIT runs the call
    // in a child process, and the parent keeps its own descriptors.
    dup2(2, 1);
    parse({argument});
}

TEST(command_line, bad_switches_end_the_program_with_code_1)
{
    // The ^ and $ make each pattern cover the whole output, so no other text may come before or
    // after the error. "-wq" shows that a bad letter is also caught after a good one, and slot 2
    // is the first one past the two valid slots.
    struct {
        const char* argument;
        const char* message;
    } cases[] = {
        {"-q", "^\nError: Unknown switch 'q'\n$"},
        {"-wq", "^\nError: Unknown switch 'q'\n$"},
        {"-cx", "^\nError: 'x' is not a valid option for -c\n$"},
        {"-Cz", "^\nError: 'z' is not a valid option for -C\n$"},
        {"-a5,card.mcr", "^\nError: '5' is not a valid slot for -a\n$"},
        {"-a2,card.mcr", "^\nError: '2' is not a valid slot for -a\n$"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(run_to_stderr(c.argument), testing::ExitedWithCode(1), c.message) << c.argument;
}

// The pieces join into one string that must match to the last blank, so a change to the printed
// help needs the same change here.
const char* const usage_text =
    "kel [options] <path to cd> [<ppf file>] [<save state>]\n"
    "Options: -w                 Windowed\n"
    "         -f                 Full screen\n"
    "         -c{i/r}            R3000 CPU mode (interpreter/recompiler)\n"
    "         -C{i/r}            R5900 CPU mode\n"
    "         -d                 Use D3D gpu driver\n"
    "         -R                 Use D3D reference rasterizer\n"
    "         -l                 Enable log\n"
    "         -r                 Enable event rescheduling\n"
    "         -s                 Disable frame skipping\n"
    "         -i                 Use DeviceIoControl() for direct CD access\n"
    "         -2                 PS2 mode\n"
    "         -b                 Break before boot\n"
    "         -B                 Break r5900 before boot\n"
    "         -V                 Break VU1 at mscal/mscnt\n"
    "         -t                 Start with status display enabled\n"
    "         -F                 Disable pause\n"
    "         -a<slot>,<fname>   Insert memory card\n"
    "         -p-                No pad in port 0\n"
    "         -P                 Disable 50hz (always use 60hz)\n"
    "         -x                 Show SCSI drive letter mappings\n"
    "         -A                 Disable async cd access (always block)\n"
    "         -p<mode>           Pad mode\n"
    "                            0 - SCPH-1010: Normal pad\n"
    "                            1 - SCPH-1150: Analog+rumble\n"
    "                            2 - SCPH-1200: Dualshock\n"
    "                            3 - SCPH-0034: GunCon\n";

TEST(command_line, usage_lists_the_switches_and_the_pad_kinds)
{
    testing::internal::CaptureStdout();
    print_usage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), usage_text);
    // Asking for help ends with code 0, unlike a bad switch, and also works inside a group. A
    // fragment is enough to match here, since the full text was compared above.
    for (const char* argument : {"-?", "-h", "-w?"})
        EXPECT_EXIT(run_to_stderr(argument), testing::ExitedWithCode(0), "Pad mode") << argument;
}

} // namespace

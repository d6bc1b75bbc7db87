/*
 * Checks how settings are read from a profile, completed with defaults and written back. Most
 * tests work on text in memory: an ini_file parses it, load_config fills the settings and adds
 * missing defaults to the profile, and save_config puts the settings into a profile. Saving into
 * the profile that was loaded is what keeps unknown lines alive. The last tests use real files in
 * a temporary folder to check which path is chosen and what a failed write reports.
 */
#include "app/config.h"
#include "win/ini_file.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers that need the
// content must check for that. Binary mode keeps line ends as they are.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller reads it back.
    std::ofstream(path, std::ios::binary) << text;
}

// Read once during start-up, before a fixture changes the current folder.
const std::string first_run = read_file(KEL_SOURCE_DIR "/tests/app/data/kel_ini_first_run.txt");

// Loads the profile text into fresh settings; answers the profile as load left it.
std::string load(const std::string& text, kel_config& config)
{
    ini_file ini;
    ini.parse(text);
    load_config(ini, config);
    return ini.text();
}

// Uses one profile for both steps, so the result holds the lines that loading left as well as
// those that saving added or changed.
std::string load_and_save(const std::string& text, kel_config& config)
{
    ini_file ini;
    ini.parse(text);
    load_config(ini, config);
    save_config(ini, config);
    return ini.text();
}

TEST(config, a_first_run_writes_every_default_in_order)
{
    // A missing data file reads as empty, so stop here instead of comparing against nothing.
    ASSERT_FALSE(first_run.empty());
    kel_config config;
    EXPECT_EQ(load("", config), first_run);

    // The keys without defaults appear when the settings are saved.
    std::string saved = load_and_save("", config);
    // Builds the saved text from the first-run text: the two joystick lines go directly after the
    // last hotkey, and the card section goes at the end.
    std::string expected = first_run;
    const std::string last_hotkey = "KeyScreenShot=88\n";
    expected.insert(expected.find(last_hotkey) + last_hotkey.size(),
                    "JoystickDevice1=00000000000000000000000000000000\n"
                    "JoystickDevice2=00000000000000000000000000000000\n");
    expected += "[Cards]\nCard1=\nCard2=\n";
    EXPECT_EQ(saved, expected);

    // Loading what was saved changes nothing more.
    kel_config again;
    EXPECT_EQ(load_and_save(saved, again), saved);
}

TEST(config, defaults_of_the_bindings_and_hotkeys)
{
    kel_config config;
    load("", config);
    EXPECT_EQ(config.pads[0].bindings[0].key, 57);   // Select
    EXPECT_EQ(config.pads[0].bindings[7].key, 157);  // R2
    EXPECT_EQ(config.pads[1].bindings[1].key, -1);
    EXPECT_EQ(config.pads[1].bindings[1].joystick_slot, 1);
    EXPECT_EQ(config.pads[0].bindings[19].joystick_input, -1);
    EXPECT_EQ(config.hotkeys[hotkey_fast_forward], 0x0E);
    // The same key as KeyScreenShot=88 in the profile, which stores it in decimal: 0x58 is 88.
    EXPECT_EQ(config.hotkeys[hotkey_screenshot], 0x58);
    EXPECT_TRUE(config.frequency_auto);
    EXPECT_EQ(config.frequency, 44100);
    EXPECT_EQ(config.bios_path[0], "bios/scph1001.bin");
}

TEST(config, flags_and_floats_are_read_and_saved_as_their_types_say)
{
    kel_config config;
    // Holds a flag that is neither 0 nor 1, floats with and without a value, and a frequency, to
    // show how each type is read.
    std::string text = "[Graphics]\nPauseWhenDefocused=7\nGamma=1.5\nBrightness=-0.25\nContrast=\n"
                       "[Sound]\nFrequency=22050\nSync=0\n";
    std::string loaded = load(text, config);
    EXPECT_TRUE(config.pause_when_defocused);
    EXPECT_FLOAT_EQ(config.gamma, 1.5f);
    EXPECT_FLOAT_EQ(config.brightness, -0.25f);
    // A key that is present but empty reads as zero.
    EXPECT_FLOAT_EQ(config.contrast, 0.0f);
    // Naming a frequency turns the automatic choice off; without the key it stays on, as the
    // defaults test shows.
    EXPECT_FALSE(config.frequency_auto);
    EXPECT_EQ(config.frequency, 22050);
    EXPECT_FALSE(config.sound_sync);
    // Loading writes back what it read.
    EXPECT_NE(loaded.find("PauseWhenDefocused=7\n"), std::string::npos);
    EXPECT_NE(loaded.find("Gamma=1.5\n"), std::string::npos);
    EXPECT_NE(loaded.find("Contrast=\n"), std::string::npos);

    ini_file ini;
    ini.parse(loaded);
    save_config(ini, config);
    // Saving, unlike loading, rewrites the values in a fixed form: a flag of 7 becomes 1 and
    // floats get six decimals.
    EXPECT_EQ(ini.find("Graphics", "PauseWhenDefocused"), "1");
    EXPECT_EQ(ini.find("Graphics", "Gamma"), "1.500000");
    EXPECT_EQ(ini.find("Graphics", "Brightness"), "-0.250000");
    EXPECT_EQ(ini.find("Graphics", "Contrast"), "0.000000");
    EXPECT_EQ(ini.find("Sound", "Frequency"), "22050");
}

// Sixteen bytes are 32 hex digits, so 30 and 34 digits are both refused. Digits of either case are
// read, and lower case is written.
TEST(config, guids_count_only_with_16_bytes)
{
    const std::string guid = "0123456789abcdef0123456789ABCDEF";
    struct {
        const char* line;  // the Input line of pad 1
        bool has_joystick;
        std::string saved;
    } cases[] = {
        {"JoystickDevice1=0123456789abcdef0123456789ABCDEF", true, "0123456789abcdef0123456789abcdef"},
        {"JoystickDevice1=NULL", false, "NULL"},
        {"JoystickDevice1=0123456789abcdef0123456789abcd", false, "NULL"},  // 30 digits
        {"JoystickDevice1=0123456789abcdef0123456789ABCDEF00", false, "NULL"},
        {"", true, "00000000000000000000000000000000"},  // absent: a GUID no device has
    };
    for (const auto& c : cases) {
        kel_config config;
        ini_file ini;
        ini.parse(std::string("[Input]\n") + c.line + "\n");
        load_config(ini, config);
        EXPECT_EQ(config.pads[0].has_joystick, c.has_joystick) << c.line;
        save_config(ini, config);
        EXPECT_EQ(ini.find("Input", "JoystickDevice1"), c.saved) << c.line;
    }

    // An unusable sound device leaves no Device key at all, where a joystick would be saved as
    // NULL.
    struct {
        const char* value;
        std::optional<std::string> saved;
    } sound[] = {
        {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
        {"00112233445566778899aabbccddee", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : sound) {
        kel_config config;
        load(std::string("[Sound]\nDevice=") + c.value + "\n", config);
        EXPECT_EQ(config.sound_device.has_value(), c.saved.has_value()) << c.value;
        // An empty profile is used so that a Device line found afterwards can only come from the
        // save.
        ini_file fresh;
        save_config(fresh, config);
        EXPECT_EQ(fresh.find("Sound", "Device"), c.saved) << c.value;
    }
}

TEST(config, controller_numbers_outside_the_pad_kinds_give_no_controller)
{
    struct {
        const char* value;
        int32_t type;
        const char* saved;
    } cases[] = {{"2", 2, "2"}, {"0", 0, "0"}, {"-1", -1, "-1"}, {"4", -1, "-1"}, {"-7", -1, "-1"}};
    // A number outside the range becomes -1 in the settings, while the saved text shows that the
    // bad value in the profile is replaced too: "4" is written back as "-1".
    for (const auto& c : cases) {
        kel_config config;
        std::string loaded = load(std::string("[Controllers]\nController1Type=") + c.value + "\n", config);
        EXPECT_EQ(config.controller_type[0], c.type) << c.value;
        ini_file ini;
        ini.parse(loaded);
        save_config(ini, config);
        EXPECT_EQ(ini.find("Controllers", "Controller1Type"), c.saved) << c.value;
    }
}

TEST(config, unknown_sections_and_lines_survive_a_save)
{
    const std::string text = "; my notes\n[Extra]\nmine=1\n[Input]\nOddKey=x\n; about pads\n"
                             "Key1Select=100\n[Cards]\nCard1=slot1.mcr\n";
    kel_config config;
    std::string saved = load_and_save(text, config);
    EXPECT_EQ(config.pads[0].bindings[0].key, 100);
    EXPECT_EQ(config.card_file[0], "slot1.mcr");
    ini_file ini;
    ini.parse(saved);
    // The known key keeps its place between the foreign lines, and whatever the save adds to this
    // section must come after it.
    EXPECT_TRUE(saved.starts_with("; my notes\n[Extra]\nmine=1\n[Input]\nOddKey=x\n; about pads\nKey1Select=100\n"))
        << saved;
    EXPECT_EQ(ini.find("Cards", "Card1"), "slot1.mcr");
    // Card2 was not in the text, so the save adds it with an empty value.
    EXPECT_EQ(ini.find("Cards", "Card2"), "");
}

TEST(config, a_damaged_file_gives_defaults_for_what_cannot_be_read)
{
    // Cut inside a section header: nothing after it belongs to a known section.
    std::string cut = first_run.substr(0, first_run.find("[Sound]") + 4) + "\n" +
                      "Latency=99\n\x01\x02\xff garbage\n[Graphics\nGamma=nan\nFrameSkip=\n";
    kel_config config;
    load(cut, config);
    EXPECT_EQ(config.latency, 20);
    EXPECT_FLOAT_EQ(config.gamma, 1.0f);
    EXPECT_TRUE(config.frame_skip);

    kel_config bad;
    // These headers are whole, so the values themselves are tested: inf gives the default gamma,
    // text without a number gives 0, and "0.5xyz" gives the number it starts with.
    load("[Graphics]\nGamma=inf\nBrightness=abc\nContrast=0.5xyz\n[Sound]\nLatency=-5\n", bad);
    EXPECT_FLOAT_EQ(bad.gamma, 1.0f);
    EXPECT_FLOAT_EQ(bad.brightness, 0.0f);
    EXPECT_FLOAT_EQ(bad.contrast, 0.5f);
    EXPECT_EQ(bad.latency, -5);  // out of range values are kept as read

    // Every prefix of a full file loads.
    for (size_t n = 0; n <= first_run.size(); n += 53) {
        kel_config c;
        load(first_run.substr(0, n), c);
    }
}

TEST(config, long_texts_are_cut_to_1023_characters)
{
    kel_config config;
    // A path and a card name go through the same limit, and what is beyond it is dropped without
    // refusing the value.
    load("[Paths]\nSaveStatePath=" + std::string(2000, 'p') + "\n[Cards]\nCard2=" +
             std::string(1500, 'c') + "\n",
         config);
    EXPECT_EQ(config.save_state_path.size(), 1023u);
    EXPECT_EQ(config.card_file[1].size(), 1023u);
}

// Gives each test its own temporary folder with a program and a work folder inside, and makes work
// the current one. A plain "kel.ini" in a test therefore means the file in work.
class config_files : public testing::Test {
protected:
    void SetUp() override
    {
        // Must be a writable array, because mkdtemp puts the final name into it.
        char pattern[] = "/tmp/kel_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(std::system(("mkdir -p " + dir_ + "/program " + dir_ + "/work").c_str()), 0);
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_ = here;
        ASSERT_EQ(chdir((dir_ + "/work").c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the temporary folder before removing it, so that later tests do not run in a
        // folder that is gone.
        EXPECT_EQ(chdir(old_.c_str()), 0);
        std::system(("rm -rf " + dir_).c_str());
    }

    std::string dir_, old_;
};

TEST_F(config_files, the_file_beside_the_program_wins_over_the_current_folder)
{
    const std::string program = dir_ + "/program";
    // With no file in either place, the path beside the program is the answer.
    EXPECT_EQ(config_path(program), program + "/kel.ini");
    write_file("kel.ini", "[Paths]\nSaveStatePath=here\n");
    EXPECT_EQ(config_path(program), "kel.ini");

    // Reading and writing both use the file in the current folder.
    kel_config config;
    ASSERT_TRUE(load_config(config_path(program), config));
    EXPECT_EQ(config.save_state_path, "here");
    config.card_file[0] = "a.mcr";
    ASSERT_TRUE(save_config(config_path(program), config));
    EXPECT_NE(read_file("kel.ini").find("Card1=a.mcr\n"), std::string::npos);
    // The save went to the current folder and did not create a second file beside the program.
    EXPECT_NE(access((program + "/kel.ini").c_str(), F_OK), 0);

    // Now both files exist, and even an empty one beside the program is preferred.
    write_file(program + "/kel.ini", "");
    EXPECT_EQ(config_path(program), program + "/kel.ini");
}

TEST_F(config_files, a_file_that_cannot_be_written_is_told_once)
{
    // The missing folder is never created, so no file can be opened there.
    const std::string path = dir_ + "/missing/kel.ini";
    kel_config config;
    // One capture spans both calls, so the two failures together must print a single line.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_config(path, config));
    EXPECT_FALSE(save_config(path, config));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "config: cannot write " + path + "\n");
}

} // namespace

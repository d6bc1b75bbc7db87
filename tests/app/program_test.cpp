// Runs the kel program itself, copied into a scratch folder, without a display.

#include "cd/cd_device_catalog.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct result {
    // This is -1 when the program did not end by itself, for example when a signal killed it.
    int exit_code;
    std::string output;
};

class program : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array.
        char pattern[] = "/tmp/kel_prog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // KEL_PROGRAM is pasted between string literals and so has to be one itself. Running a
        // copy keeps the settings file written beside the program inside the scratch folder.
        ASSERT_EQ(std::system(("mkdir " + dir_ + "/work && cp " KEL_PROGRAM " " + dir_ + "/kel").c_str()), 0);
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // Runs the copy from the folder "work" beside it; environment is put first.
    result run(const std::string& arguments, const std::string& environment = "")
    {
        // The shell splits and expands the arguments, so a caller must quote what the shell would
        // change. The display variables are removed before environment is applied, which lets a
        // test set one of them again. Standard error joins standard output in the result.
        std::string command = "cd " + dir_ + "/work && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                              environment + " ../kel " + arguments + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string output;
        std::array<char, 4096> buffer;
        size_t n;
        // Read to the end before pclose, so the program cannot stall on a full pipe while it is
        // being waited for.
        while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0)
            output.append(buffer.data(), n);
        int status = pclose(p);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }

    std::string read(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir_;
};

TEST_F(program, help_prints_the_usage_without_a_display)
{
    for (const char* option : {"-?", "-h"}) {
        // The quotes keep the shell from taking the ? as a file name pattern.
        result r = run(std::string("'") + option + "'");
        EXPECT_EQ(r.exit_code, 0) << option;
        EXPECT_TRUE(r.output.starts_with("kel [options] <path to cd> [<ppf file>] [<save state>]\n")) << r.output;
        EXPECT_TRUE(r.output.ends_with("                            3 - SCPH-0034: GunCon\n")) << r.output;
    }
}

TEST_F(program, a_bad_switch_ends_with_code_1_before_any_window)
{
    result r = run("-q");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, "\nError: Unknown switch 'q'\n");
}

TEST_F(program, x_writes_the_settings_beside_the_program_and_opens_no_window)
{
    result r = run("-x -a0,my.mcr");
    EXPECT_EQ(r.exit_code, 0);
    // One line for each CD drive the kernel lists (none on a machine without).
    std::string drives;
    // Built from this machine's own catalog, so the test holds with and without drives.
    for (const cd_device& d : read_cd_device_catalog("/sys"))
        drives += d.path + " " + std::to_string(d.host) + ":" + std::to_string(d.target) + " " + d.vendor + " " +
                  d.model + "\n";
    EXPECT_EQ(r.output, drives);
    std::string ini = read(dir_ + "/kel.ini");
    EXPECT_TRUE(ini.starts_with("[Paths]\nSaveStatePath=saves\n")) << ini;
    EXPECT_NE(ini.find("Card1=my.mcr\n"), std::string::npos);
    // The current folder is "work", so this tells writing beside the program from writing where it
    // was started.
    EXPECT_FALSE(exists(dir_ + "/work/kel.ini"));
}

TEST_F(program, uses_the_settings_in_the_current_folder_when_only_there)
{
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program starts.
    std::ofstream(dir_ + "/work/kel.ini") << "[Graphics]\nGamma=1.5\n";
    EXPECT_EQ(run("-x").exit_code, 0);
    EXPECT_FALSE(exists(dir_ + "/kel.ini"));
    // The six decimals show that the program read 1.5 and wrote the file again instead of leaving
    // it alone.
    EXPECT_NE(read(dir_ + "/work/kel.ini").find("Gamma=1.500000\n"), std::string::npos);
}

// With a display the window opens first; that run is the window tests' part.
TEST_F(program, without_a_display_opens_no_window_and_still_writes_the_settings)
{
    result r = run("game.cue");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "kel: no display for the main window\n");
    EXPECT_TRUE(exists(dir_ + "/kel.ini"));
}

} // namespace

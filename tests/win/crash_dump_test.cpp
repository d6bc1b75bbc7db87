/*
 * Checks the crash report from its file name to its last line, and the text lookup for system
 * error numbers. The path cases call crash_dump_path alone with a buffer of known size. The report
 * cases share a fixture that makes a scratch folder and builds a false SIGSEGV from a filled
 * siginfo_t and the registers of the running thread, so no real crash is needed. They then compare
 * the return value of minidump, what it printed and what is in the file.
 */
#include "win/crash_dump.h"
#include "win/system_error_text.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <ucontext.h>
#include <unistd.h>

namespace {

TEST(crash_dump_path, replaces_the_program_files_extension)
{
    // The counter is written as four lowercase hex digits, padded with zeros: 0x1A2B gives 1a2b
    // and 0x10 gives 0010. Only the last extension gives way, so c.d.e becomes c.d.0010.mdmp.
    struct {
        const char* program;
        unsigned counter;
        const char* expected;
    } cases[] = {
        {"/emu/prog.exe", 0x1A2B, "/emu/prog.1a2b.mdmp"},
        {"/emu/kel", 0x0007, "/emu/kel.0007.mdmp"},
        // A dot in a folder name is not the file's extension.
        {"/home/u/emu.d/kel", 0xFFFF, "/home/u/emu.d/kel.ffff.mdmp"},
        {"/a.b/c.d.e", 0x10, "/a.b/c.d.0010.mdmp"},
    };
    for (const auto& c : cases) {
        char out[1024];
        ASSERT_TRUE(crash_dump_path(out, sizeof out, c.program, c.counter)) << c.program;
        EXPECT_STREQ(out, c.expected);
    }
    // Twelve bytes is the exact fit for "k.0001.mdmp": 1 + 5 + 5 characters and the terminating
    // zero. "/emu/kel.0001.mdmp" needs 19, so it must be refused rather than cut short.
    char small[12];
    EXPECT_FALSE(crash_dump_path(small, sizeof small, "/emu/kel", 1));
    EXPECT_TRUE(crash_dump_path(small, sizeof small, "k", 1));
    EXPECT_FALSE(crash_dump_path(small, sizeof small, "", 1));
}

class minidump_test : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kel_dump_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        prepare_crash_dump();
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    // A report of a fault at address 0x10, as a signal handler would get it.
    bool dump(const char* path, std::string& console)
    {
        siginfo_t info = {};
        info.si_signo = SIGSEGV;
        info.si_code = SEGV_MAPERR;
        info.si_addr = reinterpret_cast<void*>(0x10);
        // getcontext fills in the current registers, which gives the report a genuine rip and
        // stack to print although nothing has faulted.
        ucontext_t uc;
        getcontext(&uc);
        crash_context context{SIGSEGV, &info, &uc};
        testing::internal::CaptureStdout();
        bool ok = minidump(minidump_full, context, nullptr, path);
        console = testing::internal::GetCapturedStdout();
        return ok;
    }

    std::string dir_;
};

TEST_F(minidump_test, writes_signal_address_registers_and_backtrace)
{
    std::string path = dir_ + "/kel.1234.mdmp";
    std::string console;
    ASSERT_TRUE(dump(path.c_str(), console));
    EXPECT_EQ(console, "minidump: saved dump to " + path + "\n");
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    std::string report = s.str();
    EXPECT_NE(report.find("Unhandled exception\n"), std::string::npos);
    EXPECT_NE(report.find("signal 11 (SIGSEGV), code 1, address 0x0000000000000010\n"), std::string::npos);
    EXPECT_NE(report.find("rip = 0x"), std::string::npos);
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
    // The closing line comes last, so finding it at the very end shows that the report was not cut
    // off on the way.
    EXPECT_TRUE(report.ends_with("end of report\n")) << report;
}

// A report that did not reach the disk is not reported as saved.
TEST_F(minidump_test, a_report_that_could_not_be_written_is_not_saved)
{
    std::string console;
    // /dev/full opens normally and fails on writing with "no space left", while the missing folder
    // below fails already on opening. Both ways must end in false.
    EXPECT_FALSE(dump("/dev/full", console));
    EXPECT_EQ(console.find("saved"), std::string::npos) << console;
    EXPECT_FALSE(dump((dir_ + "/missing/kel.mdmp").c_str(), console));
    EXPECT_EQ(console.find("saved"), std::string::npos) << console;
}

TEST(system_error_text, gives_the_systems_text_or_nothing)
{
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
    // 99999 is no errno value. The answer must be empty, not a made-up text such as the "Unknown
    // error" that strerror gives.
    EXPECT_EQ(system_error_text(99999), "");
}

} // namespace

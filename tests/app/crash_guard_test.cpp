/*
 * Lets child processes die of a fatal signal and checks what the crash guard leaves behind. Three
 * tests use gtest's death tests, which judge the child's exit status and standard error; the last
 * forks by hand so that the parent can play the debugger through ptrace. The guard is installed in
 * the children, so the test process keeps its own signal handling. Child and parent share the
 * result through a report path in a fresh temporary directory.
 */
#include "app/crash_guard.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An address the compiler cannot see through, so the bad store really happens.
volatile uintptr_t bad_address = 0x10;

[[gnu::noinline]] void crash()
{
    *reinterpret_cast<volatile int*>(bad_address) = 1;
}

class crash_guard : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kel_crash_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        report_ = dir_ + "/kel.mdmp";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

    std::string read(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_, report_;
};

TEST_F(crash_guard, a_crash_writes_the_report_and_exits_with_code_1)
{
    // The messages go to standard output; the death test watches standard error.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            install_crash_guard(report_.c_str());
            crash();
        },
        testing::ExitedWithCode(1),
        "minidump: saved dump to .*kel.mdmp\nFatal error: unhandled exception\n$");
    // The parent finds the file because a fast-style death test forks: a re-executed child would
    // run SetUp again and write into another directory.
    std::string report = read(report_);
    EXPECT_NE(report.find("(SIGSEGV)"), std::string::npos) << report;
    EXPECT_NE(report.find("address 0x0000000000000010"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("end of report\n")) << report;
}

TEST_F(crash_guard, an_abort_is_caught_too)
{
    EXPECT_EXIT(
        {
            dup2(2, 1);
            install_crash_guard(report_.c_str());
            std::abort();
        },
        testing::ExitedWithCode(1), "Fatal error: unhandled exception\n$");
    EXPECT_NE(read(report_).find("(SIGABRT)"), std::string::npos);
}

TEST_F(crash_guard, a_report_that_cannot_be_written_leaves_the_signal_to_the_system)
{
    std::string nowhere = dir_ + "/missing/kel.mdmp";
    EXPECT_EXIT(
        {
            dup2(2, 1);
            install_crash_guard(nowhere.c_str());
            crash();
        },
        testing::KilledBySignal(SIGSEGV), "could not create");
}

// Under a debugger the guard stands aside: the debugger sees the fault and no
// report is written.
TEST_F(crash_guard, writes_nothing_while_a_debugger_is_attached)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        // Gives the parent a known first stop before the guard is installed; status 77 above tells
        // it that tracing was refused.
        raise(SIGSTOP);
        install_crash_guard(report_.c_str());
        crash();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "ptrace is not permitted here";
    ASSERT_TRUE(WIFSTOPPED(status));
    // Zero swallows the child's own SIGSTOP. Later stops are resumed with the signal they
    // reported, so the SIGSEGV really reaches the child and finally kills it.
    int deliver = 0;
    int faults_seen = 0;
    for (;;) {
        ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(intptr_t(deliver))), 0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFSTOPPED(status))
            break;
        deliver = WSTOPSIG(status);
        if (deliver == SIGSEGV)
            faults_seen++;
    }
    // At least one, since a handler that returns makes the same store fault again.
    EXPECT_GE(faults_seen, 1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_NE(access(report_.c_str(), F_OK), 0);
}

} // namespace

// The console-captured cases, run through the GTE's entry points the way the
// fixture's header says: zero all registers, write the inputs in order, run the
// command word 0x4A000000 | command, read all 64 registers back.

#include "cpu/gte.h"
#include "cpu/gte_sample.h"

#include <gtest/gtest.h>

namespace {

TEST(gte_sample, every_case_matches_the_console)
{
    std::string error;
    std::vector<gte_sample_case> cases = load_gte_samples(error);
    if (cases.empty()) GTEST_SKIP() << "console GTE cases not available: " << error;
    int failed = 0;
    for (const gte_sample_case& c : cases) {
        uint32_t data[32] = {};
        uint32_t ctrl[32] = {};
        for (unsigned i = 0; i < 32; ++i) gte_write_data(data, ctrl, i, c.in[i]);
        for (unsigned i = 0; i < 32; ++i) gte_write_ctrl(ctrl, i, c.in[32 + i]);
        if (c.command != 0xFFFFFFFFu) gte_command(data, ctrl, 0x4A000000u | c.command);
        bool ok = matches_console(
            c, [&](uint32_t i) { return i < 32 ? gte_read_data(data, ctrl, i) : gte_read_ctrl(ctrl, i - 32); });
        failed += ok ? 0 : 1;
    }
    EXPECT_EQ(failed, 0) << "of " << cases.size() << " cases";
    EXPECT_EQ(cases.size(), 115u);
}

} // namespace

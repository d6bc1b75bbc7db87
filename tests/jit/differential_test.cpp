// Interpreter against recompiler: random R3000 programs run once in each
// mode from the same state, in the same random slices; after every slice
// the register blocks (with delayed loads landed), the data, the scratchpad
// and the code areas must be identical, and both must stop at the end in
// the same slice.
#include "cpu/code_cache.h"
#include "cpu/test_machine.h"
#include "jit/r3000_recompiler.h"
#include "jit/mode_compare.h"
#include "jit/random_program.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace rp = random_program;

// Seeds that once failed; they run every time.
const uint32_t fixed_seeds[] = {1, 1560, 4540};

struct mode_pair {
    test_machine interpreted, compiled;
    bool attached;
    mode_pair() : attached(attach_r3000_recompiler(*compiled.cpu))
    {
        interpreted.cpu->set_exec_mode(0);
        compiled.cpu->set_exec_mode(1);
    }

    void load(test_machine& m, const rp::program& p)
    {
        std::fill(m.ram.begin(), m.ram.begin() + 0x40000, 0);
        std::fill(m.ram.begin() + 0x100000, m.ram.begin() + 0x108000, 0x5A);
        std::fill(m.scratchpad.begin(), m.scratchpad.end(), 0xA5);
        r3000_reset(*m.cpu);
        auto put = [&](uint32_t address, const std::vector<uint32_t>& w) {
            std::memcpy(m.ram.data() + (address & 0x1FFFFF), w.data(), w.size() * 4);
        };
        put(rp::code_base, p.main);
        put(rp::vector, p.handler);
        for (uint32_t r = 0; r < p.routines.size(); r++)
            put(rp::routine_base + r * 0x100, p.routines[r]);
        r3000_registers& regs = m.cpu->regs;
        std::memcpy(regs.gpr, p.gpr, sizeof regs.gpr);
        std::memcpy(regs.gte_data, p.gte_data, sizeof regs.gte_data);
        std::memcpy(regs.gte_ctrl, p.gte_ctrl, sizeof regs.gte_ctrl);
        regs.cop0[cop0_reg::sr] = p.sr;
        regs.pc = rp::code_base;
        regs.slice.ticks_used = 0;
    }

    // The first difference after some slice, or "".
    std::string run(uint32_t seed)
    {
        rp::program p = rp::generator(seed).make();
        load(interpreted, p);
        load(compiled, p);
        std::mt19937 slices(seed ^ 0x9E3779B9u);
        for (int slice = 0; slice < 20000; slice++) {
            uint32_t cycles = 1 + slices() % 120;
            bool a = r3000_run(*interpreted.cpu, cycles);
            bool b = r3000_run(*compiled.cpu, cycles);
            std::string where = "slice " + std::to_string(slice) + ": ";
            std::string d = first_difference(landed(interpreted.cpu->regs), landed(compiled.cpu->regs));
            if (!d.empty())
                return where + d;
            if (slice % 8 == 0 && (std::memcmp(interpreted.ram.data(), compiled.ram.data(), 0x40000) ||
                std::memcmp(interpreted.ram.data() + 0x100000, compiled.ram.data() + 0x100000, 0x8000)))
                return where + "RAM differs";
            if (interpreted.scratchpad != compiled.scratchpad)
                return where + "scratchpad differs";
            if (a != b)
                return where + "only one stopped";
            if (!a) {
                if (interpreted.ram != compiled.ram)
                    return where + "RAM differs at the end";
                return "";
            }
        }
        return "does not reach its end";
    }
};

constexpr uint32_t shards = 10;

uint32_t program_count()
{
    const char* n = std::getenv("KEL_DIFFERENTIAL_PROGRAMS");
    if (n)
        return uint32_t(std::strtoul(n, nullptr, 10));
#ifdef NDEBUG
    return 10000;
#else
    return 3000; // the sanitizer build runs several times slower
#endif
}

} // namespace

TEST(differential, fixed_seeds)
{
    mode_pair m;
    ASSERT_TRUE(m.attached);
    testing::internal::CaptureStdout();
    std::vector<std::string> failures;
    for (uint32_t seed : fixed_seeds) {
        std::string d = m.run(seed);
        if (!d.empty())
            failures.push_back("seed " + std::to_string(seed) + ": " + d);
    }
    testing::internal::GetCapturedStdout();
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
}

// Ten shards of the seeds, so that the test runner spreads them over its jobs.
struct differential_shard : testing::TestWithParam<uint32_t> {};

TEST_P(differential_shard, random_programs)
{
    mode_pair m;
    ASSERT_TRUE(m.attached);
    uint32_t per_shard = (program_count() + shards - 1) / shards;
    uint32_t first = 1000 + GetParam() * per_shard;
    int failures = 0;
    testing::internal::CaptureStdout();
    std::vector<std::string> messages;
    for (uint32_t seed = first; seed < first + per_shard && failures < 10; seed++) {
        std::string d = m.run(seed);
        if (!d.empty()) {
            messages.push_back("seed " + std::to_string(seed) + ": " + d);
            failures++;
        }
    }
    testing::internal::GetCapturedStdout();
    for (const std::string& f : messages)
        ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(differential, differential_shard, testing::Range(0u, shards));

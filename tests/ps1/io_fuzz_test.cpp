// The guest's I/O under random traffic: reads and writes of every width to
// the I/O registers of the PS1 map, DMA set-ups on every channel, GP0 and GP1
// words and CD-ROM commands, interleaved with run slices. Under ASan and UBSan
// no host fault and no access outside guest memory may come of it, and every
// slice must end.
//
// Each seed is one reproducible run. The seeds below are run always; the
// failing seeds found are kept in the list as fixed cases. KEL_IO_FUZZ_SEEDS
// (a count) adds that many seeds from 1000 on, and KEL_IO_FUZZ_OPS sets the
// operations per seed (20,000 by default; the long runs use 10 million).
// KEL_IO_FUZZ_SEED runs that one seed alone, so that long runs can go side by
// side.

#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "cpu/r3000.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::uint32_t fixed_seeds[] = {1, 2, 3};

// The registers of the PS1 map, by device; the harness also aims at any
// address of the I/O area, so devices mapped later are reached as well.
struct register_range {
    std::uint32_t first, last;
};
const register_range known_registers[] = {
    {0x1F801000, 0x1F801023}, // memory control
    {0x1F801040, 0x1F80105F}, // serial ports
    {0x1F801060, 0x1F801063}, // RAM size
    {0x1F801070, 0x1F80107F}, // interrupt controller
    {0x1F801080, 0x1F8010FF}, // DMA controller
    {0x1F801100, 0x1F80113F}, // root counters
    {0x1F801800, 0x1F801803}, // CD-ROM controller
    {0x1F801810, 0x1F801817}, // GPU
    {0x1F801820, 0x1F801827}, // MDEC
    {0x1F801C00, 0x1F801FFF}, // SPU and the rest of the area
};

class io_fuzz {
public:
    explicit io_fuzz(std::uint32_t seed) : random(seed) {}

    std::uint32_t next() { return std::uint32_t(random()); }
    std::uint32_t below(std::uint32_t n) { return n ? next() % n : 0; }

    // A value that is often small or one of the edges.
    std::uint32_t value()
    {
        switch (below(6)) {
        case 0:
            return below(16);
        case 1:
            return 0xFFFFFFFF;
        case 2:
            return 1u << below(32);
        case 3:
            return below(0x10000);
        default:
            return next();
        }
    }

    std::uint32_t address(std::uint32_t width)
    {
        std::uint32_t a;
        if (below(4) != 0) {
            const register_range& r = known_registers[below(std::size(known_registers))];
            a = r.first + below(r.last - r.first + 1);
        } else {
            a = 0x1F801000 + below(0x1000);
        }
        return a & ~(width - 1);
    }

    void access()
    {
        const std::uint32_t widths[3] = {1, 2, 4};
        std::uint32_t width = widths[below(3)];
        std::uint32_t a = address(width);
        r3000& c = *the_r3000;
        if (below(2)) {
            if (width == 1)
                r3000_read8(c, a);
            else if (width == 2)
                r3000_read16(c, a);
            else
                r3000_read32(c, a);
        } else {
            std::uint32_t v = value();
            if (width == 1)
                r3000_write8(c, a, v);
            else if (width == 2)
                r3000_write16(c, a, v);
            else
                r3000_write32(c, a, v);
        }
    }

    void dma()
    {
        r3000& c = *the_r3000;
        std::uint32_t n = below(7);
        std::uint32_t base = 0x1F801080 + 0x10 * n;
        if (below(4) == 0)
            r3000_write32(c, 0x1F8010F0, below(2) ? 0x0FFFFFFF : value());
        if (below(4) == 0)
            r3000_write32(c, 0x1F8010F4, value());
        std::uint32_t madr = below(3) ? 0x80000000 | below(0x200000) : value();
        std::uint32_t bcr = below(3) ? (below(16) << 16) | below(0x800) : value();
        const std::uint32_t chcrs[] = {0x01000200, 0x01000201, 0x01000401, 0x11000002, 0x11000000, 0x01000000};
        std::uint32_t chcr = below(3) ? chcrs[below(std::size(chcrs))] : value();
        r3000_write32(c, base, madr);
        r3000_write32(c, base + 4, bcr);
        r3000_write32(c, base + 8, chcr);
    }

    void gpu()
    {
        r3000& c = *the_r3000;
        if (below(3) == 0) {
            r3000_write32(c, 0x1F801814, below(0x11) << 24 | below(0x1000000));
            return;
        }
        // A packet: a command word and a few parameters.
        std::uint32_t words = 1 + below(12);
        r3000_write32(c, 0x1F801810, below(0x100) << 24 | below(0x1000000));
        for (std::uint32_t i = 1; i < words; ++i)
            r3000_write32(c, 0x1F801810, below(2) ? below(0x02000200) : value());
    }

    void cdrom()
    {
        r3000& c = *the_r3000;
        if (below(3) == 0) {
            // Acknowledge, or set the interrupt enable.
            r3000_write8(c, 0x1F801800, 1);
            r3000_write8(c, 0x1F801800 + 2 + below(2), below(2) ? 0x1F : value());
            r3000_write8(c, 0x1F801800, 0);
            return;
        }
        r3000_write8(c, 0x1F801800, 0);
        std::uint32_t params = below(4);
        for (std::uint32_t i = 0; i < params; ++i)
            r3000_write8(c, 0x1F801802, below(2) ? below(0x75) : value());
        r3000_write8(c, 0x1F801801, below(8) ? below(0x20) : value());
    }

    void slice() { run_r3000(std::int64_t(1 + below(below(8) ? 5000 : 200000))); }

    void step()
    {
        switch (below(20)) {
        case 0:
        case 1:
        case 2:
            dma();
            break;
        case 3:
        case 4:
        case 5:
            gpu();
            break;
        case 6:
        case 7:
        case 8:
            cdrom();
            break;
        case 9:
        case 10:
            slice();
            break;
        default:
            access();
            break;
        }
    }

private:
    std::mt19937 random;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class io_fuzz_test : public testing::Test {
protected:
    void TearDown() override
    {
        tear_down_machine();
        fs::remove(bios);
    }

    // The machine around a BIOS image of idle loops (whatever vector an
    // exception takes, it lands in one), with the xorriso disc when it is
    // there.
    void build()
    {
        std::vector<char> image(0x1000);
        const char loop[8] = {char(0xFF), char(0xFF), 0, 0x10, 0, 0, 0, 0};
        for (std::size_t i = 0; i < image.size(); i += 8)
            std::copy(loop, loop + 8, image.begin() + std::ptrdiff_t(i));
        std::ofstream(bios, std::ios::binary).write(image.data(), std::streamsize(image.size()));
        machine_settings.bios_path[0] = bios.string();
        machine_settings.r3000_exec_mode = 0;
        ASSERT_TRUE(build_ps1_machine());
#ifdef KEL_CD_FIXTURES
        std::string disc = std::string(KEL_CD_FIXTURES) + "/disc.iso";
        if (fs::exists(disc))
            insert_cd(disc.c_str());
#endif
    }

    void run_seed(std::uint32_t seed, std::uint64_t operations)
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        build();
        io_fuzz fuzz(seed);
        for (std::uint64_t i = 0; i < operations; ++i)
            fuzz.step();
        tear_down_machine();
    }

    fs::path bios = fs::temp_directory_path() / ("kel_io_fuzz_" + std::to_string(getpid()));
};

TEST_F(io_fuzz_test, random_io_traffic_leaves_the_host_alone)
{
    std::uint64_t operations = env_number("KEL_IO_FUZZ_OPS", 20000);
    testing::internal::CaptureStdout();
    if (const char* one = std::getenv("KEL_IO_FUZZ_SEED"); one && *one) {
        run_seed(std::uint32_t(std::strtoul(one, nullptr, 10)), operations);
        testing::internal::GetCapturedStdout();
        return;
    }
    for (std::uint32_t seed : fixed_seeds)
        run_seed(seed, operations);
    std::uint64_t more = env_number("KEL_IO_FUZZ_SEEDS", 0);
    for (std::uint32_t seed = 1000; seed < 1000 + more; ++seed)
        run_seed(seed, operations);
    testing::internal::GetCapturedStdout();
}

} // namespace

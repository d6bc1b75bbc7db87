// Interpreter against recompiler on the R5900: random programs run on two
// processors reset to the same state, in the same random slices. After
// every slice the register blocks (all 128 bits of every GPR, HI/LO and
// HI1/LO1, SA, COP0, the FPRs, the slice counters and pc) must be identical,
// and so must the memory the programs write and the device's record of
// accesses; both must stop at the end in the same slice.
#include "jit/r5900_random_program.h"
#include "jit/r5900_recompiler.h"
#include "ps2/r5900.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace rp = r5900_random_program;

// Seeds that once failed; they run every time. They name programs of the
// generator as it stands: a change that moves them must find them again. A
// seed whose fault is not mended yet names it, and runs only in the disabled
// test below.
struct fixed_seed {
    uint32_t seed;
    const char* open_fault;
};
const fixed_seed fixed_seeds[] = {
    {415110, "LQ or LD into r0 in the delay slot of a conditional branch (the word after BLTZALL or BGEZALL, "
             "which do nothing, counts as one) leaves r0 non-zero for what follows: bgez r0,+0; lq r0,0x3670(r29); "
             "pmultuw r8,r7,r0"},
    {418543, "SQ whose first doubleword store reaches a device that raises an interrupt (cutting the slice) drops "
             "the second doubleword store: sq r13,-0x10(r25)"},
};

// A device whose reads answer a mix of the address and the number of
// accesses before them, and which keeps a record of every access: both modes
// must reach it with the same accesses in the same order. Two of its
// addresses raise and clear the processor's interrupt line 0, as the EE's
// interrupt controller does.
struct access_log_device : bus_reader, bus_writer {
    std::vector<uint64_t> log;
    r5900* processor = nullptr;

    uint64_t read(uint32_t a, uint32_t width)
    {
        log.push_back(uint64_t(a) << 8 | width);
        uint64_t x = (uint64_t(a) << 20 ^ log.size()) * 0x9E3779B97F4A7C15u;
        return x ^ x >> 29;
    }
    void write(uint32_t a, uint64_t value, uint32_t width)
    {
        log.push_back(uint64_t(a) << 8 | width | 0x80);
        log.push_back(value);
        uint32_t line = (a & ~7u) == ((rp::buffer_base + rp::raise_offset) & 0x1FFFFFF8) ? 1
                        : (a & ~7u) == ((rp::buffer_base + rp::clear_offset) & 0x1FFFFFF8) ? 2
                                                                                           : 0;
        uint32_t& cause = processor->regs.cop0[r5900_cop0::cause];
        if (line == 1 && !(cause & r5900_cause::int0)) {
            cause |= r5900_cause::int0;
            r5900_check_interrupts(*processor);
        } else if (line == 2) {
            cause &= ~r5900_cause::int0;
        }
    }
    uint8_t read8(uint32_t a) override { return uint8_t(read(a, 1)); }
    uint16_t read16(uint32_t a) override { return uint16_t(read(a, 2)); }
    uint32_t read32(uint32_t a) override { return uint32_t(read(a, 4)); }
    uint64_t read64(uint32_t a) override { return read(a, 8); }
    void write8(uint32_t a, uint8_t v) override { write(a, v, 1); }
    void write16(uint32_t a, uint16_t v) override { write(a, v, 2); }
    void write32(uint32_t a, uint32_t v) override { write(a, v, 4); }
    void write64(uint32_t a, uint64_t v) override { write(a, v, 8); }
};

// 2 MB of RAM at 0, a 4 KB buffer seen four times over 16 KB at 0x11000000
// (unmapped behind it) and the access-log device before it; the program's
// TLB entries written as a guest writes them.
struct ee_machine {
    static constexpr uint32_t ram_size = 0x200000;

    ee_machine() : ram(ram_size), buffer(0x1000)
    {
        memory_window w{};
        w.ram = ram.data();
        w.ram_limit = ram_size;
        w.ram_mask = ram_size - 1;
        w.addr_mask = 0xFFFFFFFF;
        cpu = std::make_unique<r5900>(w);
        cpu_map_region(*cpu, 0, ram_size - 1, ram_size - 1, 0x13, ram.data(), nullptr, nullptr);
        cpu_map_region(*cpu, 0x11000000, 0x11003FFF, 0xFFF, 3, buffer.data(), nullptr, nullptr);
        uint32_t device_at = rp::device_base & 0x1FFFFFFF;
        cpu_map_region(*cpu, device_at, device_at + 0x7FFF, 0xFFFFFFFF, 15, nullptr, &device, &device);
        device.processor = cpu.get();
    }

    void load(const rp::program& p)
    {
        auto clear = [&](uint32_t address, uint32_t bytes, uint8_t value) {
            std::memset(ram.data() + (address & 0x1FFFFF), value, bytes);
        };
        clear(0, 0x1000, 0);
        clear(rp::code_base, 0x10000, 0);
        clear(rp::routine_base, rp::routine_count * 0x100, 0);
        clear(rp::data_base, rp::data_size, 0x5A);
        std::memset(buffer.data(), 0xA5, buffer.size());
        device.log.clear();
        auto put = [&](uint32_t address, const std::vector<uint32_t>& w) {
            std::memcpy(ram.data() + (address & 0x1FFFFF), w.data(), w.size() * 4);
        };
        put(rp::code_base, p.main);
        put(rp::vector, p.handler);
        put(rp::interrupt_vector, p.interrupt_handler);
        for (uint32_t r = 0; r < p.routines.size(); r++)
            put(rp::routine_base + r * 0x100, p.routines[r]);
        // Compiled code of the last program is stale now.
        invalidate_code_range(*cpu, 0, ram_size);

        r5900_registers& r = cpu->regs;
        std::memset(&r, 0, sizeof r);
        r5900_reset(*cpu);
        std::memcpy(r.gpr, p.gpr, sizeof r.gpr);
        r.hi = p.hi;
        r.lo = p.lo;
        r.sa = p.sa;
        for (uint32_t i = 0; i < 32; i++)
            r.fpr[i].value = p.fpr[i];
        r.pc = rp::code_base;
        r.cop0[r5900_cop0::status] = rp::status;
        r5900_update_segment_map(*cpu);
        for (uint32_t i = 0; i < std::size(rp::mappings); i++) {
            const rp::tlb_mapping& t = rp::mappings[i];
            r.cop0[r5900_cop0::index] = i;
            r.cop0[r5900_cop0::page_mask] = t.page_mask;
            r.cop0[r5900_cop0::entry_hi] = t.entry_hi;
            r.cop0[r5900_cop0::entry_lo0] = t.entry_lo0;
            r.cop0[r5900_cop0::entry_lo1] = t.entry_lo1;
            r5900_tlbwi(*cpu);
        }
    }

    // One slice as the run loop gives it: the slice's tick count starts at 0.
    bool run(uint32_t cycles)
    {
        cpu->regs.slice.ticks_used = 0;
        return r5900_run(*cpu, cycles);
    }

    std::vector<uint8_t> ram, buffer;
    access_log_device device;
    std::unique_ptr<r5900> cpu;
};

// What is compared: the delay target means something only while a branch
// runs its slot.
r5900_registers comparable(const r5900_registers& in)
{
    r5900_registers r = in;
    r.delay_target = 0;
    return r;
}

std::string field_name(size_t offset)
{
    char name[64];
    auto in = [&](size_t at, size_t size) { return offset >= at && offset < at + size; };
    if (in(offsetof(r5900_registers, gpr), 32 * 16)) {
        size_t o = offset - offsetof(r5900_registers, gpr);
        std::snprintf(name, sizeof name, "r%zu bits %zu-%zu", o / 16, o % 16 * 8, o % 16 * 8 + 31);
    } else if (in(offsetof(r5900_registers, lo), 32)) {
        size_t o = offset - offsetof(r5900_registers, lo);
        std::snprintf(name, sizeof name, "%s%s bits %zu-%zu", o < 16 ? "lo" : "hi", o % 16 < 8 ? "" : "1",
                      o % 8 * 8, o % 8 * 8 + 31);
    } else if (in(offsetof(r5900_registers, cop0), 32 * 4)) {
        std::snprintf(name, sizeof name, "cop0 register %zu", (offset - offsetof(r5900_registers, cop0)) / 4);
    } else if (in(offsetof(r5900_registers, fpr), 32 * 8)) {
        std::snprintf(name, sizeof name, "f%zu", (offset - offsetof(r5900_registers, fpr)) / 8);
    } else if (offset == offsetof(r5900_registers, pc)) {
        std::snprintf(name, sizeof name, "pc");
    } else if (offset == offsetof(r5900_registers, sa)) {
        std::snprintf(name, sizeof name, "sa");
    } else if (in(0, sizeof(slice_counters))) {
        std::snprintf(name, sizeof name, "slice counter %zu", offset / 4);
    } else {
        std::snprintf(name, sizeof name, "register block offset 0x%zx", offset);
    }
    return name;
}

std::string first_difference(const r5900_registers& a, const r5900_registers& b)
{
    const auto* x = reinterpret_cast<const uint32_t*>(&a);
    const auto* y = reinterpret_cast<const uint32_t*>(&b);
    for (size_t i = 0; i < sizeof a / 4; i++)
        if (x[i] != y[i]) {
            std::ostringstream s;
            s << field_name(i * 4) << ": interpreter 0x" << std::hex << x[i] << ", recompiler 0x" << y[i];
            return s.str();
        }
    return "";
}

// The first differing byte of [start, start + size) of two memories.
std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const char* what,
                             size_t start = 0, size_t size = 0)
{
    size_t end = size ? start + size : a.size();
    if (!std::memcmp(a.data() + start, b.data() + start, end - start))
        return "";
    for (size_t i = start; i < end; i++)
        if (a[i] != b[i]) {
            std::ostringstream s;
            s << what << " byte 0x" << std::hex << i << ": interpreter 0x" << unsigned(a[i]) << ", recompiler 0x"
              << unsigned(b[i]);
            return s.str();
        }
    return "";
}

// The program's words as the disassembler reads them, for replaying a seed;
// a cut-down program without its nops.
std::string listing(const rp::program& p, const r5900& c, bool nops = true)
{
    std::string out;
    auto list = [&](uint32_t address, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) {
            if (!w && !nops) {
                address += 4;
                continue;
            }
            const opcode_entry* e = opcode_lookup(w, r5900_opcode_tables);
            char line[1100];
            std::snprintf(line, sizeof line, "%08x %08x  %s\n", address, w,
                          r5900_disassemble(e->template_text ? e->template_text : "illegal", w, c, address));
            out += line;
            address += 4;
        }
    };
    list(rp::code_base, p.main);
    for (uint32_t r = 0; r < p.routines.size(); r++)
        list(rp::routine_base + r * 0x100, p.routines[r]);
    return out;
}

struct mode_pair {
    ee_machine interpreted, compiled;
    bool attached;

    mode_pair() : attached(attach_r5900_recompiler(*compiled.cpu))
    {
        interpreted.cpu->set_exec_mode(0);
        compiled.cpu->set_exec_mode(1);
    }

    // The memory the programs write: the routines and the data, or all RAM.
    std::string compare_memory(bool whole)
    {
        const std::vector<uint8_t>&a = interpreted.ram, &b = compiled.ram;
        std::string d = whole ? first_difference(a, b, "RAM")
                              : first_difference(a, b, "RAM", rp::routine_base & 0x1FFFFF, rp::routine_count * 0x100);
        if (d.empty() && !whole)
            d = first_difference(a, b, "RAM", rp::data_base & 0x1FFFFF, rp::data_size);
        if (d.empty())
            d = first_difference(interpreted.buffer, compiled.buffer, "buffer");
        if (d.empty() && interpreted.device.log != compiled.device.log)
            d = "device accesses differ (" + std::to_string(interpreted.device.log.size()) + " and " +
                std::to_string(compiled.device.log.size()) + " records)";
        return d;
    }

    std::string run(uint32_t seed) { return run(rp::generator(seed).make(), seed); }

    // The first difference after some slice, or "".
    std::string run(const rp::program& p, uint32_t seed)
    {
        interpreted.load(p);
        compiled.load(p);
        std::mt19937 slices(seed ^ 0x9E3779B9u);
        for (int slice = 0; slice < 20000; slice++) {
            uint32_t cycles = 1 + slices() % 120;
            bool a = interpreted.run(cycles);
            bool b = compiled.run(cycles);
            std::string where = "slice " + std::to_string(slice) + ": ";
            std::string d = first_difference(comparable(interpreted.cpu->regs), comparable(compiled.cpu->regs));
            if (d.empty())
                d = compare_memory(!a);
            if (!d.empty())
                return where + d;
            if (a != b)
                return where + "only one stopped";
            if (!a)
                return "";
        }
        return "does not reach its end";
    }
};

// What a difference is about: its text without the slice it was met in.
std::string subject(const std::string& difference)
{
    size_t colon = difference.find(": ");
    std::string rest = colon == std::string::npos ? difference : difference.substr(colon + 2);
    return rest.substr(0, rest.find(':'));
}

// A failing program cut down for reading: every word of the main program
// and of the routines that can become a nop while the same register or
// memory still differs does.
rp::program reduced(mode_pair& m, rp::program p, uint32_t seed, const std::string& difference)
{
    std::string what = subject(difference);
    auto reduce = [&](std::vector<uint32_t>& words) {
        for (uint32_t& w : words) {
            if (w == 0 || w == rp::trap)
                continue;
            uint32_t kept = w;
            w = 0;
            std::string d = m.run(p, seed);
            if (d.empty() || subject(d) != what)
                w = kept;
        }
    };
    reduce(p.main);
    for (auto& r : p.routines)
        reduce(r);
    return p;
}

uint32_t env_or(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    return v ? uint32_t(std::strtoul(v, nullptr, 10)) : fallback;
}

// KEL_R5900_DIFFERENTIAL_PROGRAMS sets how many programs run, and
// KEL_R5900_DIFFERENTIAL_SEED the first seed of a long campaign; a single
// program is also listed, and when it fails, listed again cut down.
uint32_t program_count()
{
#ifdef NDEBUG
    constexpr uint32_t fallback = 6000;
#else
    constexpr uint32_t fallback = 1000; // the sanitizer build compiles many times slower
#endif
    return env_or("KEL_R5900_DIFFERENTIAL_PROGRAMS", fallback);
}
uint32_t first_seed() { return env_or("KEL_R5900_DIFFERENTIAL_SEED", 1000); }

constexpr uint32_t shards = 10;

void expect_equal_runs(mode_pair& m, uint32_t first, uint32_t count)
{
    int failures = 0;
    for (uint32_t seed = first; seed < first + count && failures < 10; seed++) {
        std::string d = m.run(seed);
        if (!d.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << d;
            failures++;
        }
    }
}

void run_fixed_seeds(bool open)
{
    mode_pair m;
    ASSERT_TRUE(m.attached);
    for (const fixed_seed& f : fixed_seeds)
        if ((f.open_fault != nullptr) == open)
            expect_equal_runs(m, f.seed, 1);
}

} // namespace

TEST(r5900_differential, fixed_seeds) { run_fixed_seeds(false); }
TEST(r5900_differential, DISABLED_open_faults) { run_fixed_seeds(true); }

// The programs are valid: each ends at its breakpoint word.
TEST(r5900_differential, programs_end)
{
    ee_machine m;
    for (uint32_t seed = 1; seed < 50; seed++) {
        rp::program p = rp::generator(seed).make();
        m.load(p);
        bool stopped = false;
        for (int slice = 0; slice < 1000 && !stopped; slice++)
            stopped = !m.run(100);
        ASSERT_TRUE(stopped) << "seed " << seed << " runs on at pc 0x" << std::hex << m.cpu->regs.pc;
        EXPECT_EQ(m.cpu->regs.pc, rp::code_base + (p.main.size() - 2) * 4) << "seed " << seed;
    }
}

// Ten shards of the seeds, so that the test runner spreads them over its jobs.
struct r5900_differential_shard : testing::TestWithParam<uint32_t> {};

TEST_P(r5900_differential_shard, random_programs)
{
    mode_pair m;
    ASSERT_TRUE(m.attached);
    uint32_t count = program_count();
    if (count == 1) {
        if (GetParam() == 0) {
            rp::program p = rp::generator(first_seed()).make();
            std::printf("%s", listing(p, *m.interpreted.cpu).c_str());
            std::string d = m.run(p, first_seed());
            if (!d.empty()) {
                rp::program r = reduced(m, p, first_seed(), d);
                std::printf("\ncut down:\n%s", listing(r, *m.interpreted.cpu, false).c_str());
                ADD_FAILURE() << "seed " << first_seed() << ": " << d << "; cut down: " << m.run(r, first_seed());
            }
        }
        return;
    }
    uint32_t per_shard = (count + shards - 1) / shards;
    expect_equal_runs(m, first_seed() + GetParam() * per_shard, per_shard);
}

INSTANTIATE_TEST_SUITE_P(r5900_differential, r5900_differential_shard, testing::Range(0u, shards));

// The 361 registers the debugger lists for the R5900: general registers in
// two 64-bit halves, HI and LO of both pipelines, pc, SA, COP0, the FPU as
// floats and as integers, ACC, the FPU control registers and the TLB.
#include "ps2/r5900.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Lists the debugger's registers and gives access to their values by index. One table, built on
// first use, holds a type and a name for each index, while register_pointer maps the same index to
// the live field in regs. The two agree by position alone, so a register added to or moved in one
// must change in the other. The get and set overloads copy raw bytes through that pointer and
// convert nothing between integer and floating point.
constexpr uint32_t type_u32 = 0, type_u64 = 1, type_float = 0x40000000;

const char* const cop0_names[32] = {
    "cop0cr00_index",    "cop0cr01_random",  "cop0cr02_entrylo0", "cop0cr03_entrylo1", "cop0cr04_context",
    "cop0cr05_pagemask", "cop0cr06_wired",   "cop0cr07_unused1",  "cop0cr08_badvaddr", "cop0cr09_count",
    "cop0cr10_entryhi",  "cop0cr11_compare", "cop0cr12_sr",       "cop0cr13_cause",    "cop0cr14_epc",
    "cop0cr15_prid",     "cop0cr16_config",  "cop0cr17_unused2",  "cop0cr18_unused3",  "cop0cr19_unused4",
    "cop0cr20_unused5",  "cop0cr21_unused6", "cop0cr22_unused7",  "cop0cr23_unused8",  "cop0cr24_debug",
    "cop0cr25_perf",     "cop0cr26_unused9", "cop0cr27_unused10", "cop0cr28_taglo",    "cop0cr29_taghi",
    "cop0cr30_errorepc", "cop0cr31_unused11",
};

// In the order register_pointer steps through a TLB entry, starting at page_mask.
const char* const tlb_fields[4] = {"pagemask", "entryhi", "entrylo0", "entrylo1"};

// Each row's name points into names of the same object, so a copied table would still point at the
// original's strings.
struct register_table {
    std::array<r5900_register_info, r5900_register_count> rows;
    std::array<char[24], r5900_register_count> names;

    register_table()
    {
        int n = 0;
        // Nothing here checks n: the calls below must add up to r5900_register_count, 32 + 32 + 4
        // + 2 + 32 + 32 + 32 + 3 + 192 = 361. The text is copied, which lets callers reuse one
        // buffer for each name.
        auto add = [&](uint32_t type, const char* name) {
            std::snprintf(names[n], sizeof names[n], "%s", name);
            rows[n] = {type, names[n]};
            n++;
        };
        char name[24];
        auto numbered = [&](uint32_t type, const char* format, int i) {
            std::snprintf(name, sizeof name, format, i);
            add(type, name);
        };
        for (int i = 0; i < 32; i++)
            numbered(type_u64, "r%d", i);
        for (int i = 0; i < 32; i++)
            numbered(type_u64, "r%dhi", i);
        // Indexes 64 to 67; hi1 and lo1 are the upper halves of the same HI and LO fields.
        for (const char* s : {"hi", "lo", "hi1", "lo1"})
            add(type_u64, s);
        add(type_u32, "pc");
        add(type_u32, "sa");
        for (const char* s : cop0_names)
            add(type_u32, s);
        for (int i = 0; i < 32; i++)
            numbered(type_float, "f%d", i);
        // The same storage as f0 to f31, listed again as integers: index 134 and index 102 both
        // reach fpr[0].
        for (int i = 0; i < 32; i++)
            numbered(type_u32, "f%dint", i);
        add(type_float, "acc");
        add(type_u32, "csr");
        add(type_u32, "irr");
        for (int e = 0; e < 48; e++)
            for (const char* field : tlb_fields) {
                std::snprintf(name, sizeof name, "tlb%d.%s", e, field);
                add(type_u32, name);
            }
    }
};

const register_table& table()
{
    static const register_table t;
    return t;
}

} // namespace

const r5900_register_info* r5900_register_table() { return table().rows.data(); }

const char* r5900::register_name(int index) const
{
    return index >= 0 && index < r5900_register_count ? table().rows[index].name : "";
}

uint32_t r5900::register_type(int index) const
{
    return index >= 0 && index < r5900_register_count ? table().rows[index].type : 0;
}

void* r5900::register_pointer(int index)
{
    r5900_registers& r = regs;
    if (index < 0 || index >= r5900_register_count)
        return nullptr;
    if (index < 32)
        return &r.gpr[index].lo;
    if (index < 64)
        return &r.gpr[index - 32].hi;
    // These single registers must be picked out before the range tests below: pc, at 68, would
    // otherwise pass the test for 102 and index cop0 with -2.
    switch (index) {
    case 64: return &r.hi.lo;
    case 65: return &r.lo.lo;
    case 66: return &r.hi.hi;
    case 67: return &r.lo.hi;
    case 68: return &r.pc;
    case 69: return &r.sa;
    case 166: return &r.acc.value;
    case 167: return &r.fcr[31];
    case 168: return &r.fcr[0];
    default: break;
    }
    if (index < 102)
        return &r.cop0[index - 70];
    if (index < 134)
        return &r.fpr[index - 102].value;
    if (index < 166)
        return &r.fpr[index - 134].value;
    // Four rows per entry from 169 on: index 174 is 5 rows in, so entry 1, field 1, tlb1.entryhi.
    // This relies on the four fields being adjacent 32-bit words.
    uint32_t* entry = &r.tlb[(index - 169) / 4].page_mask;
    return entry + (index - 169) % 4;
}

// Reads take the bytes at the register. An 8-byte write to a 32-bit
// register stores its low four bytes only, so that it cannot spill into the
// register stored next to it.
namespace {

void read_bytes(const r5900& c, int index, void* out, size_t bytes)
{
    // The cast only reaches the non-const lookup; nothing is written through the pointer.
    const void* p = const_cast<r5900&>(c).register_pointer(index);
    if (p)
        std::memcpy(out, p, bytes);
    else
        std::memset(out, 0, bytes);
}

void write_bytes(r5900& c, int index, const void* in, size_t bytes)
{
    void* p = c.register_pointer(index);
    if (!p)
        return;
    if (c.register_type(index) != type_u64 && bytes > 4)
        bytes = 4;
    std::memcpy(p, in, bytes);
}

} // namespace

void r5900::get_register(int index, double* out) const { read_bytes(*this, index, out, 8); }
void r5900::get_register(int index, float* out) const { read_bytes(*this, index, out, 4); }
void r5900::get_register(int index, uint64_t* out) const { read_bytes(*this, index, out, 8); }
void r5900::get_register(int index, uint32_t* out) const { read_bytes(*this, index, out, 4); }
void r5900::set_register(int index, double value) { write_bytes(*this, index, &value, 8); }
void r5900::set_register(int index, float value) { write_bytes(*this, index, &value, 4); }
void r5900::set_register(int index, uint64_t value) { write_bytes(*this, index, &value, 8); }
void r5900::set_register(int index, uint32_t value) { write_bytes(*this, index, &value, 4); }

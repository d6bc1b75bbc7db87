/*
 * Turns a template into assembler text: plain characters are copied, and a % code is replaced with
 * a field of the instruction word, a GTE command name or a register name. Register codes become
 * one index into the processor's flat register list, so the bank constants must follow that list's
 * order. Output collects in a bounded writer and is copied to the caller last.
 */
#include "cpu/mips_disassembler.h"

#include "cpu/cpu.h"

#include <cstdio>
#include <cstring>

namespace {

// Start of a coprocessor bank in the register list: 35 + 17 COP0 names = 52, and 52 + 32 control
// registers = 84.
constexpr int cop0_bank = 35;
constexpr int gte_ctrl_bank = 52;
constexpr int gte_data_bank = 84;
// The debugger names COP0 registers 0-16; the rest are named here so that they
// are not mistaken for the GTE control registers that follow in the bank list.
constexpr uint32_t named_cop0_registers = 17;

// A GTE command is chosen by bits 0-5 of the word alone.
const char* gte_command_name(uint32_t word)
{
    switch (word & 0x3F) {
    case 0x01: return "rtps";
    case 0x06: return "nclip";
    case 0x0C: return "op";
    case 0x10: return "dpcs";
    case 0x11: return "intpl";
    case 0x12: return "mvmva";
    case 0x13: return "ncds";
    case 0x14: return "cdp";
    case 0x16: return "ncdt";
    case 0x1B: return "nccs";
    case 0x1C: return "cc";
    case 0x1E: return "ncs";
    case 0x20: return "nct";
    case 0x28: return "sqr";
    case 0x29: return "dpcl";
    case 0x2A: return "dpct";
    case 0x2D: return "avsz3";
    case 0x2E: return "avsz4";
    case 0x30: return "rtpt";
    case 0x3D: return "gpf";
    case 0x3E: return "gpl";
    case 0x3F: return "ncct";
    default: return "unknown";
    }
}

// Appends to a buffer and keeps it zero-terminated; text that does not fit is cut off silently.
// The size must be at least 1, since put writes the terminator even when nothing fits.
struct text {
    char* buf;
    size_t size;
    size_t len = 0;
    void put(const char* s)
    {
        while (*s && len + 1 < size)
            buf[len++] = *s++;
        buf[len] = 0;
    }
    void putc(char c)
    {
        char s[2] = {c, 0};
        put(s);
    }
    template <class... A> void format(const char* f, A... a)
    {
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, f, a...);
        put(tmp);
    }
};

} // namespace

const char* mips_disassemble(const char* t, const cpu& processor, uint32_t address, uint32_t word, char* out)
{
    static char buffer[1024];
    text o{buffer, sizeof buffer};
    buffer[0] = 0;
    while (*t) {
        char ch = *t++;
        if (ch != '%') {
            o.putc(ch);
            continue;
        }
        if (!*t)
            break;
        char code = *t++;
        if (code == 't') {
            o.format("0x%08x", (word & 0x1FFFFFF) << 2);
        } else if (code == 'o') {
            // The offset is signed and counts words from the delay slot: at address 0x1000, 0xFFFF
            // gives 0x1004 - 4 = 0x1000.
            o.format("0x%08x", address + 4 + uint32_t(int32_t(int16_t(word & 0xFFFF))) * 4);
        } else if (code == 'i' && (*t == 's' || *t == 'u')) {
            if (*t++ == 's') {
                int32_t v = int16_t(word & 0xFFFF);
                // Sign and magnitude are printed apart, so 0xFFF8 becomes -0x0008; v is 32 bits
                // wide so that negating -0x8000 fits.
                if (v < 0)
                    o.putc('-');
                o.format("0x%04x", unsigned(v < 0 ? -v : v));
            } else {
                o.format("0x%04x", word & 0xFFFF);
            }
        } else if (code == 's' && *t == 'a') {
            t++;
            o.format("0x%02x", (word >> 6) & 31);
        } else if (code == 's' && *t == 'y') {
            t++;
            o.format("0x%08x", (word >> 6) & 0xFFFFF);
        } else if (code == 'g') {
            o.put(gte_command_name(word));
        } else if (code == 'r') {
            int bank = 0;
            if (t[0] == 'c' && t[1] == '0' && t[2] == 'c') {
                bank = cop0_bank;
                t += 3;
            } else if (t[0] == 'c' && t[1] == '2' && t[2] == 'c') {
                bank = gte_ctrl_bank;
                t += 3;
            } else if (t[0] == 'c' && t[1] == '2' && t[2]) {
                // Any other third character means the data bank, so the control test must come
                // first. Requiring that character keeps t from passing the terminator.
                bank = gte_data_bank;
                t += 3;
            }
            uint32_t field;
            switch (*t) {
            case 'd': field = (word >> 11) & 31; break;
            case 's': field = (word >> 21) & 31; break;
            case 't': field = (word >> 16) & 31; break;
            default: field = 0; break;
            }
            if (*t)
                t++;
            if (bank == cop0_bank && field >= named_cop0_registers)
                o.format("cop0cr%02u", field);
            else
                o.put(processor.register_name(bank + int(field)));
        } else {
            // An unknown code prints its own character, which makes %% a single %.
            o.putc(code);
        }
    }
    if (out)
        std::memcpy(out, buffer, o.len + 1);
    return buffer;
}

// The R5900's one-line disassembly: the directives of its own (FPU and VU0
// registers, formats, the I bit, macro instructions) are expanded here, the
// general-register, immediate, shift and target ones by the MIPS expansion.
#include "cpu/mips_disassembler.h"
#include "ps2/r5900.h"
#include "ps2/vu/vu_tables.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* format_letter(uint32_t word)
{
    switch ((word >> 21) & 31) {
    case 16: return "s";
    case 17: return "d";
    case 20: return "w";
    case 21: return "l";
    default: return "?";
    }
}

// A "%" the MIPS expansion must leave as text.
void put_text(std::string& out, const char* s)
{
    for (; *s; s++)
        out += *s == '%' ? "%%" : std::string(1, *s);
}

} // namespace

const char* r5900_disassemble(const char* text, uint32_t word, const r5900& c, uint32_t address, char* out)
{
    std::string t;
    char number[40];
    for (const char* p = text; *p;) {
        if (p[0] != '%') {
            t += *p++;
            continue;
        }
        const char* d = p + 1;
        if (d[0] == 'f' && (d[1] == 's' || d[1] == 't' || d[1] == 'd')) {
            uint32_t shift = d[1] == 's' ? 11 : d[1] == 't' ? 16 : 6;
            std::snprintf(number, sizeof number, "f%u", (word >> shift) & 31);
            t += number;
            p += 3;
        } else if (d[0] == 'f' && d[1] == 'm') {
            t += format_letter(word);
            p += 3;
        } else if (d[0] == 'v' && (d[1] == 'f' || d[1] == 'i') && d[2] == 'd') {
            std::snprintf(number, sizeof number, "v%c%u", d[1], (word >> 11) & 31);
            t += number;
            p += 4;
        } else if (d[0] == 'I') {
            if (word & 1)
                t += ".I";
            p += 2;
        } else if (d[0] == 'c') {
            std::snprintf(number, sizeof number, "0x%08x", word & 0x1FFFFFF);
            t += number;
            p += 2;
        } else if (d[0] == 'm') {
            // A word VU0 does not know reads "illegal", as the R5900's own do.
            char macro[256];
            vu_disassemble_macro(macro, word);
            if (std::strcmp(macro, "illegal") != 0)
                t += 'v';
            put_text(t, macro);
            p += 2;
        } else if (d[0] == '%') {
            t += "%%";
            p += 2;
        } else {
            t += *p++;
        }
    }
    return mips_disassemble(t.c_str(), c, address, word, out);
}

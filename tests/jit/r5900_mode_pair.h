#pragma once

// Two EE test machines, one interpreting and one running compiled code, that
// get the same program and the same slices; after each slice their register
// blocks (but for the delay target, which only the interpreter keeps while
// a branch runs its slot) and their RAM must agree.

#include "jit/r5900_recompiler.h"
#include "ps2/ee_test_machine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct mode_pair {
    mode_pair()
    {
        attached = attach_r5900_recompiler(*compiled.cpu);
        compiled.cpu->pass_on = true;
        interpreted.cpu->set_exec_mode(0);
        compiled.cpu->set_exec_mode(1);
    }

    // Places words in both machines' RAM (kseg0 or kseg1), as code loaded
    // over code: compiled code over them is compiled again.
    void program(uint32_t address, const std::vector<uint32_t>& words)
    {
        interpreted.program(address, words);
        compiled.program(address, words);
        uint32_t physical = address & 0x1FFFFFFF;
        invalidate_code_range(*compiled.cpu, physical, physical + uint32_t(words.size() * 4));
    }
    template <typename F> void each(F f)
    {
        f(interpreted);
        f(compiled);
    }
    // One slice in both machines; the answers of r5900_run must agree too.
    void run(uint32_t cycles)
    {
        bool a = false, b = false;
        uint32_t ua = interpreted.run(cycles, &a), ub = compiled.run(cycles, &b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(ua, ub);
    }

    // The first difference between the two machines in the register block
    // or in RAM below `ram_bytes`, or "".
    std::string difference(size_t ram_bytes = ee_test_machine::ram_size) const
    {
        r5900_registers x = interpreted.cpu->regs, y = compiled.cpu->regs;
        x.delay_target = y.delay_target = 0;
        const auto* p = reinterpret_cast<const uint32_t*>(&x);
        const auto* q = reinterpret_cast<const uint32_t*>(&y);
        char what[128];
        for (size_t i = 0; i < sizeof x / 4; i++)
            if (p[i] != q[i]) {
                std::snprintf(what, sizeof what, "register block offset 0x%zx: interpreted %08x, compiled %08x",
                              i * 4, p[i], q[i]);
                return what;
            }
        if (std::memcmp(interpreted.ram.data(), compiled.ram.data(), ram_bytes) == 0)
            return "";
        for (size_t i = 0; i < ram_bytes; i += 4)
            if (load32(&interpreted.ram[i]) != load32(&compiled.ram[i])) {
                std::snprintf(what, sizeof what, "RAM at 0x%zx", i);
                return what;
            }
        return "";
    }

    ee_test_machine interpreted, compiled;
    bool attached;
};

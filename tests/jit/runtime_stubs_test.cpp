#include "cpu/test_machine.h"
#include "jit/r3000_jit_harness.h"

#include <gtest/gtest.h>

using namespace ir;

namespace {

r3000_context* seen_context = nullptr;
int32_t seen_ticks = 0;
uintptr_t seen_frame = 1;
uint32_t seen_address = 0;
cpu* seen_cpu = nullptr;

// A memory routine that notes what compiled code handed it and ends the slice.
__attribute__((noinline)) uint32_t noting_read32(cpu* c, uint32_t address)
{
    seen_frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) % 16;
    seen_cpu = c;
    seen_address = address;
    seen_ticks = seen_context->regs.slice.ticks_left;
    seen_context->regs.slice.ticks_left = 5;
    return 0x1234;
}

// Calls into C++ run on a 16-byte aligned stack (with the frame pointer
// pushed, the frame address is a multiple of 16), with the ticks left stored
// in the context and reloaded after, and with the processor of the run.
TEST(runtime_stubs, memory_routines_run_aligned_with_the_ticks_in_the_context)
{
    test_machine m;
    cpu_info info = *m.cpu->info;
    info.compiled_read32 = noting_read32;
    runtime_stubs stubs;
    ASSERT_TRUE(build_runtime_stubs(shared_code_arena(), info, r3000_context_layout(), stubs));
    runtime_routines r = stubs.memory;
    r.dispatch_jump = stubs.leave_jump;
    r.dispatch_merge = stubs.leave_merge;
    emit_hooks hooks(r3000_context_layout(), r);
    emitter e(hooks);
    uint8_t* code = shared_code_arena().allocate(4096);
    ASSERT_NE(code, nullptr);

    const uint32_t lw = 0x8C220010; // lw r2, 16(r1)
    const ir_block outside{};
    emit_ir(e, 0, 0x1000, ir::op(op_sub, ir::reg(edi), ir::imm(26)), outside);
    const opcode_entry& entry = *opcode_lookup(lw, r3000_tables);
    emit_template(entry.ir_template, 0x1000, outside, e, lw);
    emit_exit_stub(e, 0, 0x1004);
    ASSERT_NE(assemble_ir(e, code, code + 4096), nullptr);

    r3000_context ctx{};
    ctx.regs.pc = 0xA0001000; // kseg1: the segment bits stay in the context pc
    ctx.regs.gpr[1] = 0x80000100;
    ctx.regs.slice.ticks_left = 100;
    ctx.area.addr_mask = 0x7FFFFFF;
    seen_context = &ctx;
    current_cpu = m.cpu.get();
    stubs.enter(&ctx.regs, code);

    EXPECT_EQ(seen_frame, 0u);
    EXPECT_EQ(seen_cpu, m.cpu.get());
    EXPECT_EQ(seen_address, 0x80000110u);
    EXPECT_EQ(seen_ticks, 74);
    EXPECT_EQ(ctx.regs.gpr[2], 0x1234u);
    EXPECT_EQ(ctx.regs.slice.ticks_left, 5);
    EXPECT_EQ(ctx.regs.pc, 0xA0001004u);
    shared_code_arena().release(code);
}

} // namespace

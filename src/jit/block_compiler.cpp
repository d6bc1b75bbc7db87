/*
 * Translates a block of guest instructions into host code in two passes. analyze_block walks the
 * words, finds the block's end and leaves marks in the cache's analysis buffer. compile_block
 * consumes those marks while it emits a template or an interpreter call per word, then adds
 * delay-slot entries and exit stubs and patches the relocations. In compiled code edi holds the
 * ticks left, already reduced by the cost of the whole current run, and the context's pc holds
 * just the segment bits. The analysis buffer must be zero when an analysis begins, so success and
 * failure both leave it cleared.
 */
#include "jit/block_compiler.h"

#include "cpu/cpu.h"
#include "jit/code_arena.h"
#include "jit/node_pool.h"

#include <algorithm>
#include <x86intrin.h>

using namespace ir;
using namespace host_operand;
using namespace analysis_bit;

uint64_t compile_ticks = 0;

namespace {

// 0x4000 bytes are 4096 guest instructions; a delay slot behind a branch at the limit may still be
// added.
constexpr uint32_t block_span = 0x4000;
// Host bytes reserved per guest instruction: its code, its share of the
// exit stubs and a possible delay-slot entry stub. The buffer is shrunk to
// what was used.
constexpr size_t bytes_per_instruction = 512;
constexpr size_t bytes_per_block = 1024;

// The top bit tells an exit record's number from a linear code index, so compiled_entry can
// resolve both from one key: record 3 becomes 0x80000003.
ir_operand exit_key(uint32_t k) { return ir::entry(k | 0x80000000); }

const ir_op* template_of(uint32_t word, const opcode_entry& oe)
{
    // Variants count from 1, and 0 means the word has none. A variant without a template falls
    // back to the general one; if that is null too, the word goes to emit_fallback.
    int v = select_template_variant(word, oe.flags);
    const ir_op* t = v ? oe.variant_templates[v - 1] : nullptr;
    return t ? t : oe.ir_template;
}

} // namespace

// block_hooks: the cpu base's behaviour.

bool block_hooks::hazard_check(uint32_t, uint32_t, uint32_t) { return false; }

int block_hooks::branch_target(uint32_t, uint32_t, uint32_t&) { return 0; }

void block_hooks::emit_fallback(recompiler&, uint32_t, uint32_t, uint32_t) {}

void block_hooks::emit_load_writeback(recompiler&) {}

void block_hooks::emit_dispatch(recompiler& rc, uint32_t guest_pc)
{
    // dispatch_merge ORs eax into the context's pc, so just the masked address is passed. With a
    // mask of 0x1FFFFFFF, guest address 0x80001000 goes in as 0x1000 and the segment bits in pc
    // complete it.
    rc.emit(ir::op(op_mov, d(eax), ir::imm(guest_pc & rc.owner.window.addr_mask)));
    rc.emit(ir::op(op_jmp, code_address(rc.dispatch_merge)));
}

void block_hooks::emit_block_exit(recompiler& rc, uint32_t ticks, uint32_t mpc)
{
    emit_exit_stub(rc.e, int32_t(ticks), mpc);
}

// recompiler_emit_hooks

const uint8_t* recompiler_emit_hooks::compiled_entry(uint32_t key)
{
    if (key & 0x80000000) {
        uint32_t k = key & 0x7FFFFFFF;
        return k < rc->exits.size() ? rc->exits[k].stub : nullptr;
    }
    if (!rc->cache || key / 4 >= rc->cache->entries.size())
        return nullptr;
    // 0 means no compiled code; the null answer makes compile_block give up the whole block.
    uint32_t v = rc->cache->entries[key / 4];
    return v ? rc->code_at(v) : nullptr;
}

void recompiler_emit_hooks::before_helper_call(emitter&)
{
    // The entry check charged the whole run in advance, so the part behind the current instruction
    // is added back. In a run of three instructions at 2 ticks each, the first adds 4, the second
    // 2 and the last nothing.
    if (rc->rest_ticks)
        rc->emit(ir::op(op_add, d(edi), ir::imm(rc->rest_ticks)));
}

void recompiler_emit_hooks::after_helper_call(emitter&)
{
    // Without a rest this instruction ends its run, and the next entry's own check notices a slice
    // that ended in the call.
    if (!rc->rest_ticks)
        return;
    rc->emit(ir::op(op_sub, d(edi), ir::imm(rc->rest_ticks)));
    rc->emit(ir::op(op_jcc, ir::cond(cc_s), exit_key(rc->add_exit_record(rc->next_mpc, rc->rest_ticks))));
}

// recompiler

recompiler::recompiler(cpu& o, void* c, const context_layout& l, std::unique_ptr<block_hooks> h,
                       std::unique_ptr<recompiler_emit_hooks> eh, code_arena& a)
    : owner(o), context(c), layout(l), hooks(std::move(h)), emit_hooks_(std::move(eh)), e(*emit_hooks_), arena(a)
{
    // build_dispatch already emits through e, which works on these hooks, so the back pointer is
    // set first. The routines follow once both dispatch addresses exist. An early return leaves
    // ready_ false, and attach_recompiler then deletes the object.
    emit_hooks_->rc = this;
    if (!arena.usable() || !build_runtime_stubs(arena, *owner.info, layout, stubs) || !build_dispatch())
        return;
    runtime_routines r = stubs.memory;
    r.dispatch_jump = dispatch_jump;
    r.dispatch_merge = dispatch_merge;
    emit_hooks_->routines = r;
    ready_ = true;
}

recompiler::~recompiler()
{
    e.release_relocations();
    if (current_recompiler == this)
        current_recompiler = nullptr;
    // The stubs and the dispatch routines each start their arena block.
    if (stubs.enter)
        arena.release(reinterpret_cast<uint8_t*>(stubs.enter));
    if (leave)
        arena.release(const_cast<uint8_t*>(leave));
}

// No arena block starts at offset 0, so a 0 in the entry table can mean no code.
uint32_t recompiler::entry_value(const uint8_t* code) const { return arena.offset_of(code); }

const uint8_t* recompiler::code_at(uint32_t value) const { return arena.base() + value; }

void recompiler::free_code(code_block& b)
{
    if (b.code)
        arena.release(b.code);
    b.code = nullptr;
    b.code_size = 0;
}

uint32_t recompiler::add_exit_record(uint32_t mpc, uint32_t ticks)
{
    exits.push_back({mpc, ticks, nullptr});
    return uint32_t(exits.size() - 1);
}

void recompiler::emit(const ir_op& op, uint32_t word, uint32_t pc) { emit_ir(e, word, pc, op, block); }

// The count travels through the context because the callee may change it and edi is needed for an
// argument. The caller must load edi again after the call, with emit_ticks_after_call or by
// itself.
void recompiler::emit_ticks_before_call()
{
    if (rest_ticks)
        emit(ir::op(op_add, d(edi), ir::imm(rest_ticks)));
    emit(ir::op(op_mov, ctx(layout.ticks_left_offset), d(edi)));
}

void recompiler::emit_ticks_after_call()
{
    emit(ir::op(op_mov, d(edi), ctx(layout.ticks_left_offset)));
    if (!rest_ticks)
        return;
    emit(ir::op(op_sub, d(edi), ir::imm(rest_ticks)));
    // Leaves at the following instruction; the exit record returns the rest just subtracted, since
    // those instructions have not run.
    emit(ir::op(op_jcc, ir::cond(cc_s), exit_key(add_exit_record(next_mpc, rest_ticks))));
}

bool attach_recompiler(cpu& c, void* context, const context_layout& layout, std::unique_ptr<block_hooks> hooks,
                       std::unique_ptr<recompiler_emit_hooks> emit)
{
    code_arena& arena = shared_code_arena();
    if (!arena.usable())
        return false;
    auto* rc = new recompiler(c, context, layout, std::move(hooks), std::move(emit), arena);
    if (!rc->ready()) {
        delete rc;
        return false;
    }
    c.cache = new code_cache(c.window, *c.info, c);
    c.cache->compiler = rc;
    rc->cache = c.cache;
    return true;
}

void emit_interpreter_call(recompiler& rc, void (*handler)(cpu*, uint32_t), uint32_t word, uint32_t mpc,
                           uint32_t mode)
{
    const context_layout& c = rc.layout;
    bool branch = mode & fallback_mode::branch_form;
    // pc holds the segment bits alone, so the OR gives the full address of the next instruction,
    // where execution goes on if the handler leaves pc as it is.
    if (branch)
        rc.emit(ir::op(op_or, ctx(c.pc_offset), ir::imm(mpc + 4)));
    // The handler sees the ticks the interpreter would show it; a
    // branch-form call abandons the rest of its run and keeps them.
    rc.emit_ticks_before_call();
    rc.emit(ir::op(op_mov, ir::reg(edi, s_qword), host(&rc.owner)));
    rc.emit(ir::op(op_mov, d(esi), ir::imm(word)));
    rc.emit(ir::op(op_mov, ir::reg(eax, s_qword), host(reinterpret_cast<const void*>(handler))));
    rc.emit(ir::op(op_call, ir::reg(eax, s_qword)));
    // r0 reads 0 again, whatever the handler wrote to it.
    rc.emit(ir::op(op_mov, ctx(c.gpr_offset), ir::imm(0)));
    if (branch) {
        rc.emit(ir::op(op_mov, d(edi), ctx(c.ticks_left_offset)));
        if (!(mode & fallback_mode::own_tail)) {
            // The handler leaves a full address in pc, hence dispatch_jump, which overwrites pc,
            // and not dispatch_merge.
            rc.emit(ir::op(op_mov, d(eax), ctx(c.pc_offset)));
            rc.emit(ir::op(op_jmp, code_address(rc.dispatch_jump)));
        }
        return;
    }
    rc.emit_ticks_after_call();
}

bool analyze_block(code_cache& cache, code_block& b, block_hooks& hooks)
{
    uint32_t* an = cache.analysis.data();
    const cpu_info& info = *cache.info;
    const uint32_t start = b.start;
    const uint32_t memory_end = linear_memory_end(cache, start);
    uint32_t limit = std::min(start + block_span, memory_end);
    uint32_t next = next_block_start(cache, b);
    if (next != no_linear_index && next > start && next < limit)
        limit = next;
    // Marks can land ahead of the scan, on words the block then ends before; this tells how far
    // they must be cleared.
    uint32_t highest = 0; // the highest analysis word set
    auto mark = [&](uint32_t index, uint32_t bits) {
        uint32_t i = (index - start) / 4;
        if (i >= code_cache::analysis_words)
            return;
        an[i] |= bits;
        highest = std::max(highest, i);
    };
    mark(start, analysis_bit::entry);
    // A nonzero end is the range of the previous compile; extra entries inside it are marked again
    // so that the new code keeps them.
    if (b.end)
        for (uint32_t x : b.extra_entries)
            if (start <= x && x < b.end)
                mark(x, analysis_bit::entry);

    uint32_t prev_flags = 0, prev_word = 0, target = no_linear_index;
    bool prev_branch = false, two_back = false, after_bit9 = false, stop_after_slot = false, result = true;
    uint32_t guest = b.guest_start, cur = start;
    for (;;) {
        uint32_t i = (cur - start) / 4;
        uint32_t w = an[i];
        uint32_t word = fetch_code_word(cache, cur);
        const opcode_entry& oe = *opcode_lookup(word, info.tables);
        uint32_t flags = oe.flags;
        bool in_slot = prev_branch;
        // A branch in a delay slot is dropped: it neither has a slot of its
        // own nor a target.
        bool is_branch = (flags & opcode_flag::delay_slot_mask) && !in_slot;

        // Bits 23 to 30 of this word's flags meet bits 15 to 22 of the previous word's; a common
        // bit is a possible hazard that the hook decides. The load then runs in its delayed form
        // and is completed behind this instruction, which so still reads the old register value.
        // prev_flags starts at 0, so the first word cannot reach an[i - 1].
        uint32_t c = (flags >> 23) & (prev_flags >> 15) & 0xFF;
        if (c && hooks.hazard_check(c, prev_word, word)) {
            an[i - 1] |= interpret;
            w |= writeback;
        }
        bool slot_hazard = false;
        if (in_slot && target != no_linear_index && target + 4 <= cache.linear_size) {
            uint32_t tword = fetch_code_word(cache, target);
            const opcode_entry& te = *opcode_lookup(tword, info.tables);
            uint32_t tc = (te.flags >> 23) & (flags >> 15) & 0xFF;
            if (tc && hooks.hazard_check(tc, word, tword)) {
                // The load completes after the consumer on either path: at the
                // target, and behind the slot when the branch is not taken.
                w |= interpret;
                slot_hazard = true;
                if (start <= target && target < limit)
                    mark(target, writeback);
            }
        }
        target = no_linear_index;
        uint32_t t;
        if (is_branch && (flags & (opcode_flag::relative_branch | opcode_flag::absolute_jump)) &&
            hooks.branch_target(word, guest, t)) {
            target = translate_address(cache, t);
            if (target != no_linear_index && start < target && target < limit)
                mark(target, analysis_bit::entry);
        }
        if (in_slot)
            w |= delay_slot;
        // The word behind a delay slot is where a call returns or an untaken branch goes on. With
        // a branch at word 5 and its slot at word 6, word 7 becomes an entry.
        if ((two_back && !in_slot) || after_bit9)
            w |= analysis_bit::entry;
        an[i] = w;
        highest = std::max(highest, i);
        two_back = in_slot;
        after_bit9 = flags & opcode_flag::raises_exception;
        prev_flags = flags;
        prev_word = word;
        cur += 4;
        guest += 4;
        prev_branch = is_branch;
        if (slot_hazard)
            mark(cur, writeback);
        if (is_branch) {
            if (cur + 4 > memory_end) {
                // The slot lies outside this memory: the interpreter runs the
                // branch and its slot.
                an[i] |= interpret;
                prev_branch = false;
                break;
            }
            stop_after_slot = flags & opcode_flag::unconditional;
            // Skips the limit test, so a branch keeps its slot: with a limit of 0x1000 and a
            // branch at 0xFFC, the block ends at 0x1004.
            continue;
        }
        // Nothing falls through an unconditional branch, so the scan goes on only if the next word
        // is already marked as an entry. The false result tells compile_block that the end needs
        // no dispatch.
        if (stop_after_slot && !(an[(cur - start) / 4] & analysis_bit::entry)) {
            result = false;
            break;
        }
        if (cur >= limit)
            break;
        stop_after_slot = false;
    }
    b.end = cur;
    uint32_t n = (cur - start) / 4;
    // The next analysis needs these words zero, and the loop below looks one word past its current
    // one.
    for (uint32_t k = n; k <= highest && k < code_cache::analysis_words; k++)
        an[k] = 0;

    const uint32_t ticks = info.ticks_per_instruction, max_run = info.max_run_ticks;
    // Sums the ticks of each run into the low bits of its entry's word. With 2 ticks per
    // instruction, five instructions and entries at 0 and 3, word 0 gets 6 and word 3 gets 4. A
    // slot stays in its branch's run even when it is an entry.
    uint32_t e = ticks, last = 0;
    for (uint32_t k = 1; k < n; k++) {
        bool slot = an[k] & delay_slot;
        if ((an[k] & analysis_bit::entry) && !slot) {
            an[last] |= e;
            last = k;
            e = 0;
        } else if (!slot && (e > max_run - ticks || ((an[k + 1] & delay_slot) && e > max_run - 2 * ticks))) {
            // Splits a run that would exceed the maximum, and splits before a branch whose slot
            // would not fit. With 2 ticks per instruction and a maximum of 8, an ordinary word
            // still joins at e = 6, but a branch starts a new run.
            an[last] |= e;
            an[k] |= analysis_bit::entry;
            last = k;
            e = 0;
        }
        e += ticks;
    }
    an[last] |= e;
    return result;
}

namespace {

// Takes back the relocations made since `from` was the end of the code.
void drop_relocations_from(emitter& e, const uint8_t* from)
{
    node_pool& pool = relocation_pool();
    // Relies on the newest relocation being first in the list. One left behind would later be
    // patched into bytes that the retry has filled with other code.
    while (e.relocations && e.relocations->field >= from) {
        relocation* r = e.relocations;
        e.relocations = r->next;
        node_pool_release(pool, r);
    }
}

} // namespace

void recompiler::compile_block(code_cache& c, code_block& b)
{
    uint64_t t0 = __rdtsc();
    cache = &c;
    const uint32_t mask = owner.window.addr_mask;
    const uint32_t ticks = owner.info->ticks_per_instruction;
    // Comes before the analysis, which replaces b.end: the old range is needed to unregister the
    // block and clear its entries.
    if (b.end) {
        free_code(b);
        unregister_block(c, b);
        for (uint32_t i = b.start; i < b.end; i += 4)
            c.entries[i / 4] = 0;
    }
    b.valid = false;
    bool ended = analyze_block(c, b, *hooks);
    b.extra_entries.erase(std::remove_if(b.extra_entries.begin(), b.extra_entries.end(),
                                         [&](uint32_t x) { return x < b.start || x >= b.end; }),
                          b.extra_entries.end());
    uint32_t* an = c.analysis.data();
    const uint32_t n = (b.end - b.start) / 4;

    // 100 instructions reserve 100 * 512 + 1024 = 52224 bytes.
    size_t size = n * bytes_per_instruction + bytes_per_block;
    uint8_t* code = arena.allocate(size);
    // Undoes a compile at any stage. Analysis words before from_word are already zero; the entries
    // go back to 0 because they point into the code being released, and an end of 0 marks the
    // block as having no range.
    auto give_up = [&](uint32_t from_word) {
        for (uint32_t k = from_word; k < n; k++)
            an[k] = 0;
        for (uint32_t i = b.start; i < b.end; i += 4)
            c.entries[i / 4] = 0;
        e.list.clear();
        e.release_relocations();
        if (code)
            arena.release(code);
        b.code = nullptr;
        b.end = 0;
        b.valid = false;
        compile_ticks += __rdtsc() - t0;
    };
    if (!code) {
        // run_compiled flushes the code cache on its next start, which makes room.
        flush_pending = true;
        give_up(0);
        return;
    }
    const uint8_t* limit = code + size;
    uint8_t* out = code;
    exits.clear();
    block = {b.start, b.end, b.guest_start & mask};
    e.list.clear();

    struct slot_entry {
        uint32_t index, guest;
    };
    std::vector<slot_entry> slot_entries;
    uint32_t pc = b.guest_start;
    const ir_op* deferred = nullptr;
    uint32_t prev_word = 0;
    bool tail_written = false; // bytes of a failed assembly may lie behind the code
    in_delay = false;
    rest_ticks = 0;
    for (uint32_t k = 0; k < n; k++, pc += 4) {
        uint32_t idx = b.start + 4 * k;
        uint32_t a = an[k];
        an[k] = 0;
        uint32_t mpc = pc & mask;
        next_mpc = (pc + 4) & mask;
        if ((a & analysis_bit::entry) && !in_delay) {
            c.entries[idx / 4] = entry_value(out);
            uint32_t cost = a & 0xFFFF;
            uint32_t x = add_exit_record(mpc, cost);
            emit(ir::op(op_sub, d(edi), ir::imm(cost)));
            emit(ir::op(op_jcc, ir::cond(cc_s), exit_key(x)));
            rest_ticks = cost;
            if (cost == 2 * ticks && k + 1 < n && hooks->idle_loop(fetch_code_word(c, idx), fetch_code_word(c, idx + 4))) {
                // The iterations the ticks cover all at once: the loop's
                // next check then ends the slice as spinning would.
                emit(ir::op(op_mov, d(eax), d(edi)));
                // div takes edx as the upper half of the dividend, so it must be 0; edi is not
                // negative once the sign check has passed. With a cost of 4 and edi at 37 the
                // remainder is 1, and the next check gets -3 and leaves.
                emit(ir::op(op_xor, d(edx), d(edx)));
                emit(ir::op(op_mov, d(ecx), ir::imm(cost)));
                emit(ir::op(op_div, d(ecx)));
                emit(ir::op(op_mov, d(edi), d(edx)));
            }
            out = assemble_ir(e, out, limit);
            if (!out) {
                give_up(k + 1);
                return;
            }
        } else {
            // The main code runs the slot as part of its branch, so an entry here gets a stub of
            // its own behind the block.
            if (a & analysis_bit::entry)
                slot_entries.push_back({idx, pc});
            c.entries[idx / 4] = 0;
        }
        rest_ticks = rest_ticks > ticks ? rest_ticks - ticks : 0;

        uint32_t word = fetch_code_word(c, idx);
        const opcode_entry& oe = *opcode_lookup(word, owner.info->tables);
        uint32_t flags = oe.flags;
        bool dropped = in_delay && (flags & 0x1FF);
        const ir_op* t = template_of(word, oe);
        uint32_t mode = (a & interpret ? fallback_mode::delayed_load : 0) | (flags & 0x3FF ? fallback_mode::branch_form : 0);
        uint8_t* instruction_start = out;
        // The first try uses the template, the second an interpreter call. A failed try is
        // discarded whole, so the writeback and the deferred branch part are emitted again.
        for (int attempt = 0; attempt < 2; attempt++) {
            if (!dropped && word != 0) {
                if (t && !(a & interpret) && attempt == 0)
                    emit_template(t, mpc, block, e, word);
                else
                    hooks->emit_fallback(*this, word, mpc, mode);
            }
            if (a & writeback)
                hooks->emit_load_writeback(*this);
            // The second part of a branch goes behind its slot, hence the previous instruction's
            // address and word.
            if (deferred)
                emit_template(deferred, (pc - 4) & mask, block, e, prev_word);
            uint8_t* next = assemble_ir(e, out, limit);
            if (next) {
                out = next;
                break;
            }
            // An op without an encoding: the interpreter runs the instruction.
            tail_written = true;
            drop_relocations_from(e, instruction_start);
            out = instruction_start;
            if (attempt == 1) {
                give_up(k + 1);
                return;
            }
        }
        deferred = dropped ? nullptr : oe.branch_template;
        prev_word = word;
        in_delay = !dropped && (flags & opcode_flag::delay_slot_mask);
    }
    in_delay = false;
    rest_ticks = 0;
    if (ended)
        hooks->emit_dispatch(*this, pc);
    out = assemble_ir(e, out, limit);

    for (const slot_entry& s : slot_entries) {
        if (!out)
            break;
        c.entries[s.index / 4] = entry_value(out);
        uint32_t mpc = s.guest & mask;
        next_mpc = (s.guest + 4) & mask;
        uint32_t x = add_exit_record(mpc, ticks);
        emit(ir::op(op_sub, d(edi), ir::imm(ticks)));
        emit(ir::op(op_jcc, ir::cond(cc_s), exit_key(x)));
        uint32_t word = fetch_code_word(c, s.index);
        const opcode_entry& oe = *opcode_lookup(word, owner.info->tables);
        // Entered here the slot runs alone; a branch word in it is dropped,
        // as the main pass drops it.
        if (word != 0 && !(oe.flags & 0x1FF)) {
            // The same template the main pass chose (a load into r0 has its own).
            if (const ir_op* t = template_of(word, oe))
                emit_template(t, mpc, block, e, word);
            else
                hooks->emit_fallback(*this, word, mpc, oe.flags & 0x3FF ? fallback_mode::branch_form : 0);
        }
        uint32_t after = s.index + 4;
        // The main code's entry makes its own tick check, so the stub charges the slot alone.
        if (after < b.end && c.entries[after / 4])
            emit(ir::op(op_jmp, code_address(code_at(c.entries[after / 4]))));
        else
            hooks->emit_dispatch(*this, s.guest + 4);
        out = assemble_ir(e, out, limit);
    }
    // Follows the slot stubs, which add records of their own. emit_block_exit must not add any:
    // growing the vector would invalidate x.
    for (exit_record& x : exits) {
        if (!out)
            break;
        x.stub = out;
        hooks->emit_block_exit(*this, x.ticks, x.pc);
        out = assemble_ir(e, out, limit);
    }
    if (!out) {
        give_up(n);
        return;
    }
    // Waits until slot entries and exit stubs have addresses, since the keys may name either.
    for (relocation* r = e.relocations; r; r = r->next) {
        const uint8_t* target = emit_hooks_->compiled_entry(r->key);
        if (!target || !patch_relocation(*r, target)) {
            give_up(n);
            return;
        }
    }
    e.release_relocations();
    // A failed try may have left bytes behind the code, and then the arena has to refill the tail.
    arena.shrink(code, size_t(out - code), !tail_written);
    b.code = code;
    b.code_size = uint32_t(out - code);
    b.valid = true;
    register_block(c, b);
    compile_ticks += __rdtsc() - t0;
}

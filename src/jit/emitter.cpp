/*
 * Turns template ops into x86-64 host ops and then into machine code. emit_template passes each op
 * to emit_ir, which has the hooks rewrite its pseudo-operands and appends the result to the
 * emitter's list. Macros and guest memory accesses come back through emit_ir, once for each op of
 * their expansion, so an expansion may itself hold pseudo-operands. assemble_ir walks the finished
 * list, puts host registers in place of temporaries, encodes the ops and empties the list. Ops
 * therefore have to be emitted in execution order and before assembly.
 */
#include "jit/emitter.h"

#include "jit/ir_listing.h"
#include "jit/node_pool.h"

#include <cstddef>
#include <cstdio>

using namespace ir;
using namespace host_operand;

namespace {

constexpr size_t initial_capacity = 512;
// The longest x86-64 instruction.
constexpr ptrdiff_t max_instruction = 15;

bool is_pseudo(const ir_operand& x) { return x.desc & pseudo; }
uint32_t pseudo_code_of(const ir_operand& x) { return x.desc & pseudo_code_mask; }
// The value packs a field selector in bits 0-15 and a signed byte offset in bits 16-31: an upper
// half of 0xFFFC means offset -4.
int16_t offset_of(const ir_operand& x) { return int16_t(uint64_t(x.value) >> 16); }

ir_operand context_mem(int64_t offset, uint32_t desc)
{
    uint32_t size = size_of(desc) ? size_of(desc) : s_dword;
    return ir::mem(ebp, int32_t(offset), size);
}


// Which operand an op writes: 1, 2 (set), or 0 (it only reads).
int written_operand(uint32_t code)
{
    switch (code) {
    case op_inc: case op_dec: case op_pop: case op_not: case op_neg:
        return 1;
    case op_push: case op_call: case op_mul: case op_imul: case op_div: case op_idiv: case op_jmp:
    case op_test: case op_cmp: case op_jcc:
        return 0;
    case op_set:
        return 2;
    // Any other op with operands writes its first one. Macros answer 0, so emit_ir never drops one
    // for naming r0: a jump to the address in r0 must still happen.
    default:
        return arity_of(code) >= 1 && !(code & macro_bit) ? 1 : 0;
    }
}

bool names_gpr0(const ir_operand& x, uint32_t word, uint32_t pc)
{
    return pseudo_code_of(x) == p_gpr && field_value(uint32_t(x.value) & 0xFFFF, word, pc) == 0;
}

bool same_operand(const ir_operand& x, const ir_operand& y)
{
    // Registers and temporaries carry their number in the descriptor, so their value field is
    // ignored; other kinds must match in both.
    uint32_t k = kind_of(x.desc);
    return x.desc == y.desc && (k == k_reg || k == k_temp || x.value == y.value);
}

// How an op treats the flags, for the zeroing idiom.
enum class flag_use { none, reads, writes, transfer };

flag_use flags_of(uint32_t code)
{
    switch (code) {
    case op_adc: case op_sbb: case op_rcl: case op_rcr: case op_jcc: case op_set: case op_cmovs: case op_cmovz:
    case op_cmovo: case op_cmovnz: case op_cmovns: case op_pushf: case op_pushfd: case op_lahf: case op_cmc:
    // inc and dec keep CF; a shift by 0 keeps every flag.
    case op_inc: case op_dec: case op_sal: case op_sar: case op_shr: case op_shldcl: case op_shrdcl:
        return flag_use::reads;
    case op_add: case op_sub: case op_and: case op_or: case op_xor: case op_cmp: case op_test: case op_neg:
    case op_mul: case op_imul: case op_div: case op_idiv: case op_bsf: case op_popf: case op_popfd: case op_sahf:
    case op_clc: case op_stc:
        return flag_use::writes;
    // Flags never live across a call (the callee changes them), a jump or
    // the exit's return.
    case op_call: case op_jmp: case op_ret: case op_break:
        return flag_use::transfer;
    // An op not named above counts as leaving the flags alone. A new op that reads flags must be
    // listed, or the zeroing xor could destroy flags it needs.
    default:
        return flag_use::none;
    }
}

// "mov r, #0" may become "xor r, r" only where nothing reads the flags
// before they are written again. The end of a list is an instruction
// boundary, where no flags are live.
bool flags_dead_after(const std::vector<ir_op>& list, size_t i)
{
    // The first op that touches flags decides. For "mov eax, 0; mov ebx, 1; add" the add
    // overwrites them, so the answer is true; with a jcc in place of the add it is false.
    for (size_t j = i + 1; j < list.size(); j++) {
        switch (flags_of(list[j].code)) {
        case flag_use::reads: return false;
        case flag_use::writes:
        case flag_use::transfer: return true;
        case flag_use::none: break;
        }
    }
    return true;
}

bool is_zeroing_mov(const ir_op& op)
{
    return op.code == op_mov && kind_of(op.a.desc) == k_reg && kind_of(op.b.desc) == k_imm && op.b.value == 0 &&
           size_of(op.a.desc) != s_qword;
}

ir_operand host_register_of(const ir_operand& x)
{
    if (kind_of(x.desc) != k_temp)
        return x;
    // Temporary 0 lives in esi, 1 in ebx and every higher one in eax, so temporaries 2 and 3 would
    // share a register, and a template using eax directly shares it with them too.
    uint32_t n = x.desc & 0xFFFF;
    uint32_t r = n == 0 ? esi : n == 1 ? ebx : eax;
    return ir::reg(r, size_of(x.desc));
}

// Whether an op changes nothing but the scratch registers (eax, ecx, edx,
// ebx, esi, the temporaries) and the flags.
bool writes_only_scratch(const ir_op& op)
{
    switch (op.code) {
    case op_call: case op_jmp: case op_jcc: case op_ret: case op_break: case op_push: case op_pop: case op_pushf:
    case op_popf: case op_pushfd: case op_popfd:
        return false;
    default:
        break;
    }
    // An op without a written operand, such as cmp or test, leaves no result in memory or in a
    // register that lasts.
    int w = written_operand(op.code);
    if (w == 0)
        return true;
    const ir_operand& x = w == 1 ? op.a : op.b;
    switch (kind_of(x.desc)) {
    case k_temp:
        return true;
    case k_reg: {
        uint32_t r = x.desc & reg_mask;
        return r == eax || r == ecx || r == edx || r == ebx || r == esi;
    }
    default:
        return false;
    }
}

// One pseudo-operand of an op: ENTRY becomes the key's code, or a code
// address to patch; the hooks resolve every other code.
bool resolve(emitter& e, uint32_t word, uint32_t pc, ir_operand& x, int index, const ir_op& op)
{
    if (pseudo_code_of(x) != p_entry)
        return e.hooks->resolve_operand(word, pc, x, index, op);
    uint32_t key = uint32_t(x.value);
    // Without host code yet, the operand carries the key itself in place of an address, and
    // needs_patch tells the two apart.
    if (const uint8_t* code = e.hooks->compiled_entry(key))
        x = code_address(code);
    else
        x = {code_desc() | needs_patch, key};
    return true;
}

} // namespace

uint32_t field_value(uint32_t selector, uint32_t word, uint32_t pc)
{
    uint32_t simm = uint32_t(int32_t(int16_t(word & 0xFFFF)));
    switch (selector) {
    case f_rt: return (word >> 16) & 31;
    case f_rd: return (word >> 11) & 31;
    case f_rs: return (word >> 21) & 31;
    case f_sa: return (word >> 6) & 31;
    case f_imm16: return word & 0xFFFF;
    case f_simm16: return simm;
    case f_imm16_sign: return simm & 0x80000000 ? 0xFFFFFFFF : 0;
    case f_imm16_high: return (word & 0xFFFF) << 16;
    case f_simm16_x4: return simm << 2;
    // The low 25 bits give a word index, and the top 5 address bits come from pc: word 0x0C000100
    // at pc 0x08001000 gives 0x08000400.
    case f_jump_target: return ((word & 0x1FFFFFF) << 2) | (pc & 0xF8000000);
    // Relative to the following instruction, wrapping at 32 bits: at pc 0x1000 an immediate of
    // 0xFFFF is -1 word, so the target is 0x1000 itself.
    case f_branch_target: return pc + 4 + (simm << 2);
    default: return 0;
    }
}

int select_template_variant(uint32_t word, uint32_t flags)
{
    uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31;
    const bool applies[5] = {rs == 0, rt == 0, rd == rs, rd == rt, rt == rs};
    // Flag bits 0x400 to 0x4000 enable variants 1 to 5, and the lowest match wins. With flags
    // 0x1400, a word with rs = rd = 5 gets variant 3; with rs = rd = 0 it gets variant 1.
    for (int v = 0; v < 5; v++)
        if ((flags & (0x400u << v)) && applies[v])
            return v + 1;
    return 0;
}

bool emit_hooks::fold_operand(const ir_operand& x, uint32_t word, uint32_t pc, int64_t& out)
{
    if (pseudo_code_of(x) != p_field)
        return false;
    out = field_value(uint32_t(x.value), word, pc);
    return true;
}

bool emit_hooks::resolve_operand(uint32_t word, uint32_t pc, ir_operand& x, int, const ir_op&)
{
    const context_layout& c = layout;
    switch (pseudo_code_of(x)) {
    case p_pc:
        x = context_mem(c.pc_offset, x.desc);
        return true;
    case p_pcrel:
        x = ir::imm(uint32_t(int32_t(x.value) + pc), s_dword);
        return true;
    case p_field: {
        uint32_t size = size_of(x.desc) ? size_of(x.desc) : s_dword;
        x = ir::imm(field_value(uint32_t(x.value), word, pc), size);
        return true;
    }
    case p_gpr: {
        uint32_t r = field_value(uint32_t(x.value) & 0xFFFF, word, pc);
        // With gpr_offset 0x10 and gpr_shift 3, register 5 at byte offset 4 becomes the context
        // field at 0x10 + 0x28 + 4 = 0x3C.
        x = context_mem(int64_t(c.gpr_offset) + (int64_t(r) << c.gpr_shift) + offset_of(x), x.desc);
        return true;
    }
    case p_hi:
        x = context_mem(int64_t(c.hi_offset) + offset_of(x), x.desc);
        return true;
    case p_lo:
        x = context_mem(int64_t(c.lo_offset) + offset_of(x), x.desc);
        return true;
    case p_ra:
        x = context_mem(int64_t(c.gpr_offset) + (int64_t(31) << c.gpr_shift) + offset_of(x), x.desc);
        return true;
    case p_branch_value:
        x = context_mem(int64_t(c.area_offset) + offsetof(compiled_area, branch_value), x.desc);
        return true;
    // An unknown code makes emit_ir drop the whole op without an error, so a kind with its own
    // codes has to handle them before it falls back on this.
    default:
        return false;
    }
}

// The base knows no compiled code, so each ENTRY operand stays marked for patching unless a kind
// overrides this.
const uint8_t* emit_hooks::compiled_entry(uint32_t) { return nullptr; }

void emit_hooks::expand_macro(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block)
{
    const ir_operand eax32 = ir::reg(eax);
    switch (op.code) {
    case macro_dispatch:
        emit_ir(e, word, pc, ir::op(op_mov, eax32, op.a), block);
        emit_ir(e, word, pc, ir::op(op_jmp, code_address(routines.dispatch_jump)), block);
        return;
    case macro_read64:
    case macro_write64:
        // Only the address is loaded here. The template must have put the context offset of the 8
        // bytes in ebx beforehand, and op.a must not rely on eax surviving.
        emit_ir(e, word, pc, ir::op(op_mov, eax32, op.a), block);
        emit_ir(e, word, pc,
                ir::op(op_call, code_address(op.code == macro_read64 ? routines.read64 : routines.write64)), block);
        return;
    case macro_branch: {
        int32_t c = int32_t(op.a.value);
        const ir_operand& x = op.b;
        int64_t t = 0;
        bool known = kind_of(x.desc) == k_imm;
        if (known)
            t = x.value;
        else
            known = fold_operand(x, word, pc, t);
        if (known) {
            // Every in-block branch target starts an entry of its own.
            uint32_t b = block.start + (uint32_t(t) - block.guest_start);
            if (block.start <= b && b < block.end) {
                if (c == cc_always)
                    emit_ir(e, word, pc, ir::op(op_jmp, ir::entry(b)), block);
                else
                    emit_ir(e, word, pc, ir::op(op_jcc, ir::cond(c), ir::entry(b)), block);
                return;
            }
        }
        // This load stands between the op that set the flags and the jcc that reads them. A mov
        // keeps flags, and flags_dead_after sees the jcc, so a target of 0 is not turned into an
        // xor.
        emit_ir(e, word, pc, ir::op(op_mov, eax32, x), block);
        if (c == cc_always)
            emit_ir(e, word, pc, ir::op(op_jmp, code_address(routines.dispatch_merge)), block);
        else
            emit_ir(e, word, pc, ir::op(op_jcc, ir::cond(c), code_address(routines.dispatch_merge)), block);
        return;
    }
    default:
        // A macro nobody expands cannot be assembled: keep it so that
        // assembly fails visibly.
        e.list.push_back(op);
        return;
    }
}

void emit_hooks::emit_memory_access(emitter& e, uint32_t word, uint32_t pc, const ir_op& op, const ir_block& block)
{
    bool store = pseudo_code_of(op.a) == p_mem;
    const ir_operand& m = store ? op.a : op.b;
    uint32_t size = size_of(m.desc) ? size_of(m.desc) : s_dword;
    // The low 32 bits of the memory operand's value are themselves the descriptor of the operand
    // that holds the address. Its own value is 0, which suits registers and temporaries, as their
    // number is in the descriptor.
    ir_operand address{uint32_t(m.value), 0};
    // The address goes first, so it may sit in ebx, which a store overwrites next. A store's value
    // must not sit in eax, which is lost here.
    emit_ir(e, word, pc, ir::op(op_mov, ir::reg(eax), address), block);
    if (store) {
        const ir_operand& value = op.b;
        bool widen = size != s_dword && kind_of(value.desc) != k_imm;
        ir_operand v = value;
        // An operand without a size takes the access size, because context_mem would otherwise
        // make it a dword and the movzx would not narrow it.
        if (widen && !size_of(v.desc))
            v.desc = with_size(v.desc, size);
        emit_ir(e, word, pc, ir::op(widen ? op_movzx : op_mov, ir::reg(ebx), v), block);
        const uint8_t* routine = size == s_byte ? routines.write8 : size == s_word ? routines.write16 : routines.write32;
        before_helper_call(e);
        emit_ir(e, word, pc, ir::op(op_call, code_address(routine)), block);
        after_helper_call(e);
        return;
    }
    const uint8_t* routine = size == s_byte ? routines.read8 : size == s_word ? routines.read16 : routines.read32;
    before_helper_call(e);
    emit_ir(e, word, pc, ir::op(op_call, code_address(routine)), block);
    after_helper_call(e);
    // Repeats the original op with the result register at the access size, so a byte op_movzx
    // reads al. If op.a is r0 this op is dropped, but the call above stays and the guest read
    // still takes place.
    emit_ir(e, word, pc, ir::op(op.code, op.a, ir::reg(eax, size)), block);
}

emitter::emitter(emit_hooks& h) : hooks(&h) { list.reserve(initial_capacity); }

emitter::~emitter() { release_relocations(); }

void emitter::release_relocations()
{
    node_pool& pool = relocation_pool();
    // The link is read before the node goes back, since a free node's first bytes hold the pool's
    // own link.
    while (relocation* r = relocations) {
        relocations = r->next;
        node_pool_release(pool, r);
    }
}

void emit_ir(emitter& e, uint32_t word, uint32_t pc, const ir_op& op_in, const ir_block& block)
{
    if (op_in.code == op_nop)
        return;
    uint32_t n = arity_of(op_in.code);
    bool pseudo_a = n >= 1 && is_pseudo(op_in.a), pseudo_b = n >= 2 && is_pseudo(op_in.b);
    if (!pseudo_a && !pseudo_b && !(op_in.code & macro_bit)) {
        // Moving a register to itself is dropped even at 32 bits, so a template cannot use it to
        // clear the upper half of the 64-bit register.
        if (!(op_in.code == op_mov && same_operand(op_in.a, op_in.b) &&
              (kind_of(op_in.a.desc) == k_reg || kind_of(op_in.a.desc) == k_temp)))
            e.list.push_back(op_in);
        return;
    }
    // Tested before the r0 rule below, so that a load into r0 still calls its memory routine.
    if ((pseudo_a && pseudo_code_of(op_in.a) == p_mem) || (pseudo_b && pseudo_code_of(op_in.b) == p_mem)) {
        e.hooks->emit_memory_access(e, word, pc, op_in, block);
        return;
    }
    // An op whose result goes to r0 is dropped; r0 reads 0 everywhere.
    if ((pseudo_a && pseudo_code_of(op_in.a) == p_gpr) || (pseudo_b && pseudo_code_of(op_in.b) == p_gpr)) {
        int w = written_operand(op_in.code);
        if ((w == 1 && names_gpr0(op_in.a, word, pc)) || (w == 2 && n >= 2 && names_gpr0(op_in.b, word, pc)))
            return;
    }

    // Resolved in place at the end of the list, and taken back when dropped.
    e.list.push_back(op_in);
    // This reference points into the vector. An append during resolve could move the storage and
    // leave both it and the operand being rewritten dangling.
    ir_op& op = e.list.back();
    if ((pseudo_a && !resolve(e, word, pc, op.a, 1, op)) || (pseudo_b && !resolve(e, word, pc, op.b, 2, op))) {
        e.list.pop_back();
        return;
    }
    if (op.code == op_mov && same_operand(op.a, op.b) &&
        (kind_of(op.a.desc) == k_reg || kind_of(op.a.desc) == k_temp)) {
        e.list.pop_back();
        return;
    }
    if (op.code & macro_bit) {
        // The expansion appends to the list itself.
        ir_op macro = op;
        e.list.pop_back();
        e.hooks->expand_macro(e, word, pc, macro, block);
    }
}

void emit_template(const ir_op* t, uint32_t pc, const ir_block& block, emitter& e, uint32_t word)
{
    if (!t)
        return;
    // Ops before this index belong to earlier instructions and must survive the resize at the end.
    size_t first = e.list.size();
    for (; t->code != end_code; t++)
        emit_ir(e, word, pc, *t, block);
    // No host register but edi, ebp and esp carries anything from one
    // instruction to the next, so a translation that writes only scratch
    // registers (an instruction whose result went to r0, the nop) does nothing.
    for (size_t i = first; i < e.list.size(); i++)
        if (!writes_only_scratch(e.list[i]))
            return;
    e.list.resize(first);
}

uint8_t* assemble_ir(emitter& e, uint8_t* out, const uint8_t* limit)
{
    e.failed = false;
    if (e.list.empty())
        return out;
    if (ir_listing) {
        std::fputs("==== original\n", stdout);
        dump_ir_list(e);
    }
    std::vector<ir_op>& list = e.list;
    for (size_t i = 0; i < list.size(); i++) {
        ir_op& op = list[i];
        if (op.code == op_nop)
            continue;
        // Must come before the zeroing test, which accepts host registers only; a temporary set to
        // 0 then qualifies as well.
        if (kind_of(op.a.desc) == k_temp)
            op.a = host_register_of(op.a);
        if (kind_of(op.b.desc) == k_temp)
            op.b = host_register_of(op.b);
        if (op.code == op_mov && is_zeroing_mov(op) && flags_dead_after(list, i))
            op = ir::op(op_xor, op.a, op.a);
        // Near the limit the check assumes the longest instruction: with 14 bytes left even a
        // one-byte ret is refused, so callers need 15 spare bytes before the last op. A null limit
        // turns the check off.
        uint8_t* next = (limit && limit - out < max_instruction) ? nullptr : x86_assemble(e, out, op);
        if (!next) {
            // Reached for an op without a form and for lack of room alike. The op is copied before
            // the list is cleared, with its temporaries already replaced by host registers.
            e.failed = true;
            e.failed_op = op;
            list.clear();
            return nullptr;
        }
        out = next;
    }
    list.clear();
    return out;
}

// Only appends to the list; the caller still has to run assemble_ir. A masked_pc of 0 is encoded
// as "xor esi, esi", since the ret behind it ends the life of the flags.
void emit_exit_stub(emitter& e, int32_t ticks, uint32_t masked_pc)
{
    const ir_block none{};
    emit_ir(e, 0, masked_pc, ir::op(op_add, ir::reg(edi), ir::imm(ticks)), none);
    emit_ir(e, 0, masked_pc, ir::op(op_mov, ir::reg(esi), ir::imm(masked_pc)), none);
    emit_ir(e, 0, masked_pc, ir::op(op_ret), none);
}

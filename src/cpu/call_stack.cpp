#include "cpu/call_stack.h"

#include "cpu/cpu.h"

namespace {

// A scan that ran out of RAM leaves this frame size in its entry; every walk
// that meets the entry ends there instead of inventing a frame.
constexpr uint32_t scan_failed = 0xFFFFFFFF;

bool in_ram(const cpu& c, uint32_t address)
{
    return (address & c.window.addr_mask) < c.window.ram_limit;
}

bool scan(cpu& c, uint32_t a, call_stack_entry& e)
{
    e = {a, 0, scan_failed};
    bool ra_seen = false, sp_seen = false, large = false;
    uint32_t hi = 0, lo = 0;
    while (!(ra_seen && sp_seen)) {
        if (!in_ram(c, a))
            return false;
        uint32_t w = c.read32(a);
        a += 4;
        uint32_t top = w & 0xFFFF0000, imm = w & 0xFFFF;
        if (top == 0x8FBF0000) { // lw ra, imm(sp)
            e.ra_offset = imm;
            ra_seen = true;
        } else if (top == 0x27BD0000) { // addiu sp, sp, imm
            // A negative adjustment opens a frame (a prologue): keep going to
            // the epilogue that closes it.
            if (!(imm & 0x8000)) {
                e.frame_size = imm;
                sp_seen = true;
            }
        } else if (w == 0x03A1E821) { // addu sp, sp, at
            e.frame_size = 0;
            sp_seen = true;
        } else if (top == 0x3C010000) { // lui at, imm
            hi = imm;
            lo = 0;
            large = true;
        } else if (top == 0x34210000) { // ori at, at, imm
            lo = imm;
            large = true;
        } else if (top == 0x34010000) { // ori at, r0, imm
            hi = 0;
            lo = imm;
            large = true;
        }
    }
    if (e.frame_size == 0 && large)
        e.frame_size = hi << 16 | lo;
    return true;
}

} // namespace

void walk_call_stack(cpu& c, uint32_t* out, uint32_t capacity)
{
    uint32_t address = c.get_pc();
    uint32_t sp;
    c.get_register(29, &sp);
    out[0] = address;
    uint32_t pos = 1, room = capacity - 1;
    while (address) {
        if (!room)
            return;
        call_stack_entry& e = c.call_stack_cache[(address >> 2) & 0xFF];
        if (e.address != address || e.frame_size == scan_failed) {
            if (e.address == address || !scan(c, address, e)) {
                out[pos] = 0;
                return;
            }
        }
        if (e.frame_size == 0)
            break;
        uint32_t ra = c.read32(sp + e.ra_offset);
        uint32_t call = ra - 8;
        if (!in_ram(c, call))
            break;
        out[pos++] = call;
        sp += e.frame_size;
        room--;
        address = ra;
    }
    if (room)
        out[pos] = 0;
}

/*
 * Stacks debugger handlers in front of a memory region's own and takes them out again in any
 * order. The region's slot points at the newest hook, each hook remembers what it displaced, and
 * the region's flag says whether the slot is in use. The hooks are linked, not owned, so one must
 * be unlinked before it is destroyed.
 */
#include "debug/region_hooks.h"

#include "cpu/cpu.h"

#include <cstring>

namespace {

template <typename handler, typename chained>
void link(memory_region& region, handler*& slot, uint32_t flag, chained& hook)
{
    // With the flag clear the slot is not in use, so the hook records null instead of a leftover
    // pointer.
    hook.previous = (region.flags & flag) ? slot : nullptr;
    region.flags |= flag;
    slot = &hook;
}

template <typename handler, typename chained>
void unlink(memory_region& region, handler*& slot, uint32_t flag, chained& hook)
{
    // With A linked first and B second, removing B puts A back in the slot, while removing A makes
    // B point at what A had displaced.
    if (slot == &hook) {
        slot = hook.previous;
    } else {
        for (handler* h = slot; h; h = h->next_handler())
            if (auto* above = dynamic_cast<chained*>(h); above && above->previous == &hook) {
                above->previous = hook.previous;
                break;
            }
    }
    hook.previous = nullptr;
    if (!slot)
        region.flags &= ~flag;
}

} // namespace

void link_reader(memory_region& region, chained_reader& hook)
{
    link(region, region.reader, region_flag::read_handler, hook);
}

void link_writer(memory_region& region, chained_writer& hook)
{
    link(region, region.writer, region_flag::write_handler, hook);
}

void unlink_reader(memory_region& region, chained_reader& hook)
{
    unlink(region, region.reader, region_flag::read_handler, hook);
}

void unlink_writer(memory_region& region, chained_writer& hook)
{
    unlink(region, region.writer, region_flag::write_handler, hook);
}

void write_region_buffer(memory_region& region, cpu& c, uint32_t masked, uint64_t value, uint32_t width)
{
    uint32_t offset = (masked - region.start) & region.mask;
    // The offset is checked first so the subtraction can't wrap. With a size of 0x100, offset 0xFE
    // and width 4, only 2 bytes remain and nothing is written.
    if (!region.buffer || offset >= region.buffer_size || region.buffer_size - offset < width)
        return;
    std::memcpy(region.buffer + offset, &value, width);
    // A write past the handlers is a write to guest memory like any other:
    // code compiled over main RAM must be compiled again.
    if (region.flags & region_flag::main_ram)
        invalidate_code_range(c, masked & ~3u, (masked + width + 3) & ~3u);
}

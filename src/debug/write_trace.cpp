/*
 * Records stores into a memory region while still letting them happen. Each write override goes
 * through pass_on, which files a record with note and then hands the value to the previous writer
 * in the chain, or to the region's buffer when there is none. Records hang in per-kilobyte lists
 * that query walks and the destructor frees; unlinking leaves them readable.
 */
#include "debug/write_trace.h"

#include "core/event.h"
#include "cpu/cpu.h"
#include "debug/debug_target.h"

write_trace::write_trace(debug_target& p, memory_region& r) : processor(&p), region(&r)
{
    // The region's end is inclusive: 0 to 0x1FFFFF gives 2048 buckets, and a partial last kilobyte
    // gets its own.
    buckets.assign((uint64_t(r.end) - r.start + 1 + 1023) / 1024, nullptr);
    link_writer(r, *this);
}

write_trace::~write_trace()
{
    unlink();
    for (write_record* head : buckets)
        while (head) {
            write_record* next = head->next;
            delete head;
            head = next;
        }
}

void write_trace::unlink()
{
    // The destructor calls this again after an explicit unlink, so a second call must do nothing.
    if (!is_linked)
        return;
    unlink_writer(*region, *this);
    is_linked = false;
}

void write_trace::note(uint32_t address, uint32_t size)
{
    // An address below the start wraps to a huge index, which the size check rejects.
    const uint32_t bucket = (address - region->start) / 1024;
    if (bucket >= buckets.size())
        return;
    ::cpu* c = processor->cpu();
    buckets[bucket] = new write_record{current_cycle(), address, size, c ? c->get_pc() : 0, buckets[bucket]};
}

template <typename T> void write_trace::pass_on(uint32_t address, T value)
{
    note(address, sizeof(T));
    if (!previous) {
        if (::cpu* c = processor->cpu())
            write_region_buffer(*region, *c, address, value, sizeof(T));
        return;
    }
    if constexpr (sizeof(T) == 1)
        previous->write8(address, value);
    else if constexpr (sizeof(T) == 2)
        previous->write16(address, value);
    else
        previous->write32(address, value);
}

void write_trace::write8(uint32_t address, uint8_t value) { pass_on(address, value); }
void write_trace::write16(uint32_t address, uint16_t value) { pass_on(address, value); }
void write_trace::write32(uint32_t address, uint32_t value) { pass_on(address, value); }

std::vector<write_record> write_trace::query(uint32_t first, uint32_t last) const
{
    std::vector<write_record> out;
    if (last < first || last < region->start || first > region->end)
        return out;
    // With start 0, the range 0x7FE to 0x801 visits buckets 1 and 2.
    const uint64_t from = first < region->start ? 0 : (first - region->start) / 1024;
    const uint64_t to = (uint64_t(last) - region->start) / 1024;
    for (uint64_t b = from; b <= to && b < buckets.size(); ++b)
        for (const write_record* r = buckets[b]; r; r = r->next)
            if (r->address <= last && uint64_t(r->address) + r->size - 1 >= first) {
                out.push_back(*r);
                // The copy must not point into lists the recorder will free.
                out.back().next = nullptr;
            }
    return out;
}

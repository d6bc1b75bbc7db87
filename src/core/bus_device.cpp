/*
 * Keeps the linked list of live devices and supplies the default wide bus accesses. Constructing
 * or removing a device changes the list and bumps a counter; the next tag lookup sees the new
 * count and reads the tags again. Chunks of a saved state are offered by walking the same list, so
 * a newer device is asked before an older one.
 */
#include "core/bus_device.h"

#include <utility>
#include <vector>

bus_device* device_list = nullptr;
const tag_resolver device_tag_resolver;

namespace {

// The devices' tags as the list had them when it last changed, read at the
// first lookup after a change: a state load looks up the device of every
// event record, and a tag is fixed for a device's life.
struct tag_table {
    // Starts one ahead of read_at, so the first lookup fills the table.
    uint64_t list_changes = 1; // bumped by every device added or removed
    uint64_t read_at = 0;
    std::vector<std::pair<state_tag, bus_device*>> tags;
};

// Created on the first call and never destroyed, so devices that are static objects can register
// before main and unregister during exit whatever the order of initialization.
tag_table& device_tags()
{
    static tag_table* table = new tag_table;
    return *table;
}

} // namespace

// Two statements fix the order of the reads; within one expression the compiler could choose it.
// Bytes 0x34 at address and 0x12 above it give 0x1234.
uint16_t bus_reader::read16(uint32_t address)
{
    uint32_t high = read8(address + 1);
    uint32_t low = read8(address);
    return uint16_t(low | (high << 8));
}

uint32_t bus_reader::read32(uint32_t address)
{
    uint32_t high = read16(address + 2);
    uint32_t low = read16(address);
    return low | (high << 16);
}

uint64_t bus_reader::read64(uint32_t address)
{
    // Widened to 64 bits before the shift, because shifting a 32-bit value by 32 is undefined.
    uint64_t high = read32(address + 4);
    uint64_t low = read32(address);
    return low | (high << 32);
}

void bus_writer::write_lane(uint32_t address, uint32_t value, uint32_t width)
{
    if (width == 1)
        write8(address, uint8_t(value));
    else
        write16(address, uint16_t(value));
}

void bus_writer::write16(uint32_t address, uint16_t value)
{
    write8(address, uint8_t(value));
    write8(address + 1, uint8_t(value >> 8));
}

// Goes through the virtual write16, so a device that overrides it receives two halves. With the
// defaults 0x12345678 arrives as the bytes 0x78, 0x56, 0x34, 0x12.
void bus_writer::write32(uint32_t address, uint32_t value)
{
    write16(address, uint16_t(value));
    write16(address + 2, uint16_t(value >> 16));
}

void bus_writer::write64(uint32_t address, uint64_t value)
{
    write32(address, uint32_t(value));
    write32(address + 4, uint32_t(value >> 32));
}

// Only bumps the counter and does not ask for the tag: tag() is still pure virtual while the base
// is being constructed.
bus_device::bus_device()
{
    next_device = device_list;
    device_list = this;
    device_tags().list_changes++;
}

bus_device::~bus_device()
{
    remove_from_device_list(*this);
}

// Removing a device that is no longer listed just costs another tag read, so the destructor may
// follow an explicit removal. next_device is cleared, so a loop must not remove the device it
// stands on and then follow that pointer.
void remove_from_device_list(bus_device& device)
{
    device_tags().list_changes++;
    if (device_list == &device) {
        device_list = device.next_device;
        device.next_device = nullptr;
        return;
    }
    for (bus_device* d = device_list; d; d = d->next_device) {
        if (d->next_device == &device) {
            d->next_device = device.next_device;
            device.next_device = nullptr;
            return;
        }
    }
}

event_target* find_device_by_tag(state_tag tag)
{
    tag_table& table = device_tags();
    if (table.read_at != table.list_changes) {
        table.tags.clear();
        // Calls tag() on each listed device, so no lookup may run while a device is still being
        // constructed.
        for (bus_device* d = device_list; d; d = d->next_device)
            table.tags.emplace_back(d->tag(), d);
        table.read_at = table.list_changes;
    }
    // The table keeps list order, so of two devices with equal tags the more recently constructed
    // one is found.
    for (const auto& [t, d] : table.tags)
        if (t == tag)
            return d;
    return nullptr;
}

chunk_result offer_chunk_to_devices(state_tag tag, chunk_infile& in, state_pass pass, bus_device** claimed)
{
    for (bus_device* d = device_list; d; d = d->next_device) {
        chunk_result r = d->load_state(tag, in, pass);
        // A refusal ends the search just as acceptance does. If no device claims the chunk,
        // *claimed is not written, so the caller has to initialize it.
        if (r != chunk_result::not_mine) {
            if (claimed)
                *claimed = d;
            return r;
        }
    }
    return chunk_result::not_mine;
}

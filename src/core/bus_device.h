#pragma once

#include <cstdint>

class chunk_outfile;
class chunk_infile;
struct event_node;

// Identifies a device's save-state chunk and the owner of its events: three
// ASCII letters in the high bytes, most significant first, and the format
// version in the low byte ('R','C','R' version 0 is 0x52435200).
using state_tag = uint32_t;

constexpr state_tag make_state_tag(char a, char b, char c, uint8_t version)
{
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | version;
}

// A state load offers each chunk of the file to the devices twice: first to
// check it, changing nothing, and once every chunk of the file passed, to
// apply it.
enum class state_pass { check, apply };
enum class chunk_result { not_mine, refused, accepted };

// Read side of everything that answers on an emulated bus. A reader supplies
// read8; the wider reads default to two reads of the next narrower width, the
// higher address first (devices with read side effects see that order), and the
// lower address yields the low part.
class bus_reader {
public:
    virtual ~bus_reader() = default;
    virtual uint8_t read8(uint32_t address) = 0;
    virtual uint16_t read16(uint32_t address);
    virtual uint32_t read32(uint32_t address);
    virtual uint64_t read64(uint32_t address);
    // The handler this one displaced on a memory region; only memory-breakpoint
    // hooks have one.
    virtual bus_reader* next_handler() { return nullptr; }
    // Answers false; nothing in the emulation asks it.
    virtual bool matches(const void*) { return false; }
};

// Write side: wider writes default to two narrower ones, lower address first.
class bus_writer {
public:
    virtual ~bus_writer() = default;
    virtual void write8(uint32_t address, uint8_t value) = 0;
    virtual void write16(uint32_t address, uint16_t value);
    virtual void write32(uint32_t address, uint32_t value);
    virtual void write64(uint32_t address, uint64_t value);
    // A store of 1 or 2 bytes with the whole source register in value. The
    // default writes the low byte or half; devices whose registers take the
    // whole bus word override it.
    virtual void write_lane(uint32_t address, uint32_t value, uint32_t width);
    virtual bus_writer* next_handler() { return nullptr; }
    virtual bool matches(const void*) { return false; }
};

// Receives the owner's due events and names the owner for saved events.
class event_target {
public:
    virtual ~event_target() = default;
    virtual void on_event(event_node&) {}
    virtual state_tag tag() const = 0;
};

// Base of every memory-mapped device. Construction puts the device at the head
// of device_list; destruction unlinks it.
class bus_device : public bus_reader, public bus_writer, public event_target {
public:
    bus_device();
    ~bus_device() override;
    bus_device(const bus_device&) = delete;
    bus_device& operator=(const bus_device&) = delete;

    // Writes the device's one chunk, tagged with its own tag.
    virtual void save_state(chunk_outfile& out) = 0;
    // A chunk whose tag is the device's (any version it can read) is read
    // whole into a copy and every value, index and event reference in it is
    // checked; with state_pass::apply an accepted copy then becomes the
    // device's state. A refused chunk, and any chunk in the check pass, leave
    // the device as it was. Another tag is not_mine, with nothing read.
    virtual chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) = 0;

    bus_device* next_device = nullptr;
};

// The most recently constructed live device; the rest follow through next_device.
extern bus_device* device_list;

// Takes a device off device_list: one that is no part of the machine (the
// GPU debugger's own GPU) saves and loads no state.
void remove_from_device_list(bus_device& device);

// The event target of the first device whose tag equals `tag` in all 32 bits.
event_target* find_device_by_tag(state_tag tag);

// Offers a chunk to each device along device_list until one claims it (its
// answer is accepted or refused; `claimed`, when given, names that device).
chunk_result offer_chunk_to_devices(state_tag tag, chunk_infile& in, state_pass pass,
                                    bus_device** claimed = nullptr);

// How an event queue finds the owner of a saved event.
class tag_resolver {
public:
    virtual ~tag_resolver() = default;
    virtual event_target* find_device_by_tag(state_tag tag) const { return ::find_device_by_tag(tag); }
};

extern const tag_resolver device_tag_resolver;

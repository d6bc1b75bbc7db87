#pragma once

#include "debug/region_hooks.h"

#include <cstdint>
#include <vector>

class debug_target;

// One CPU store into the recorded memory.
struct write_record {
    uint64_t time;     // current_cycle at the store
    uint32_t address;  // masked
    uint32_t size;     // 1, 2 or 4 bytes
    uint32_t pc;
    write_record* next;
};

// The GPU debugger's recorder of CPU stores into main RAM during a capture:
// in front of the region's writes, it notes each store, filed by address in
// buckets of 1 KB, then lets the store go on.
class write_trace : public chained_writer {
public:
    // Installs the recorder over the region; the processor's pc goes into
    // the records.
    write_trace(debug_target& processor, memory_region& region);
    // Unlinks it when it is still linked, and frees its records.
    ~write_trace() override;
    write_trace(const write_trace&) = delete;
    write_trace& operator=(const write_trace&) = delete;

    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;

    // Takes the recorder out of the region; its records stay.
    void unlink();
    bool linked() const { return is_linked; }
    // Copies of the records whose bytes overlap [first, last], each bucket
    // newest first.
    std::vector<write_record> query(uint32_t first, uint32_t last) const;

private:
    void note(uint32_t address, uint32_t size);
    template <typename T> void pass_on(uint32_t address, T value);

    debug_target* processor;
    std::vector<write_record*> buckets;
    memory_region* region;
    bool is_linked = true;
};

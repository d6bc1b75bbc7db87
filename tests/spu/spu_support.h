#pragma once

#include "core/event.h"
#include "spu/spu.h"
#include "win/sound_stream.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// A sound stream that hands out `lock_bytes` per lock (split in two regions
// when `split` is set) and keeps everything written to it.
class recording_stream : public sound_stream {
public:
    void play(float, float) override { playing = true; }
    void stop() override { playing = false; }
    void set_mute(bool m) override { muted = m; }
    bool is_muted() const override { return muted; }
    void set_volume(float, float) override {}
    float get_volume(float*) const override { return 1.0f; }
    std::uint32_t lock(void** r1, std::uint32_t* b1, void** r2, std::uint32_t* b2, std::uint32_t minimum) override
    {
        last_minimum = minimum;
        buffer.assign(lock_bytes, 0xCC);
        std::uint32_t first = split ? (lock_bytes / 2) & ~3u : lock_bytes;
        *r1 = buffer.data();
        *b1 = first;
        *r2 = first < lock_bytes ? buffer.data() + first : nullptr;
        *b2 = lock_bytes - first;
        return 0;
    }
    void unlock() override
    {
        const auto* s = reinterpret_cast<const std::int16_t*>(buffer.data());
        written.insert(written.end(), s, s + buffer.size() / 2);
    }
    bool is_playing() const override { return playing; }

    std::uint32_t lock_bytes = 735 * 4;
    bool split = false;
    std::uint32_t last_minimum = 0;
    bool playing = false;
    bool muted = false;
    std::vector<std::uint8_t> buffer;
    std::vector<std::int16_t> written; // left, right, ...
};

// The stream the next spu made in a test gets.
inline recording_stream* next_test_stream = nullptr;

inline sound_stream* make_test_stream(int, int, int, std::uint32_t, std::uint32_t)
{
    recording_stream* s = next_test_stream;
    next_test_stream = nullptr;
    return s;
}

// An SPU on its own: a clock of 44,100 x 1024 cycles a second (1024 cycles per
// output sample at 44.1 kHz, 60 frames a second), guest memory of 2 MB for
// DMA, and a count of interrupts raised.
struct spu_rig {
    static constexpr double clock = 44100.0 * 1024;
    static constexpr std::uint32_t cycles_per_sample = 1024;

    explicit spu_rig(bool with_stream = false)
    {
        time_base = 0;
        if (with_stream) {
            stream = new recording_stream();
            next_test_stream = stream;
        }
        spu_stream_factory = make_test_stream;
        device = std::make_unique<spu>();
        spu_stream_factory = nullptr;
        guest.assign(0x200000, 0);
        spu_machine_link& l = device->link;
        l.host_pointer = [this](std::uint32_t address, std::uint32_t* left) -> std::uint8_t* {
            std::uint32_t a = address & 0x1FFFFF;
            *left = 0x200000 - a;
            return guest.data() + a;
        };
        l.invalidate_code_range = [this](std::uint32_t s, std::uint32_t e) { invalidated.push_back({s, e}); };
        l.raise_irq = [this] { ++irqs; };
        l.clock = [] { return clock; };
        l.cycles_per_frame = [] { return clock / 60.0; };
        l.frame_start = [this] { return frame_start; };
    }
    ~spu_rig()
    {
        device.reset();
        event_queue_fire_due(iop_event_queue, UINT64_MAX);
        time_base = 0;
        spu_settings = spu_sound_settings{};
    }

    void w(std::uint32_t offset, std::uint16_t value) { device->write16(0x1F801C00 + offset, value); }
    std::uint16_t r(std::uint32_t offset) { return device->read16(0x1F801C00 + offset); }
    void voice(int v, std::uint32_t offset, std::uint16_t value) { w(std::uint32_t(v) * 16 + offset, value); }
    // Moves emulated time on by whole output samples and fires due events.
    void advance(std::uint64_t samples)
    {
        std::uint64_t end = time_base + samples * cycles_per_sample;
        while (iop_event_queue.head && iop_event_queue.head->due <= end) {
            time_base = std::max(time_base, iop_event_queue.head->due);
            event_queue_fire_due(iop_event_queue, time_base);
        }
        time_base = end;
    }
    // Copies bytes into sound RAM through the data port.
    void upload(std::uint32_t offset, const std::uint8_t* data, std::uint32_t bytes)
    {
        w(0x1A6, std::uint16_t(offset / 8));
        for (std::uint32_t i = 0; i < bytes; i += 2)
            w(0x1A8, std::uint16_t(data[i] | data[i + 1] << 8));
    }

    recording_stream* stream = nullptr; // owned by the spu
    std::unique_ptr<spu> device;
    std::vector<std::uint8_t> guest;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> invalidated;
    std::uint64_t frame_start = 0;
    int irqs = 0;
};

// A 16-byte ADPCM block.
struct adpcm_block {
    std::uint8_t bytes[16];
};

inline adpcm_block make_block(std::uint8_t shift, std::uint8_t filter, std::uint8_t flags,
                              const std::uint8_t nibbles[28])
{
    adpcm_block b{};
    b.bytes[0] = std::uint8_t(filter << 4 | shift);
    b.bytes[1] = flags;
    for (int i = 0; i < 28; ++i)
        b.bytes[2 + i / 2] |= std::uint8_t((nibbles[i] & 15) << ((i & 1) * 4));
    return b;
}

// A block of one repeated nibble.
inline adpcm_block flat_block(std::uint8_t shift, std::uint8_t filter, std::uint8_t flags, std::uint8_t nibble)
{
    std::uint8_t n[28];
    std::memset(n, nibble, sizeof n);
    return make_block(shift, filter, flags, n);
}

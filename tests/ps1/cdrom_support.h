#pragma once

// Stand-ins for what the CD-ROM controller talks to: a disc whose sectors the
// test describes, and an SPU that records what reaches its CD-audio queues.

#include "cd/cd_media.h"
#include "core/event.h"
#include "ps1/cdrom.h"
#include "spu/spu.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// A read that finishes only when someone waits for it (or the test finishes
// it); until then nothing of its block is delivered.
class held_request : public async_request {
public:
    explicit held_request(std::function<void()> fill) : fill(std::move(fill)) {}
    void finish()
    {
        if (!done)
            fill();
        done = true;
    }
    void cancel() override {}
    void release() override
    {
        if (--references == 0)
            delete this;
    }
    bool poll() override { return done; }
    bool wait() override
    {
        finish();
        return true;
    }
    std::uint64_t transferred() override { return done ? length : 0; }

    std::function<void()> fill;
    std::uint64_t length = 0;
    bool done = false;
    int references = 1; // the ring's own; no worker holds one
};

// A disc of 2352-byte sectors: sync, the BCD header of the sector's disc time
// in mode 2, a subheader that the test chooses per LBA (data, file 0, channel
// 0 by default) and user data bytes that tell the LBA.
class test_disc : public cd_media {
public:
    struct subheader {
        std::uint8_t file, channel, submode, coding;
    };

    test_disc() { data_size = 2352; }
    ~test_disc() override { drop_request(); }

    static void make_sector(std::uint8_t* out, std::int32_t lba, subheader sub)
    {
        std::memset(out, 0, 2352);
        std::memset(out + 1, 0xFF, 10);
        msf at = lba_to_msf(lba);
        out[12] = to_bcd(at.minute);
        out[13] = to_bcd(at.second);
        out[14] = to_bcd(at.frame);
        out[15] = 2;
        const std::uint8_t s[4] = {sub.file, sub.channel, sub.submode, sub.coding};
        std::memcpy(out + 16, s, 4);
        std::memcpy(out + 20, s, 4);
        // Byte i is lba * 3 + i: a run of the counting pattern from that
        // offset (a copy, since the fuzz targets read many sectors).
        static const std::array<std::uint8_t, 2352 + 256> counting = [] {
            std::array<std::uint8_t, 2352 + 256> bytes{};
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = std::uint8_t(i);
            return bytes;
        }();
        std::memcpy(out + 24, counting.data() + std::uint8_t(lba * 3 + 24), 2352 - 24);
    }

    void sector(std::int32_t lba, std::uint8_t* out)
    {
        if (raw_sectors) {
            raw_sectors(lba, out);
            return;
        }
        make_sector(out, lba, subheaders ? subheaders(lba) : subheader{0, 0, 0x08, 0});
    }

    async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) override
    {
        auto fill = [this, lba, count, destination] {
            auto* dst = static_cast<std::uint8_t*>(destination);
            for (std::int32_t i = 0; i < count; ++i)
                sector(lba + i, dst + std::size_t(i) * 2352);
        };
        issued.push_back(lba);
        if (lba < held_from) {
            fill();
            return nullptr;
        }
        auto* r = new held_request(fill);
        r->length = std::uint64_t(count) * 2352;
        last_held = r;
        return r;
    }
    bool get_error(char* text, std::int32_t length) override
    {
        if (!usable && text && length > 0)
            std::snprintf(text, std::size_t(length), "%s", "no such image");
        return usable;
    }
    bool read_toc() override
    {
        ++toc_reads;
        return true;
    }
    std::int32_t first_track() override { return 1; }
    std::int32_t track_count() override { return 12; }
    bool track_start(std::int32_t track, msf* out) override
    {
        *out = lba_to_msf(track * 1000);
        return true;
    }
    std::int32_t track_type(std::int32_t) override { return 2; }
    std::int32_t track_range(std::uint32_t lba, std::uint32_t* first, std::uint32_t* last) override
    {
        if (lba >= track_first && lba <= track_last) {
            if (first)
                *first = track_first;
            if (last)
                *last = track_last;
        }
        return -1;
    }

    std::function<subheader(std::int32_t)> subheaders;
    std::function<void(std::int32_t, std::uint8_t*)> raw_sectors;
    // Blocks from this LBA on are read only when waited for.
    std::int32_t held_from = 0x7FFFFFFF;
    held_request* last_held = nullptr;
    std::vector<std::int32_t> issued;
    bool usable = true;
    int toc_reads = 0;
    std::uint32_t track_first = 0;
    std::uint32_t track_last = 100000;
};

// The double's queue functions, standing in for the SPU's.
std::uint8_t* double_queue_push(cd_audio_queue* queue, std::uint32_t lba);
void double_queue_discard_from(cd_audio_queue* queue, std::uint32_t lba);
void double_queue_reset(cd_audio_queue* queue);
bool double_play_xa(std::uint32_t lba, const std::uint8_t* subheader);

// The SPU's side of the CD audio: two queues of 16 blocks that record the LBA
// of every block pushed, through the SPU interface the controller reaches.
struct spu_double_queue : cd_audio_queue {
    std::uint32_t block_size;
    std::vector<std::uint32_t> lbas;
    std::vector<std::vector<std::uint8_t>> blocks;
    bool started = false;
    std::uint32_t position = 7;
    std::vector<std::string> calls; // "reset", "discard N"
};

class spu_double : public cdrom_spu_port {
public:
    spu_double();
    ~spu_double() override;

    spu_double_queue& of(cd_audio_stream q) { return q == cd_audio_stream::xa ? xa : cdda; }
    std::uint32_t queue_room(cd_audio_stream q) override { return of(q).capacity - of(q).fill; }
    bool queue_started(cd_audio_stream q) override { return of(q).started; }
    std::uint8_t* queue_push(cd_audio_stream q, std::uint32_t lba) override { return double_queue_push(&of(q), lba); }
    void queue_discard_from(cd_audio_stream q, std::uint32_t lba) override { double_queue_discard_from(&of(q), lba); }
    void queue_reset(cd_audio_stream q) override
    {
        double_queue_reset(&of(q));
        of(q).position = 0;
    }
    bool play_xa(std::uint32_t lba, const std::uint8_t* subheader) override
    {
        return double_play_xa(lba, subheader);
    }
    // The mixer consumes the oldest block of a queue.
    void consume(cd_audio_stream q);

    spu_double_queue xa;
    spu_double_queue cdda;
    // Subheaders handed to play_xa, by LBA order of the calls.
    std::vector<std::uint32_t> xa_lbas;
};

// The double the SPU interface's functions act on while one exists.
extern spu_double* active_spu_double;

// Fires the events due up to t, each at its own time, as the run loop does.
inline void run_events_until(std::uint64_t t)
{
    while (iop_event_queue.head && iop_event_queue.head->due <= t) {
        time_base = std::max(time_base, iop_event_queue.head->due);
        event_queue_fire_due(iop_event_queue, time_base);
    }
    time_base = t;
}

// Writes a command with its parameters through the registers (index 0).
inline void send_cdrom_command(cdrom_controller& cd, std::uint8_t c, const std::vector<std::uint8_t>& params)
{
    cd.write8(0x1F801800, 0);
    for (std::uint8_t p : params)
        cd.write8(0x1F801802, p);
    cd.write8(0x1F801801, c);
}

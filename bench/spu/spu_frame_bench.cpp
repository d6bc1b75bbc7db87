// The SPU's per-frame output: 24 looping voices (eight of them into the
// reverb), an XA stream and CD-DA both playing and the "Room" reverb, mixed
// into one video frame of the sound stream (735 stereo frames at 44.1 kHz
// and 60 Hz). A frame lasts 16.7 ms.

#include "spu/spu_support.h"

#include "ps1/cdrom.h"
#include "spu/cd_audio_mix.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Everything up to the loop is built once; each iteration refills the input queues with the timer
// stopped and times a single call to spu_frame_output.
void spu_frame(benchmark::State& state)
{
    spu_rig b(true);
    std::mt19937 rng(5);
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < 64; ++i) {
        std::uint8_t nibbles[28];
        for (std::uint8_t& n : nibbles)
            n = std::uint8_t(rng() & 15);
        // All the voices share these 64 blocks. The last one carries the end and repeat flags and
        // the first the loop start, so a voice keeps sounding however many iterations run.
        blocks.push_back(make_block(std::uint8_t(6 + i % 4), std::uint8_t(i % 4),
                                    i == 63 ? adpcm_loop_end | adpcm_repeat : i == 0 ? adpcm_loop_start : 0, nibbles));
    }
    b.upload(0x4000, blocks[0].bytes, 64 * 16);
    for (int r = 0; r < 32; ++r)
        b.w(0x1C0 + 2 * r, reverb_presets[1].registers[r]);
    b.w(0x184, 0x3000);
    b.w(0x186, 0x3000);
    b.w(0x1B0, 0x4000);
    b.w(0x1B2, 0x4000);
    b.w(0x1AA, 0xC001);
    for (int v = 0; v < 24; ++v) {
        b.voice(v, 0x4, std::uint16_t(0x0800 + v * 0x90));
        // Start addresses are held in units of eight bytes: the upload at 0x4000 is written as
        // 0x800.
        b.voice(v, 0x6, 0x4000 / 8);
        b.voice(v, 0x8, 0x000F);
        b.voice(v, 0x0, 0x1000);
        b.voice(v, 0x2, 0x1000);
    }
    b.w(0x198, 0x00FF);
    // Key-on comes after the voice registers, since it starts each voice from the address and
    // envelope set there. Sixteen voices fit this register and the other eight the next.
    b.w(0x188, 0xFFFF);
    b.w(0x18A, 0x00FF);

    cdrom_spu_port* port = b.device->cd_port();
    std::vector<std::uint8_t> sector(8 + 18 * 128);
    // The four-byte XA subheader is stored twice, so bytes 2 and 3 are repeated at 6 and 7; 18
    // sound groups of 128 bytes follow.
    sector[2] = sector[6] = 0x64;
    sector[3] = sector[7] = 0x01;
    for (std::size_t i = 8; i < sector.size(); ++i)
        sector[i] = std::uint8_t(rng());
    std::vector<std::uint8_t> cdda(2352);
    for (std::uint8_t& c : cdda)
        c = std::uint8_t(rng());
    std::uint32_t lba = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Both queues are topped up until no whole block fits, so that the timed call finds input
        // for both streams.
        while (port->queue_room(cd_audio_stream::xa) >= xa_block_bytes)
            port->play_xa(lba++, sector.data());
        while (port->queue_room(cd_audio_stream::cdda) >= cdda_block_bytes)
            std::memcpy(port->queue_push(cd_audio_stream::cdda, lba++), cdda.data(), 2352);
        // Without this the recorded output would pile up from one iteration to the next.
        b.stream->written.clear();
        b.frame_start = time_base;
        b.advance(735);
        state.ResumeTiming();
        b.device->spu_frame_output();
    }
}
BENCHMARK(spu_frame)->Unit(benchmark::kMicrosecond);

} // namespace

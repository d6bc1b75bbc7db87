// A guest program plays a sample through the SPU on the PS1's memory map with
// the DMA and interrupt controllers; the sound stream receives the reference
// decoder's samples through the voice's pitch, volume and envelope.

#include "adpcm_reference.h"
#include "cpu/r3000.h"
#include "cpu/test_machine.h"
#include "ps1/dmac.h"
#include "ps1/intc.h"
#include "spu_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

struct spu_machine {
    static constexpr double clock = 33868800.0;
    static constexpr std::uint32_t cycles_per_frame = 564480; // 60 frames a second

    spu_machine() : ram(0x200000), bios(512 * 1024)
    {
        time_base = 0;
        stream = new recording_stream();
        next_test_stream = stream;
        spu_stream_factory = make_test_stream;
        sound = std::make_unique<spu>();
        spu_stream_factory = nullptr;
        processor = std::make_unique<r3000>(ps1_test_window(ram, bios));
        r3000& p = *processor;
        interrupts = std::make_unique<intc>(p);
        dmac = std::make_unique<ps1dmac>(p);
        dmac->interrupts = interrupts.get();
        spu_machine_link& l = sound->link;
        l.host_pointer = [&p](std::uint32_t address, std::uint32_t* left) -> std::uint8_t* {
            std::uint8_t* host = nullptr;
            return cpu_host_pointer(p, address, &host, left) ? host : nullptr;
        };
        l.raise_irq = [this] { intc_raise(*interrupts, intc_spu); };
        l.clock = [] { return clock; };
        l.cycles_per_frame = [] { return double(cycles_per_frame); };
        l.frame_start = [this] { return frame_start; };
        dmac->entries[4] = [this](std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr) {
            return sound->spu_dma(bcr, madr, chcr);
        };
        cpu_map_region(p, 0x1F801070, 0x1F80107F, 0xFFFFFFFF, 15, nullptr, interrupts.get(), interrupts.get());
        cpu_map_region(p, 0x1F801080, 0x1F8010FF, 0xFFFFFFFF, 15, nullptr, dmac.get(), dmac.get());
        cpu_map_region(p, 0x1F801C00, 0x1F801DFF, 0xFFFFFFFF, 15, nullptr, sound.get(), sound.get());
        cpu_map_region(p, 0xBFC00000, 0xBFC7FFFF, 0x7FFFF, 1, bios.data(), nullptr, nullptr);
        cpu_map_region(p, 0, 0x7FFFFF, 0x1FFFFF, 0x13, ram.data(), nullptr, nullptr);
        r3000_reset(p);
    }
    ~spu_machine()
    {
        sound.reset();
        event_queue_fire_due(iop_event_queue, UINT64_MAX);
        time_base = 0;
    }

    // Runs frames (the processor in slices to its next event, then the frame's
    // sound) until the program stops.
    bool run_frames(int max_frames)
    {
        std::uint32_t ticks = 0;
        for (int f = 0; f < max_frames; ++f) {
            frame_start = time_base;
            std::uint64_t end = time_base + cycles_per_frame;
            bool running = true;
            while (running && time_base < end) {
                std::uint64_t next = iop_event_queue.head ? std::min(iop_event_queue.head->due, end) : end;
                auto cycles = std::uint32_t(std::clamp<std::uint64_t>(next > time_base ? next - time_base : 0, 16, 4000));
                processor->regs.slice.ticks_used = 0;
                running = r3000_run(*processor, cycles);
                ticks += processor->regs.slice.ticks_used;
                time_base += ticks >> 4;
                ticks &= 15;
                event_queue_fire_due(iop_event_queue, time_base);
            }
            sound->spu_frame_output();
            if (!running)
                return true;
        }
        return false;
    }
    std::uint32_t word(std::uint32_t address) const
    {
        std::uint32_t v;
        std::memcpy(&v, &ram[address & 0x1FFFFF], 4);
        return v;
    }

    std::vector<std::uint8_t> ram, bios;
    recording_stream* stream;
    std::unique_ptr<spu> sound;
    std::unique_ptr<r3000> processor;
    std::unique_ptr<intc> interrupts;
    std::unique_ptr<ps1dmac> dmac;
    std::uint64_t frame_start = 0;
};

} // namespace

TEST(spu_guest, a_keyed_voice_plays_the_uploaded_sample)
{
#ifndef KEL_GUEST_SPU_VOICE
    GTEST_SKIP() << "no MIPS cross toolchain: guest program not built";
#else
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    // 32 random blocks; the first four without prediction, so that the loop
    // back to the start plays the same samples as the first pass.
    std::mt19937 random(15);
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < 32; ++i) {
        std::uint8_t nibbles[28];
        for (std::uint8_t& n : nibbles)
            n = std::uint8_t(random() & 15);
        std::uint8_t flags = i == 0 ? adpcm_loop_start : i == 31 ? adpcm_loop_end | adpcm_repeat : 0;
        blocks.push_back(make_block(std::uint8_t(3 + random() % 6), std::uint8_t(i < 4 ? 0 : random() % 5), flags, nibbles));
    }
    std::vector<std::int16_t> reference = reference_decode(blocks);
    ASSERT_GE(reference.size(), 32u * 28);

    spu_machine m;
    ASSERT_TRUE(load_guest_image(KEL_GUEST_SPU_VOICE, m.bios));
    std::memcpy(&m.ram[0x100000], blocks.data(), blocks.size() * 16);
    ASSERT_TRUE(m.run_frames(600));
    EXPECT_EQ(m.word(0x1000), 0x600Du);
    EXPECT_EQ(m.word(0x1004), 1u) << "curvol right after key-on";
    EXPECT_EQ(m.word(0x1008) & 1, 1u) << "ENDX";
    EXPECT_EQ(std::memcmp(&m.sound->sound_ram[0x1000], blocks.data(), blocks.size() * 16), 0) << "DMA upload";
    EXPECT_EQ(std::memcmp(&m.ram[0x120000], blocks.data(), blocks.size() * 16), 0) << "DMA read back";

    // The left channel at full level is sample x gain; the right at 0x2000.
    const std::vector<std::int16_t>& out = m.stream->written;
    const std::int64_t full = 0x7FFFFFFF;
    const std::int64_t left_gain = (0x3FFF * full) >> 14 >> 16, right_gain = (0x2000 * full) >> 14 >> 16;
    auto expected = [&](std::size_t j, std::int64_t gain) {
        return std::int16_t((reference[j % (32 * 28)] * gain) >> 15);
    };
    // The attack takes three samples; from there on the voice plays the
    // reference decoding, looping, until the key-off.
    std::size_t frames = out.size() / 2, onset = frames;
    for (std::size_t k = 0; k + 2100 < frames && onset == frames; ++k) {
        bool match = true;
        for (std::size_t j = 3; j < 2000 && match; ++j)
            match = out[2 * (k + j)] == expected(j, left_gain) && out[2 * (k + j) + 1] == expected(j, right_gain);
        if (match)
            onset = k;
    }
    ASSERT_LT(onset, frames) << "the reference samples were not found in the output";
    std::size_t played = onset + 3;
    while (played < frames && out[2 * played] == expected(played - onset, left_gain))
        ++played;
    EXPECT_GT(played - onset, 2u * 32 * 28) << "the sample looped";
    // After the key-off the linear release (shift 8: 512 samples from full)
    // fades the voice out, quieter and quieter, then silence.
    std::size_t last = frames;
    while (last > played && out[2 * (last - 1)] == 0)
        --last;
    EXPECT_LE(last - played, 513u);
    EXPECT_GE(last - played, 400u);
    EXPECT_GT(frames - last, 1000u) << "silence after the release";
    for (std::size_t j = played; j < last; ++j) {
        double left = 1.0 - double(j - played) / 512.0;
        ASSERT_LE(std::abs(out[2 * j]), std::abs(expected(j - onset, left_gain)) * left + 2) << j;
    }
    EXPECT_FALSE(m.sound->sounding & 1);
#endif
}

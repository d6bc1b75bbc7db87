// Mixing the CD-audio queues: the start amounts, the resampling steps, the
// end of a stream and the CD and XA volumes.

#include "spu/cd_audio_mix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Queues blocks whose 16-bit samples count up from first.
void queue_ramp(cd_audio_queue* q, int blocks, std::uint32_t lba, std::int16_t first = 0)
{
    for (int b = 0; b < blocks; ++b) {
        std::uint8_t* block = cd_audio_queue_push(q, lba + b);
        for (std::uint32_t i = 0; i < q->block_size / 2; ++i) {
            auto v = std::int16_t(first + b * (q->block_size / 2) + i);
            std::memcpy(block + 2 * i, &v, 2);
        }
    }
}

TEST(cd_audio_mix, xa_waits_for_four_frames_then_plays_until_dry)
{
    cd_audio_queue q;
    cd_audio_queue_init(&q, xa_block_bytes, cd_audio_queue_blocks);
    xa_stream xa;
    cd_audio_timing timing{37800, 60.0f, 60}; // output at the stream's rate: step 4096
    xa_set_format(&xa, 2, 37800, timing);
    ASSERT_EQ(xa.step, 4096u);
    std::uint8_t started = 0;
    std::uint32_t fraction = 0;
    std::vector<std::int16_t> raw(2 * 3000, -1);

    queue_ramp(&q, 1, 10); // 8064 bytes, below the start amount of 8 x 1260
    xa_mix(&q, xa, {&started, &fraction}, false, raw.data(), 3000);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(raw[0], -1);

    queue_ramp(&q, 1, 11, 4032);
    xa_mix(&q, xa, {&started, &fraction}, false, raw.data(), 3000);
    EXPECT_EQ(started, 1);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(raw[2 * i], 2 * i) << i;
        ASSERT_EQ(raw[2 * i + 1], 2 * i + 1) << i;
    }
    EXPECT_EQ(q.fill, 2 * xa_block_bytes - 3000 * 4);
    EXPECT_EQ(cd_audio_queue_stamps(&q), 0u); // both block starts were passed

    // The rest: 1032 frames, then the stream stops and leaves the remaining
    // frames alone.
    std::fill(raw.begin(), raw.end(), -1);
    xa_mix(&q, xa, {&started, &fraction}, false, raw.data(), 3000);
    EXPECT_EQ(raw[2 * 1031], 2 * 4031);
    EXPECT_EQ(raw[2 * 1032], -1);
    EXPECT_EQ(q.fill, 0u);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(cd_audio_queue_stamps(&q), 0u);
}

TEST(cd_audio_mix, mono_xa_plays_each_sample_on_both_sides_and_interpolates)
{
    cd_audio_queue q;
    cd_audio_queue_init(&q, xa_block_bytes, cd_audio_queue_blocks);
    xa_stream xa;
    cd_audio_timing timing{37800, 60.0f, 60};
    xa_set_format(&xa, 1, 18900, timing); // half speed: step 2048
    ASSERT_EQ(xa.step, 2048u);
    queue_ramp(&q, 2, 10, 100);
    std::uint8_t started = 0;
    std::uint32_t fraction = 0;
    std::vector<std::int16_t> raw(8);
    xa_mix(&q, xa, {&started, &fraction}, true, raw.data(), 4);
    const std::int16_t expected[8] = {100, 100, 100, 100, 101, 101, 101, 101};
    // With interpolation each second frame lies halfway: (next - this) / 2 of
    // a step of 1 truncates to 0.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(raw[i], expected[i]) << i;
    EXPECT_EQ(q.fill, 2 * xa_block_bytes - 4);
}

TEST(cd_audio_mix, cdda_at_half_the_rate_steps_two_frames_and_reports_an_underflow)
{
    cd_audio_queue q;
    cd_audio_queue_init(&q, cdda_block_bytes, cd_audio_queue_blocks);
    cd_audio_timing timing{22050, 60.0f, 60};
    std::uint32_t cdda_step = std::uint32_t(44100 / timing.output_rate * 4096);
    ASSERT_EQ(cdda_step, 8192u);
    std::uint8_t started = 0;
    std::uint32_t fraction = 0;
    std::vector<std::int16_t> raw(2 * 4000, 0);

    queue_ramp(&q, 7, 1); // 7 x 2352 bytes: below 8 frames of 2940 bytes
    cdda_mix(&q, {&started, &fraction}, cdda_step, timing, raw.data(), 100);
    EXPECT_EQ(started, 0);
    queue_ramp(&q, 4, 8, 7 * 1176);
    cdda_mix(&q, {&started, &fraction}, cdda_step, timing, raw.data(), 100);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(q.read_offset, 800u);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 1);
    EXPECT_EQ(raw[2], 4);
    EXPECT_EQ(raw[3], 5);

    // 11 x 2352 bytes hold 6468 source frames: 3234 output frames, then dry.
    testing::internal::CaptureStdout();
    cdda_mix(&q, {&started, &fraction}, cdda_step, timing, raw.data(), 4000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cdda buffer underflow (n=866 cdda_in=0 spf=2940)\n");
    EXPECT_EQ(q.fill, 0u);
    EXPECT_EQ(started, 0);
}

TEST(cd_audio_mix, volumes_scale_and_saturate_each_stream)
{
    struct volume_case {
        cd_audio_volume volume;
        std::int16_t pcm, xa, cdda;
        std::int16_t left;
    };
    const volume_case cases[] = {
        {{0x4000, 0x4000, 0x8000, 0x8000}, 0, 1000, 0, 500},
        {{0x4000, 0x4000, 0x4000, 0x8000}, 0, 1000, 0, 250},     // the XA volume halves XA
        {{0x4000, 0x4000, 0x4000, 0x8000}, 0, 0, 1000, 500},     // but not CD-DA
        {{0x7FFF, 0x7FFF, 0x8000, 0x8000}, 30000, 20000, 0, 32767},
        {{-0x8000, -0x8000, 0x8000, 0x8000}, -30000, 20000, 0, -32768}, // negative volume inverts
        {{0, 0, 0x8000, 0x8000}, 123, 20000, 20000, 123},
    };
    for (const volume_case& c : cases) {
        std::int16_t pcm[2] = {c.pcm, c.pcm};
        const std::int16_t xa[2] = {c.xa, c.xa};
        const std::int16_t cdda[2] = {c.cdda, c.cdda};
        cd_audio_add(pcm, xa, cdda, 1, c.volume);
        EXPECT_EQ(pcm[0], c.left) << c.pcm << " " << c.xa << " " << c.cdda;
    }
}

} // namespace

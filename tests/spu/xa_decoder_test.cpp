// XA ADPCM decoding against ffmpeg's independent decoder (its "psxstr"
// demuxer and "adpcm_xa" codec), over raw sectors made here with random sound
// groups, and the queueing rules of play_xa.

#include "spu/xa_decoder.h"
#include "xa_sectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the ffmpeg command line on input, writes headerless 16-bit samples beside it with the
// extension .raw, and reads them back. A failed command gives an empty vector, which the caller's
// size check turns into a test failure. The paths stand in single quotes for the shell, so they
// must not contain one themselves.
std::vector<std::int16_t> ffmpeg_decode(const std::filesystem::path& input)
{
    std::filesystem::path output = input;
    output.replace_extension(".raw");
    std::string command = "ffmpeg -v error -y -f psxstr -i '" + input.string() +
                          "' -f s16le -acodec pcm_s16le '" + output.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(output, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

bool ffmpeg_present()
{
    // The shell reports the exit status of the last command in the pipe, so the result is 0 only
    // when grep finds the codec's name; without ffmpeg, grep gets no input and fails.
    return std::system("ffmpeg -hide_banner -decoders 2>/dev/null | grep -q adpcm_xa") == 0;
}

TEST(xa_decoder, decodes_as_ffmpeg_does_sample_for_sample)
{
    if (!ffmpeg_present())
        GTEST_SKIP() << "ffmpeg with the adpcm_xa decoder is not installed";
    struct coding_case {
        std::uint8_t coding;
        int channels, rate;
    };
    const coding_case cases[] = {{0x00, 1, 37800}, {0x01, 2, 37800}, {0x04, 1, 18900}, {0x05, 2, 18900}};
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kel_xa_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // A fixed seed makes the same sectors on each run, so a difference can be reproduced.
    std::mt19937 rng(1234);
    for (const coding_case& c : cases) {
        SCOPED_TRACE(int(c.coding));
        constexpr int sectors = 24;
        std::filesystem::path file = folder / ("xa" + std::to_string(c.coding) + ".str");
        std::vector<std::vector<std::uint8_t>> image;
        {
            // The stream's scope closes and flushes the file before ffmpeg opens it.
            std::ofstream out(file, std::ios::binary);
            for (int i = 0; i < sectors; ++i) {
                image.push_back(xa_sector(rng, 1000 + i, c.coding));
                out.write(reinterpret_cast<const char*>(image.back().data()), 2352);
            }
        }
        std::vector<std::int16_t> reference = ffmpeg_decode(file);
        // A sector of 4-bit samples gives 18 groups x 8 units x 28 samples = 4032 values, whether
        // they are one channel or two interleaved. The 24 sectors so give 96768.
        ASSERT_EQ(reference.size(), std::size_t(sectors) * 4032);

        // Through the queue, the histories carried from sector to sector.
        cd_audio_queue queue;
        cd_audio_queue_init(&queue, xa_block_bytes, cd_audio_queue_blocks);
        // Declared outside the sector loop, since each sector's decoding starts from the last
        // samples of the one before; each coding gets a fresh one.
        xa_stream xa;
        cd_audio_timing timing;
        std::vector<std::int16_t> ours;
        for (int i = 0; i < sectors; ++i) {
            // Byte 16 is the subheader, behind 12 bytes of sync and 4 of header; the decoder takes
            // the sector from there.
            ASSERT_TRUE(xa_queue_sector(&queue, &xa, 1000 + i, &image[i][16], timing));
            EXPECT_EQ(xa.channels, c.channels);
            // The block must be copied before the offsets move. Taking it out by hand and setting
            // the read offset to the write offset leaves the queue with nothing to read, so one
            // block at a time passes through.
            const auto* block = reinterpret_cast<const std::int16_t*>(queue.buffer.data() + queue.read_offset);
            ours.insert(ours.end(), block, block + 4032);
            queue.read_offset = queue.write_offset;
            cd_audio_queue_reset(&queue);
        }
        // Counting the differences gives one failure for a coding instead of a message for each of
        // up to 96768 samples.
        int differing = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            differing += ours[i] != reference[i];
        EXPECT_EQ(differing, 0);
    }
    std::filesystem::remove_all(folder);
}

TEST(xa_decoder, codings_select_channels_and_rate_or_are_dropped)
{
    struct coding_case {
        std::uint8_t coding;
        bool handled;
        int channels, rate;
    };
    // 0xC5 is 0x05 with the two top bits set and must give the same format as 0x05. The refused
    // codings differ from the accepted ones in the lower six bits.
    const coding_case cases[] = {
        {0x00, true, 1, 37800}, {0x01, true, 2, 37800}, {0x04, true, 1, 18900}, {0x05, true, 2, 18900},
        {0x40, true, 1, 37800}, // the emphasis bit is ignored
        {0xC5, true, 2, 18900}, {0x10, false, 0, 0}, // 8-bit samples
        {0x02, false, 0, 0},    {0x3F, false, 0, 0},
    };
    for (const coding_case& c : cases) {
        int channels = 0, rate = 0;
        EXPECT_EQ(xa_coding_format(c.coding, &channels, &rate), c.handled) << int(c.coding);
        // For a refused coding only the return value is checked, not what happens to the outputs.
        if (c.handled) {
            EXPECT_EQ(channels, c.channels);
            EXPECT_EQ(rate, c.rate);
        }
    }
}

TEST(xa_decoder, queueing_refuses_without_room_and_drops_unhandled_codings)
{
    std::mt19937 rng(7);
    cd_audio_queue queue;
    cd_audio_queue_init(&queue, xa_block_bytes, cd_audio_queue_blocks);
    xa_stream xa;
    cd_audio_timing timing;
    std::vector<std::uint8_t> eight_bit = xa_sector(rng, 5, 0x10);
    testing::internal::CaptureStdout();
    // True means the sector is done with, not that it was queued: an unhandled coding is reported
    // and dropped, and the fill stays 0. False is kept for a full queue, as checked below.
    EXPECT_TRUE(xa_queue_sector(&queue, &xa, 5, &eight_bit[16], timing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "play_xa: unhandled xa mode 00000010\n");
    EXPECT_EQ(queue.fill, 0u);

    std::vector<std::uint8_t> stereo = xa_sector(rng, 6, 0x01);
    // Sixteen blocks fill the queue exactly. The same sector data serves for each; only the LBA
    // argument moves, from 6 to 21.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(xa_queue_sector(&queue, &xa, 6 + i, &stereo[16], timing));
    EXPECT_EQ(queue.fill, queue.capacity);
    EXPECT_FALSE(xa_queue_sector(&queue, &xa, 22, &stereo[16], timing));
    // The refused seventeenth sector must leave no stamp behind.
    EXPECT_EQ(cd_audio_queue_stamps(&queue), 16u);
    cd_audio_queue_reset(&queue);
}

TEST(xa_decoder, format_steps_follow_the_output_and_frame_rates)
{
    struct format_case {
        int channels, rate, output_rate;
        float frame_rate;
        int fps;
        std::uint32_t step, start_unit;
    };
    // The step is rate * 4096 / output_rate, scaled by frame_rate / fps and cut to an integer:
    // 37800 * 4096 / 44100 = 3510.86 gives 3510. At twice the speed it is 7021, not 7020, so the
    // scaling comes before the cut. start_unit is one frame's worth of samples over all channels,
    // 37800 / 60 * 2 = 1260, and doubles with the speed too, but does not depend on the output
    // rate.
    const format_case cases[] = {
        {2, 37800, 44100, 60.0f, 60, 3510, 1260},
        {1, 18900, 44100, 60.0f, 60, 1755, 315},
        {2, 37800, 44100, 50.0f, 50, 3510, 1512},
        {2, 37800, 22050, 60.0f, 60, 7021, 1260},
        {2, 37800, 44100, 120.0f, 60, 7021, 2520}, // running at twice the speed
    };
    for (const format_case& c : cases) {
        xa_stream xa;
        xa_set_format(&xa, c.channels, c.rate, {c.output_rate, c.frame_rate, c.fps});
        EXPECT_EQ(xa.step, c.step) << c.rate << " " << c.output_rate;
        EXPECT_EQ(xa.start_unit, c.start_unit);
    }
}

} // namespace

// CD audio through the SPU: XA sectors decoded by play_xa and CD-DA sectors
// queued through the CD-ROM controller's port reach the frame's output
// through the CD volume and the capture buffers; the host reverb joins the
// voices routed to it.

#include "spu_support.h"

#include "ps1/cdrom.h"
#include "spu/cd_audio_mix.h"
#include "xa_sectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

std::int16_t ram16(const spu& d, std::uint32_t at)
{
    // Copies the two bytes rather than casting the pointer, so alignment and aliasing don't
    // matter. `at` is a byte offset and must leave two bytes within sound RAM.
    std::int16_t v;
    std::memcpy(&v, &d.sound_ram[at], 2);
    return v;
}

TEST(spu_cd_audio, xa_plays_through_the_cd_volume_and_fills_the_capture_buffers)
{
    spu_settings.frequency = 37800; // the stream's own rate: one sample per output frame
    spu_pace_rate = 60.0f;
    spu_rig b(true);
    // One output frame is 37800 / 60 = 630 stereo frames of 4 bytes, so two calls of
    // spu_frame_output write 1260.
    b.stream->lock_bytes = 630 * 4;
    b.w(0x1AA, 0xC001);
    // The left and right volumes differ, so swapped channels would fail the comparison below.
    b.w(0x1B0, 0x7FFF);
    b.w(0x1B2, 0x4000);
    cdrom_spu_port* port = b.device->cd_port();
    std::mt19937 rng(3);
    // Carries the decoder's state from one sector to the next, so it must live outside the loop;
    // clearing it for each sector would change the expected samples.
    std::int16_t history[4] = {};
    std::vector<std::int16_t> decoded;
    for (std::uint32_t lba = 100; lba < 103; ++lba) {
        std::vector<std::uint8_t> sector = xa_sector(rng, lba, 0x01);
        ASSERT_TRUE(port->play_xa(lba, &sector[16]));
        std::int16_t block[4032];
        xa_decode_sector(&sector[16], history, block);
        decoded.insert(decoded.end(), block, block + 4032);
    }
    // A decoded sector is 4032 samples of 2 bytes, 8064 in all; with three queued there is room
    // for 13 more.
    EXPECT_EQ(port->queue_room(cd_audio_stream::xa), 13u * 8064);

    b.device->spu_frame_output();
    b.device->spu_frame_output();
    ASSERT_EQ(b.stream->written.size(), 2u * 1260);
    EXPECT_TRUE(port->queue_started(cd_audio_stream::xa));
    for (int k = 0; k < 1260; ++k) {
        // The product is shifted down arithmetically, which rounds towards minus infinity: 1000
        // gives 999 at 0x7FFF and 500 at 0x4000, while -3 gives -2 at 0x4000.
        ASSERT_EQ(b.stream->written[2 * k], (decoded[2 * k] * 0x7FFF) >> 15) << k;
        ASSERT_EQ(b.stream->written[2 * k + 1], (decoded[2 * k + 1] * 0x4000) >> 15) << k;
    }
    // The capture holds the last 512 samples as decoded, left at 0x000 and
    // right at 0x400.
    for (int k = 1260 - 512; k < 1260; ++k) {
        // Each capture buffer is a ring of 0x400 bytes that started at offset 0. Sample 1259 lies
        // at 2518 & 0x3FF = 470 and the oldest one kept, 748, just after it at 472.
        std::uint32_t at = std::uint32_t(2 * k) & 0x3FF;
        ASSERT_EQ(ram16(*b.device, at), decoded[2 * k]) << k;
        ASSERT_EQ(ram16(*b.device, 0x400 + at), decoded[2 * k + 1]) << k;
    }

    // ctrl bit 0 clear: no CD audio in the output, the capture goes on.
    b.w(0x1AA, 0xC000);
    b.stream->written.clear();
    b.device->spu_frame_output();
    for (std::int16_t s : b.stream->written)
        ASSERT_EQ(s, 0);
    // The third frame consumed samples 1260 to 1889, so 1889 is the last one captured, although
    // the output was silent.
    EXPECT_EQ(ram16(*b.device, std::uint32_t(2 * 1889) & 0x3FF), decoded[2 * 1889]);

    // The queue runs dry after 6048 frames: the stream stops and the capture
    // reads silence.
    for (int f = 3; f < 10; ++f)
        b.device->spu_frame_output();
    // Ten frames ask for 6300 samples in total, 252 more than were queued.
    EXPECT_FALSE(port->queue_started(cd_audio_stream::xa));
    EXPECT_EQ(b.device->xa_queue.fill, 0u);
    // The offset points at the next write, so the newest sample is 2 bytes before it; the mask
    // turns an offset of 0 into 0x3FE.
    EXPECT_EQ(ram16(*b.device, (b.device->cd_capture_offset - 2) & 0x3FF), 0);
    EXPECT_EQ(ram16(*b.device, 0x400 + ((b.device->cd_capture_offset - 2) & 0x3FF)), 0);
    spu_pace_rate = 60.0f;
}

TEST(spu_cd_audio, seeks_take_queued_blocks_back_by_lba)
{
    spu_rig b;
    cdrom_spu_port* port = b.device->cd_port();
    for (std::uint32_t lba = 100; lba < 103; ++lba)
        ASSERT_NE(port->queue_push(cd_audio_stream::cdda, lba), nullptr);
    EXPECT_EQ(b.device->cdda_queue.fill, 3u * 2352);
    // Discarding includes the given sector: 101 and 102 go, 100 stays.
    port->queue_discard_from(cd_audio_stream::cdda, 101);
    EXPECT_EQ(b.device->cdda_queue.fill, 2352u);
    // A non-zero position makes it visible that the reset clears it along with the queue.
    b.device->cdda_position = 77;
    port->queue_reset(cd_audio_stream::cdda);
    EXPECT_EQ(b.device->cdda_queue.fill, 0u);
    EXPECT_EQ(b.device->cdda_position, 0u);
    EXPECT_EQ(cd_audio_queue_stamps(&b.device->cdda_queue), 0u);
}

TEST(spu_cd_audio, cd_da_sectors_of_a_real_audio_track_reach_the_mix)
{
    // The process id keeps test processes running at the same time from sharing one file.
    std::filesystem::path track =
        std::filesystem::temp_directory_path() / ("kel_cdda_" + std::to_string(getpid()) + ".raw");
    // Headerless 16-bit stereo at 44100 Hz has the layout of CD-DA data. 0.4 seconds make 70560
    // bytes, or 30 sectors, of which 12 are used; each channel has its own tone.
    std::string command = "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw '" + track.string() +
                          "' synth 0.4 sine 440 sine 660 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "sox is not installed";
    std::ifstream in(track, std::ios::binary);
    std::vector<char> audio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the size check, so a failure there leaves no file behind.
    std::filesystem::remove(track);
    ASSERT_GE(audio.size(), 12u * 2352);

    spu_rig b(true);
    b.w(0x1AA, 0xC001);
    b.w(0x1B0, 0x7FFF);
    b.w(0x1B2, 0x2000);
    cdrom_spu_port* port = b.device->cd_port();
    for (std::uint32_t i = 0; i < 12; ++i) {
        ASSERT_GE(port->queue_room(cd_audio_stream::cdda), 2352u);
        // queue_push reserves a sector in the queue and returns where its data goes; the room
        // check before it ends the test if the queue is full.
        std::memcpy(port->queue_push(cd_audio_stream::cdda, 5000 + i), &audio[i * 2352], 2352);
    }
    b.device->spu_frame_output();
    ASSERT_EQ(b.stream->written.size(), 2u * 735);
    std::vector<std::int16_t> pcm(audio.size() / 2);
    std::memcpy(pcm.data(), audio.data(), pcm.size() * 2);
    // Guards against a track of silence, which would satisfy the comparisons without proving
    // anything.
    bool heard = false;
    for (int k = 0; k < 735; ++k) {
        ASSERT_EQ(b.stream->written[2 * k], (pcm[2 * k] * 0x7FFF) >> 15) << k;
        ASSERT_EQ(b.stream->written[2 * k + 1], (pcm[2 * k + 1] * 0x2000) >> 15) << k;
        heard |= pcm[2 * k] != 0;
    }
    EXPECT_TRUE(heard);
    // Only the 735 stereo frames played leave the queue: 28224 - 2940 = 25284 bytes remain.
    EXPECT_EQ(b.device->cdda_queue.fill, 12u * 2352 - 735 * 4);
}

// A voice on its reverb bit under the "Room" preset: heard dry with the
// "Reverb" setting off, and with the effect added from the first comb's delay
// on when it is on.
std::vector<std::int16_t> reverb_voice_output(bool reverb)
{
    // Set before the rig is built and put back to true at the end, because the settings are shared
    // by all tests in the process.
    spu_settings.reverb = reverb;
    spu_rig b(true);
    // Room for two frames' worth, 1470 stereo frames, lets a single output call run past the 912
    // that the caller expects to be identical.
    b.stream->lock_bytes = 2 * 735 * 4;
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(flat_block(2, 0, i == 3 ? adpcm_loop_end | adpcm_repeat : i == 0 ? adpcm_loop_start : 0,
                                    std::uint8_t(1 + i)));
    // Uploads the whole vector through its first element, which relies on each block being exactly
    // 16 bytes.
    b.upload(0x5000, blocks[0].bytes, 4 * 16);
    for (int r = 0; r < 32; ++r)
        b.w(0x1C0 + 2 * r, reverb_presets[1].registers[r]);
    b.w(0x184, 0x7FFF);
    b.w(0x186, 0x7FFF);
    b.w(0x1AA, 0xC000);
    b.voice(0, 0x4, 0x1000);
    // Voice addresses count in units of 8 bytes, so 0x5000 is written as 0xA00.
    b.voice(0, 0x6, 0x5000 / 8);
    b.voice(0, 0x8, 0x000F);
    b.voice(0, 0x0, 0x3FFF);
    b.voice(0, 0x2, 0x3FFF);
    b.w(0x198, 0x0001);
    // Key-on comes last, once the voice's pitch, address, envelope and volumes are in place.
    b.w(0x188, 0x0001);
    testing::internal::CaptureStdout();
    b.device->spu_frame_output();
    testing::internal::GetCapturedStdout();
    // The preset is recognised from the registers written above; the fallback name makes a missing
    // match fail the check instead of dereferencing null.
    EXPECT_STREQ(b.device->reverb_preset.preset ? b.device->reverb_preset.preset->name : "none", "Room");
    spu_settings.reverb = true;
    return b.stream->written;
}

TEST(spu_cd_audio, reverb_voices_play_dry_and_the_effect_joins_them)
{
    std::vector<std::int16_t> dry = reverb_voice_output(false);
    std::vector<std::int16_t> wet = reverb_voice_output(true);
    ASSERT_EQ(dry.size(), wet.size());
    bool audible = false;
    // With the effect off, a voice on its reverb bit must still be heard.
    for (std::int16_t s : dry)
        audible |= s != 0;
    EXPECT_TRUE(audible);
    // Indices count single samples, two per stereo frame, so 912 frames are 1824 entries; up to
    // there the effect must add nothing.
    for (std::size_t i = 0; i < 2 * 912; ++i)
        ASSERT_EQ(wet[i], dry[i]) << i;
    EXPECT_NE(std::vector<std::int16_t>(wet.begin() + 2 * 912, wet.end()),
              std::vector<std::int16_t>(dry.begin() + 2 * 912, dry.end()));
}

} // namespace

// Sound output: the conversions and the lock's arithmetic with a given write
// cursor, the device list, and the stream through SDL's real audio path with
// its "disk" driver, which writes what the device plays into a file.

#include "temp_dir.h"
#include "win/sound_output.h"
#include "win/sound_stream.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The values follow 2000 x log10(v): 0.5 gives -602 and 0.25 gives -1204. Zero and negative
// volumes have no logarithm and end at the floor of -10000. For pan the sign tells the side, the
// logarithm is taken of 1 - |p|, and values beyond full left or right are held at -10000 and
// 10000.
TEST(sound_output, volume_and_pan_in_hundredths_of_a_decibel)
{
    const std::pair<float, std::int32_t> volumes[] = {{1.0f, 0}, {0.5f, -602}, {0.0f, -10000}, {-1.0f, -10000},
                                                      {0.25f, -1204}};
    for (auto [v, h] : volumes)
        EXPECT_EQ(sound_volume_attenuation(v), h) << v;
    const std::pair<float, std::int32_t> pans[] = {{0.0f, 0},     {-0.5f, -602},   {0.5f, 602},
                                                   {-1.0f, -10000}, {-2.0f, -10000}, {1.0f, 10000}, {3.0f, 10000}};
    for (auto [p, h] : pans)
        EXPECT_EQ(sound_pan_value(p), h) << p;
}

TEST(sound_output, lock_writes_up_to_the_lead_ahead_of_the_cursor)
{
    struct lock_case {
        const char* name;
        std::uint32_t write_position, lead, cursor, minimum;
        std::uint32_t bytes, new_position;
    };
    constexpr std::uint32_t ring = 262144;
    // The target is cursor + lead, and the span runs from the write position to it. A minimum
    // raises the span, but not past target + 2 x minimum: at 22640 the limit is 17640 + 5880 =
    // 23520, so 880 bytes remain. A stream ahead of that limit gets nothing and its position
    // returns to the target. Positions wrap at the ring size: 250000 + 17640 - 262144 = 5496.
    const lock_case cases[] = {
        {"right after play", 0, 17640, 0, 0, 17640, 17640},
        {"one frame on", 17640, 17640, 2940, 0, 2940, 20580},
        {"underrun: the cursor passed the stream", 17640, 17640, 30000, 0, 30000, 47640},
        {"ahead by 20000: nothing, back to the target", 37640, 17640, 0, 0, 0, 17640},
        {"behind by less than the minimum", 16640, 17640, 0, 2940, 2940, 19580},
        {"ahead by 1000 with a minimum", 18640, 17640, 0, 2940, 2940, 21580},
        {"ahead by 5000 with a minimum", 22640, 17640, 0, 2940, 880, 23520},
        {"ahead by more than twice the minimum", 27640, 17640, 0, 2940, 0, 17640},
        {"the target wraps", 260000, 17640, 250000, 0, 7640, 5496},
    };
    for (const lock_case& c : cases) {
        sound_lock_span span = sound_lock_range(c.write_position, ring, c.lead, c.cursor, c.minimum);
        EXPECT_EQ(span.bytes, c.bytes) << c.name;
        EXPECT_EQ(span.new_position, c.new_position) << c.name;
    }
}

TEST(sound_output, device_list_starts_with_the_default_device_and_finds_by_guid)
{
    // Starting from a freed list shows that the lookup itself builds it: the search below finds
    // nothing, yet the list is there afterwards.
    sound_device_list_free();
    sound_guid nobody{};
    nobody[0] = 0x5A;
    EXPECT_EQ(find_sound_device(nobody), nullptr);
    ASSERT_NE(sound_device_list, nullptr);
    EXPECT_FALSE(sound_device_list->guid.has_value());
    EXPECT_EQ(sound_device_list->description, "Primary Sound Driver");
    // Only the first entry, the default device, lacks a GUID; the rest must be found again by
    // theirs.
    for (sound_device_entry* e = sound_device_list->next; e; e = e->next) {
        ASSERT_TRUE(e->guid.has_value());
        EXPECT_EQ(*e->guid, sound_device_guid(e->sdl_name));
        EXPECT_EQ(find_sound_device(*e->guid), e);
    }
    // The GUID is a stable hash of the name: "kel.ini" keeps finding it.
    EXPECT_EQ(sound_device_guid("Built-in Audio Analog Stereo"), sound_device_guid("Built-in Audio Analog Stereo"));
    EXPECT_NE(sound_device_guid("Built-in Audio Analog Stereo"), sound_device_guid("Built-in Audio Analog Stereo "));
    sound_device_list_free();
}

TEST(sound_output, a_stream_without_a_device_is_inert)
{
    // This test needs the sound layer closed, so a test that opens it has to shut it down again.
    ASSERT_FALSE(sound_initialised());
    std::unique_ptr<sound_stream> stream(create_sound_stream(16, 2, 44100, 8820, 262144));
    stream->play(1.0f, 0.0f);
    void* r1 = nullptr;
    void* r2 = nullptr;
    // The sizes start at 1, so a sum of zero proves that lock wrote both.
    std::uint32_t b1 = 1, b2 = 1;
    stream->lock(&r1, &b1, &r2, &b2, 2940);
    EXPECT_EQ(r1, nullptr);
    EXPECT_EQ(b1 + b2, 0u);
    stream->unlock();
    stream->set_mute(true);
    // Mute, volume and pan are remembered even though no device is there to apply them.
    EXPECT_TRUE(stream->is_muted());
    stream->set_volume(0.5f, 0.25f);
    float pan = 0;
    EXPECT_EQ(stream->get_volume(&pan), 0.5f);
    EXPECT_EQ(pan, 0.25f);
    stream->stop();
}

// The disk driver's file: what the device played, in order.
class disk_audio : public testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("out.raw");
        // SDL reads these variables when the audio driver opens, so they must be set before
        // sound_init.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        // The driver plays at about 40% of real time, so that a loaded machine
        // (the sanitizer build among parallel tests) still writes a frame's
        // samples before the cursor reaches them.
        setenv("SDL_DISKAUDIODELAY", "30", 1);
        ASSERT_EQ(sound_init(), 0);
    }
    void TearDown() override
    {
        // The device closes first, while its output file and folder still exist; the folder goes
        // later, with the fixture's members.
        sound_shutdown();
        // Later tests in the same process get the dummy driver and write no file.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIODELAY");
    }

    // Returns the file as 16-bit samples, left and right alternating. An odd last byte, from a
    // write caught halfway, is dropped by the division.
    std::vector<std::int16_t> played()
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // Polls for at most 1000 x 5 ms, about five seconds of sleep, and then returns without a
    // failure. The caller's own checks have to notice a file that stayed too short.
    void wait_for_bytes(std::uintmax_t bytes)
    {
        for (int i = 0; i < 1000; ++i) {
            std::error_code error;
            // On an error file_size returns the largest value, which would pass the comparison, so
            // the error code is tested too.
            if (std::filesystem::file_size(path, error) >= bytes && !error)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Writes count frames with left = right = first, first + 1, ... into the
    // regions of one lock.
    static std::uint32_t write_frames(sound_stream& s, std::int16_t first, std::uint32_t minimum)
    {
        void* r[2];
        std::uint32_t b[2];
        s.lock(&r[0], &b[0], &r[1], &b[1], minimum);
        // The value runs on from the first region into the second, so the sequence has no break
        // where the ring wraps.
        std::int16_t v = first;
        for (int k = 0; k < 2; ++k) {
            auto* frames = static_cast<std::int16_t*>(r[k]);
            // A frame is 4 bytes, two 16-bit samples. A region of size 0 is never written through,
            // whatever its pointer.
            for (std::uint32_t i = 0; i < b[k] / 4; ++i, ++v)
                frames[2 * i] = frames[2 * i + 1] = v;
        }
        s.unlock();
        return (b[0] + b[1]) / 4;
    }

    temp_dir dir;
    std::string path;
};

TEST_F(disk_audio, plays_silence_then_the_written_samples_in_order)
{
    // A lead of 44100 bytes: a quarter of a second.
    std::unique_ptr<sound_stream> stream(create_sound_stream(16, 2, 44100, 22050, 262144));
    stream->play(1.0f, 0.0f);
    EXPECT_TRUE(stream->is_playing());
    // Letting 16384 bytes play before the write guarantees a stretch of silence, which the check
    // on the first sounding sample relies on.
    wait_for_bytes(16384);
    std::uint32_t written = write_frames(*stream, 1, 0);
    ASSERT_GT(written, 1000u);
    // Waits for the written frames and a further 17640 bytes, a tenth of a second, so that the
    // silence after them is in the file as well.
    wait_for_bytes(std::uintmax_t(written) * 4 + 44100 * 4 / 10);
    stream->stop();
    stream.reset();
    std::vector<std::int16_t> samples = played();
    ASSERT_GT(samples.size(), std::size_t(written) * 2);
    std::size_t first = 0;
    // Written values start at 1, so the first sample that is not zero marks the start of the
    // written data.
    while (first < samples.size() && samples[first] == 0)
        ++first;
    ASSERT_LT(first, samples.size());
    EXPECT_GE(first, 16384u / 2);
    // What was written ahead of the cursor plays whole and in order; the
    // ring's cleared rest plays as silence.
    std::int16_t v = samples[first];
    // Counting starts from whichever value was heard first, not from 1, but it has to end at the
    // last value written.
    std::size_t i = first;
    for (; i + 1 < samples.size() && samples[i] != 0; i += 2, ++v) {
        ASSERT_EQ(samples[i], v) << i;
        ASSERT_EQ(samples[i + 1], v) << i;
    }
    EXPECT_EQ(v - 1, std::int16_t(written));
    for (; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], 0) << i;
}

TEST_F(disk_audio, a_muted_stream_plays_zeros_and_a_second_play_changes_nothing)
{
    std::unique_ptr<sound_stream> stream(create_sound_stream(16, 2, 44100, 22050, 262144));
    stream->play(1.0f, 0.0f);
    // Muting comes before the write, so the values from 100 upwards would show in the file if the
    // mute failed.
    stream->set_mute(true);
    std::uint32_t written = write_frames(*stream, 100, 0);
    stream->play(1.0f, 0.0f); // already playing: the ring is not cleared again
    wait_for_bytes(std::uintmax_t(written) * 4 + 8192);
    stream.reset();
    for (std::int16_t s : played())
        ASSERT_EQ(s, 0);
}

TEST_F(disk_audio, volume_and_pan_scale_the_channels)
{
    std::unique_ptr<sound_stream> stream(create_sound_stream(16, 2, 44100, 22050, 262144));
    stream->play(1.0f, 0.0f);
    stream->set_mute(true);
    stream->set_volume(0.5f, 0.5f); // muted: nothing audible changes
    stream->set_mute(false);        // -6.02 dB, the left channel a further -6.02 dB
    std::uint32_t written = write_frames(*stream, 10000, 0);
    wait_for_bytes(std::uintmax_t(written) * 4 + 8192);
    stream.reset();
    std::vector<std::int16_t> samples = played();
    std::size_t i = 0;
    // Steps by whole frames and tests the right channel, so i stays on a left sample.
    while (i < samples.size() && samples[i + 1] == 0)
        i += 2;
    ASSERT_LT(i, samples.size());
    std::int16_t right = samples[i + 1];
    std::int16_t left = samples[i];
    // The allowance is 25 + 60 = 85. Values rise by one per frame, so at half volume a first heard
    // frame of up to about 10170 still passes.
    EXPECT_NEAR(right, 10000 * 0.5, 5000 * 0.5 / 100 + 60);
    // Both samples come from one frame, so their ratio does not depend on which frame was heard
    // first.
    EXPECT_NEAR(double(left) / right, 0.5, 0.01);
}

} // namespace

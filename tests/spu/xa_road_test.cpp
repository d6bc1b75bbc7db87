// The whole road of an XA stream: a guest program starts it from a cue/bin
// image through the CD-ROM controller; the controller hands the audio sectors
// to play_xa, the SPU resamples them into its stream, and SDL's "disk" driver
// writes what the device plays into a file, which must hold the stream as the
// mixer's resampler gives it.

#include "core/machine/machine.h"
#include "core/machine/machine_teardown.h"
#include "core/machine/run_loop.h"
#include "spu/spu.h"
#include "spu/xa_decoder.h"
#include "win/sound_output.h"
#include "win/sound_stream.h"
#include "xa_sectors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int first_xa_lba = 16;
constexpr int xa_sectors = 40;
// A stereo 37.8 kHz stream at double speed takes one sector in eight; the
// others are data.
constexpr int interleave = 8;

#ifdef KEL_GUEST_XA_PLAY
TEST(xa_road, a_guest_program_plays_an_xa_stream_into_the_sound_device)
{
    fs::path dir = fs::temp_directory_path() / ("kel_xa_road_" + std::to_string(getpid()));
    fs::create_directories(dir);

    // The disc: data sectors, then a stereo 37.8 kHz XA stream of random
    // sound groups (filters 0-3, shifts 0-12) interleaved with data, and its
    // decoding.
    std::mt19937 rng(11);
    std::vector<std::int16_t> decoded;
    std::int16_t history[4] = {};
    {
        std::ofstream bin(dir / "xa.bin", std::ios::binary);
        // Data after the stream, as far as the drive reads ahead.
        for (int lba = 0; lba < first_xa_lba + xa_sectors * interleave + 600; ++lba) {
            bool audio = lba >= first_xa_lba && (lba - first_xa_lba) % interleave == 0 &&
                         lba < first_xa_lba + xa_sectors * interleave;
            std::vector<std::uint8_t> s = raw_sector(std::uint32_t(lba), audio ? 0x64 : 0x08, audio ? 0x01 : 0x00);
            if (audio) {
                random_sound_groups(rng, &s[24]);
                std::int16_t block[4032];
                xa_decode_sector(&s[16], history, block);
                decoded.insert(decoded.end(), block, block + 4032);
            }
            bin.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
        std::ofstream(dir / "xa.cue") << "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }

    // The sound device: SDL's disk driver into a file, taking a buffer of
    // 512 frames every 150 ms, far slower than real time: the emulation, also
    // slowed by the sanitizers on a busy machine, keeps ahead of it, as a
    // paced one does of a real device. A lead of 100 ms.
    fs::path played = dir / "played.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "150", 1);
    ASSERT_EQ(sound_init(), 0);
    spu_settings.latency = 100;
    spu_stream_factory = create_sound_stream;

    std::ifstream in(KEL_GUEST_XA_PLAY, std::ios::binary);
    std::vector<char> program{std::istreambuf_iterator<char>(in), {}};
    program.resize(std::max<std::size_t>(program.size(), 0x1000));
    std::ofstream((dir / "bios.bin"), std::ios::binary).write(program.data(), std::streamsize(program.size()));
    machine_settings.bios_path[0] = (dir / "bios.bin").string();
    machine_settings.r3000_exec_mode = 0;
    ASSERT_TRUE(build_ps1_machine());
    insert_cd((dir / "xa.cue").c_str());
    ASSERT_NE(the_spu->stream, nullptr);

    // One emulated frame each time the device has played one more frame's
    // worth, so that the stream stays its lead ahead of the device.
    auto played_bytes = [&] {
        std::error_code e;
        std::uintmax_t n = fs::file_size(played, e);
        return e ? 0 : n;
    };
    // Until the read has run for 40 frames (two thirds of a second, so
    // that a quarter of a second of it has surely reached the device behind
    // the stream's lead), however slowly the
    // guest got there.
    std::uint32_t result = 0;
    int reading = 0;
    for (int f = 0; f < 400 && reading < 40; ++f) {
        for (int wait = 0; wait < 2000 && played_bytes() < std::uintmax_t(f) * 2940; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        run_frame();
        std::memcpy(&result, main_ram + 0x1000, 4);
        reading += result == 0x600D;
    }
    tear_down_machine();
    sound_shutdown();
    spu_settings = spu_sound_settings{};
    spu_stream_factory = nullptr;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("SDL_DISKAUDIODELAY");
    ASSERT_EQ(result, 0x600Du);

    std::ifstream out(played, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(out), {}};
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    fs::remove_all(dir);

    // What the mixer makes of the stream at 44.1 kHz: a 4.12 step of
    // 37800 / 44100, linear interpolation, the CD volume 0x7FFF.
    constexpr std::uint32_t step = 3510;
    std::vector<std::int16_t> expected;
    std::uint64_t position = 0; // in 1/4096 source frames
    while ((position >> 12) + 1 < decoded.size() / 2) {
        std::size_t k = std::size_t(position >> 12);
        std::int32_t fraction = std::int32_t(position & 0xFFF);
        for (int c = 0; c < 2; ++c) {
            std::int32_t s = decoded[2 * k + c];
            s += ((decoded[2 * (k + 1) + c] - s) * fraction) >> 12;
            expected.push_back(std::int16_t((s * 0x7FFF) >> 15));
        }
        position += step;
    }

    std::size_t start = 0;
    while (start < pcm.size() && pcm[start] == 0)
        ++start;
    std::size_t first = 0;
    while (first < expected.size() && expected[first] == 0)
        ++first;
    ASSERT_LT(start, pcm.size()) << "the device played only silence";
    ASSERT_EQ(start % 2, first % 2);
    // A quarter of a second of the stream, within one step of the resampler.
    constexpr std::size_t checked = 2 * 11025;
    ASSERT_GE(pcm.size() - start, checked) << "too little played";
    int off = 0;
    for (std::size_t i = 0; i < checked; ++i)
        off += std::abs(pcm[start + i] - expected[first + i]) > 1;
    EXPECT_EQ(off, 0) << "of " << checked << " samples";
}
#endif

} // namespace

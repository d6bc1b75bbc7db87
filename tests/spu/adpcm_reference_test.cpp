// The decoded-sample cache against an independent decoder: ffmpeg's CD-XA
// decoder ("adpcm_xa") uses the same prediction, rounding and clamping, so SPU
// blocks repacked as the sound units of mono XA sectors must decode to the
// same samples, with the history carried across blocks and sectors.

#include "adpcm_reference.h"
#include "spu_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// The cache's decoding of the blocks laid out from sound RAM offset 0x1000.
std::vector<std::int16_t> cache_decode(std::vector<adpcm_block> blocks)
{
    for (adpcm_block& b : blocks)
        b.bytes[1] = 0;
    blocks.back().bytes[1] = adpcm_loop_end;
    std::vector<std::uint8_t> ram(sound_ram_size, 0);
    std::memcpy(&ram[0x1000], blocks.data(), blocks.size() * 16);
    sample_cache cache(ram.data());
    std::uint32_t run = cache.lookup(0x1000);
    std::vector<std::int16_t> samples = cache.run(run).samples;
    cache.release(run);
    cache.release(run);
    return samples;
}

void expect_same_as_reference(const std::vector<adpcm_block>& blocks)
{
    std::vector<std::int16_t> ours = cache_decode(blocks);
    std::vector<std::int16_t> reference = reference_decode(blocks);
    ASSERT_EQ(ours.size(), blocks.size() * 28);
    ASSERT_GE(reference.size(), ours.size()) << "ffmpeg decoded too little";
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], reference[i]) << "sample " << i << " (block " << i / 28 << ", header "
                                         << int(blocks[i / 28].bytes[0]) << ")";
}

// A small encoder of the kind that makes VAG files: for each 28 samples the
// filter and shift with the least error, nibbles chosen against the decoder's
// own history.
std::vector<adpcm_block> encode_vag(const std::vector<std::int16_t>& pcm)
{
    static const int pairs[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
    std::vector<adpcm_block> out;
    std::int32_t p1 = 0, p2 = 0;
    for (std::size_t at = 0; at + 28 <= pcm.size(); at += 28) {
        double best = 1e300;
        adpcm_block chosen{};
        std::int32_t chosen_p1 = 0, chosen_p2 = 0;
        for (int f = 0; f < 5; ++f)
            for (int s = 0; s <= 12; ++s) {
                std::int32_t q1 = p1, q2 = p2;
                std::uint8_t nibbles[28];
                double error = 0;
                for (int i = 0; i < 28; ++i) {
                    std::int32_t predicted = (pairs[f][0] * q1 + pairs[f][1] * q2 + 32) >> 6;
                    double want = double(pcm[at + std::size_t(i)] - predicted) * std::pow(2.0, s) / 4096.0;
                    int n = int(std::lround(std::clamp(want, -8.0, 7.0)));
                    nibbles[i] = std::uint8_t(n & 15);
                    std::int32_t x = std::clamp((n * 4096 >> s) + predicted, -32768, 32767);
                    error += double(x - pcm[at + std::size_t(i)]) * double(x - pcm[at + std::size_t(i)]);
                    q2 = q1;
                    q1 = x;
                }
                if (error < best) {
                    best = error;
                    chosen = make_block(std::uint8_t(s), std::uint8_t(f), 0, nibbles);
                    chosen_p1 = q1;
                    chosen_p2 = q2;
                }
            }
        out.push_back(chosen);
        p1 = chosen_p1;
        p2 = chosen_p2;
    }
    return out;
}

// A VAG file: "VAGp", big-endian version, size and rate, a name, then the
// blocks from offset 0x30 (the first one silent, as encoders write it).
std::vector<std::uint8_t> vag_file(const std::vector<adpcm_block>& blocks, std::uint32_t rate)
{
    std::vector<std::uint8_t> f(0x30, 0);
    auto be32 = [&f](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    std::memcpy(f.data(), "VAGp", 4);
    be32(4, 0x20);
    be32(12, std::uint32_t(blocks.size() + 1) * 16);
    be32(16, rate);
    std::memcpy(&f[0x20], "kel test", 8);
    f.resize(0x40, 0);
    for (const adpcm_block& b : blocks)
        f.insert(f.end(), b.bytes, b.bytes + 16);
    return f;
}

} // namespace

TEST(adpcm_reference, random_valid_blocks_decode_as_ffmpeg_does)
{
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    std::mt19937 random(20261219);
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < blocks_per_sector * 12; ++i) {
        std::uint8_t nibbles[28];
        for (std::uint8_t& n : nibbles)
            n = std::uint8_t(random() & 15);
        blocks.push_back(make_block(std::uint8_t(random() % 13), std::uint8_t(random() % 5), 0, nibbles));
    }
    // Runs of loud blocks with the strongest filters clamp at both ends and
    // carry clamped history on.
    for (int i = 0; i < 40; ++i)
        blocks[std::size_t(200 + i)] = flat_block(0, 4, 0, i < 20 ? 7 : 8);
    expect_same_as_reference(blocks);
}

TEST(adpcm_reference, vag_data_decodes_as_ffmpeg_does)
{
    if (!have_ffmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    // A swept tone with a decaying overtone, the kind of sample a VAG holds.
    std::vector<std::int16_t> pcm(28 * blocks_per_sector * 4);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        double t = double(i) / 22050.0;
        double v = 20000 * std::sin(2 * M_PI * (220 + 400 * t) * t) + 8000 * std::exp(-t) * std::sin(2 * M_PI * 1760 * t);
        pcm[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    std::vector<std::uint8_t> file = vag_file(encode_vag(pcm), 22050);
    ASSERT_EQ(std::memcmp(file.data(), "VAGp", 4), 0);
    std::uint32_t size = std::uint32_t(file[12]) << 24 | file[13] << 16 | file[14] << 8 | file[15];
    std::vector<adpcm_block> blocks(size / 16);
    std::memcpy(blocks.data(), &file[0x30], size);
    expect_same_as_reference(blocks);
    // The encoder's own check: the decoded tone follows the input.
    std::vector<std::int16_t> decoded = cache_decode(blocks);
    double error = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i)
        error += std::abs(decoded[i + 28] - pcm[i]);
    EXPECT_LT(error / double(pcm.size()), 400.0);
}

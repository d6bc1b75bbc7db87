#pragma once

// ffmpeg's CD-XA decoder ("adpcm_xa") as the independent reference for SPU
// ADPCM: the blocks go into mono XA sectors as sound units, in order.

#include "spu_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

inline constexpr int units_per_group = 8;
inline constexpr int groups_per_sector = 18;
inline constexpr int blocks_per_sector = units_per_group * groups_per_sector;

inline bool have_ffmpeg()
{
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// Raw 2352-byte mode 2 sectors of mono 37.8 kHz 4-bit XA audio holding the
// blocks as sound units, in order (the count is padded to whole sectors with
// silent units, which the caller ignores).
inline std::vector<std::uint8_t> xa_sectors(const std::vector<adpcm_block>& blocks)
{
    std::size_t sectors = (blocks.size() + blocks_per_sector - 1) / blocks_per_sector;
    std::vector<std::uint8_t> out(sectors * 2352, 0);
    for (std::size_t s = 0; s < sectors; ++s) {
        std::uint8_t* sector = &out[s * 2352];
        sector[0] = 0;
        std::memset(sector + 1, 0xFF, 10);
        sector[15] = 2; // mode 2
        std::uint8_t sub[4] = {1, 0, 0x64, 0x00}; // file 1, channel 0, audio | real time | form 2, mono
        std::memcpy(sector + 16, sub, 4);
        std::memcpy(sector + 20, sub, 4);
        for (int g = 0; g < groups_per_sector; ++g) {
            std::uint8_t* group = sector + 24 + g * 128;
            for (int u = 0; u < units_per_group; ++u) {
                std::size_t i = s * blocks_per_sector + std::size_t(g) * units_per_group + std::size_t(u);
                if (i >= blocks.size())
                    continue;
                const adpcm_block& b = blocks[i];
                // The sound parameters stand at 4-11 in unit order (0-3 and
                // 12-15 repeat them); the data of unit u is nibble u & 1 of
                // byte 16 + u / 2 + 4 j.
                group[4 + u] = b.bytes[0];
                if (u < 4)
                    group[u] = b.bytes[0];
                else
                    group[8 + u] = b.bytes[0];
                for (int j = 0; j < 28; ++j) {
                    std::uint8_t nibble = (b.bytes[2 + j / 2] >> ((j & 1) * 4)) & 15;
                    group[16 + u / 2 + 4 * j] |= std::uint8_t(nibble << ((u & 1) * 4));
                }
            }
        }
    }
    return out;
}

// ffmpeg's decoding of the blocks, or empty when it failed.
inline std::vector<std::int16_t> reference_decode(const std::vector<adpcm_block>& blocks)
{
    char dir[] = "/tmp/kel_adpcm_XXXXXX";
    if (!mkdtemp(dir))
        return {};
    std::string in = std::string(dir) + "/in.xa", out = std::string(dir) + "/out.raw";
    std::vector<std::uint8_t> sectors = xa_sectors(blocks);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(sectors.data()), std::streamsize(sectors.size()));
    std::string command = "ffmpeg -v fatal -y -f psxstr -i " + in + " -f s16le -acodec pcm_s16le " + out;
    std::vector<std::int16_t> samples;
    if (std::system(command.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        samples.resize(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    return samples;
}


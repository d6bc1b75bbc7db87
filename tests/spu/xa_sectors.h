#pragma once

// XA audio sectors made at test time: raw 2352-byte mode 2 sectors with an XA
// subheader and random sound groups whose parameters stay within filters 0-3
// and shifts 0-12, where every XA decoder agrees.

#include <cstdint>
#include <random>
#include <vector>

// Random sound groups into the 18 x 128 bytes after a subheader.
inline void random_sound_groups(std::mt19937& rng, std::uint8_t* groups)
{
    for (int g = 0; g < 18; ++g) {
        std::uint8_t* group = groups + g * 128;
        for (int u = 0; u < 8; ++u)
            group[4 + u] = std::uint8_t((rng() % 4) << 4 | rng() % 13);
        for (int i = 0; i < 4; ++i)
            group[i] = group[4 + i];
        for (int i = 12; i < 16; ++i)
            group[i] = group[i - 4];
        for (int i = 16; i < 128; ++i)
            group[i] = std::uint8_t(rng());
    }
}

// Sync, the header of the LBA (mode 2) and the subheader (file 1, channel 0)
// twice; the rest zero.
inline std::vector<std::uint8_t> raw_sector(std::uint32_t lba, std::uint8_t submode, std::uint8_t coding)
{
    std::vector<std::uint8_t> s(2352, 0);
    for (int i = 1; i <= 10; ++i)
        s[i] = 0xFF;
    auto bcd = [](std::uint32_t v) { return std::uint8_t((v / 10) * 16 + v % 10); };
    std::uint32_t msf = lba + 150;
    s[12] = bcd(msf / 4500);
    s[13] = bcd(msf / 75 % 60);
    s[14] = bcd(msf % 75);
    s[15] = 2;
    const std::uint8_t sub[4] = {1, 0, submode, coding};
    for (int i = 0; i < 4; ++i)
        s[16 + i] = s[20 + i] = sub[i];
    return s;
}

// An audio sector (submode audio + real-time + form 2) of random groups.
inline std::vector<std::uint8_t> xa_sector(std::mt19937& rng, std::uint32_t lba, std::uint8_t coding)
{
    std::vector<std::uint8_t> s = raw_sector(lba, 0x64, coding);
    random_sound_groups(rng, &s[24]);
    return s;
}

#pragma once

#include "ps2/gs/gs.h"
#include "win/video.h"

#include <cstdint>
#include <vector>

// A video layer double: records each set-up and keeps the frame's bytes.
struct fake_video {
    struct mode {
        uint32_t bits, width, height;
        bool operator==(const mode&) const = default;
    };
    std::vector<mode> inits;
    std::vector<uint8_t> frame;
    uint32_t pitch = 0;
    int presents = 0;
    int format = video_format_32;

    gs_video sink()
    {
        gs_video v;
        v.init = [this](uint32_t bits, uint32_t width, uint32_t height) {
            inits.push_back({bits, width, height});
            pitch = width * bits / 8 + 64;
            frame.assign(size_t(pitch) * height, 0xEE);
            return true;
        };
        v.lock = [this](uint32_t* p) {
            *p = pitch;
            return static_cast<void*>(frame.data());
        };
        v.unlock = [] {};
        v.present = [this] { presents++; };
        v.frame_format = [this] { return format; };
        return v;
    }
    // Bytes B, G, R of the 32-bit frame at (x, y), as 0xRRGGBB.
    uint32_t rgb(uint32_t x, uint32_t y) const
    {
        const uint8_t* p = frame.data() + size_t(y) * pitch + 4 * x;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

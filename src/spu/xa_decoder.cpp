#include "spu/xa_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t filters[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

constexpr int sound_groups = 18;
constexpr int group_bytes = 128;
constexpr int unit_samples = 28;

// The filter pair and shift of a sound unit's parameter byte. The decoder
// uses two bits of filter (a high nibble of 4 and up wraps round) and treats
// shifts 13-15 as 9, as the console's does.
struct unit_parameters {
    std::int32_t k0, k1;
    int shift;
};

unit_parameters parameters_of(std::uint8_t parameter)
{
    int shift = parameter & 0x0F;
    const std::int32_t* k = filters[(parameter >> 4) & 3];
    return {k[0], k[1], shift > 12 ? 9 : shift};
}

// One sample through the prediction filter, the history moved on. The clamp
// is a branch: samples rarely saturate, and the prediction keeps the
// multiply-add chain from one sample to the next short.
inline std::int32_t predict(int nibble, const unit_parameters& u, std::int32_t& p1, std::int32_t& p2)
{
    std::int32_t t = std::int16_t(nibble << 12) >> u.shift;
    std::int32_t s = t + ((u.k0 * p1 + u.k1 * p2 + 32) >> 6);
    if (std::uint32_t(s + 32768) > 0xFFFF) [[unlikely]]
        s = s < 0 ? -32768 : 32767;
    p2 = p1;
    p1 = s;
    return s;
}

// Mono: units 0-7 of the group one after another, through one history.
void decode_mono_group(const std::uint8_t* group, std::int32_t h[2], std::int16_t* out)
{
    for (int unit = 0; unit < 8; ++unit) {
        unit_parameters u = parameters_of(group[4 + unit]);
        const std::uint8_t* data = group + 16 + (unit >> 1);
        int nibble_shift = (unit & 1) * 4;
        for (int j = 0; j < unit_samples; ++j)
            out[unit * unit_samples + j] = std::int16_t(predict((data[4 * j] >> nibble_shift) & 0x0F, u, h[0], h[1]));
    }
}

// Stereo: unit 2i left and unit 2i + 1 right side by side, their samples
// stored as left/right pairs; the two histories run independently.
void decode_stereo_group(const std::uint8_t* group, std::int32_t h[4], std::int16_t* out)
{
    for (int i = 0; i < 4; ++i) {
        unit_parameters left = parameters_of(group[4 + 2 * i]);
        unit_parameters right = parameters_of(group[5 + 2 * i]);
        const std::uint8_t* data = group + 16 + i;
        std::int16_t* pairs = out + i * 2 * unit_samples;
        for (int j = 0; j < unit_samples; ++j) {
            std::uint8_t byte = data[4 * j];
            pairs[2 * j] = std::int16_t(predict(byte & 0x0F, left, h[0], h[1]));
            pairs[2 * j + 1] = std::int16_t(predict(byte >> 4, right, h[2], h[3]));
        }
    }
}

} // namespace

bool xa_coding_format(std::uint8_t coding, int* channels, int* rate)
{
    switch (coding & 0x3F) {
    case 0: *channels = 1; *rate = 37800; return true;
    case 1: *channels = 2; *rate = 37800; return true;
    case 4: *channels = 1; *rate = 18900; return true;
    case 5: *channels = 2; *rate = 18900; return true;
    default: return false;
    }
}

void xa_decode_sector(const std::uint8_t* subheader, std::int16_t history[4], std::int16_t out[4032])
{
    bool stereo = subheader[7] & 1;
    const std::uint8_t* data = subheader + 8;
    std::int32_t h[4] = {history[0], history[1], history[2], history[3]};
    for (int g = 0; g < sound_groups; ++g) {
        if (stereo)
            decode_stereo_group(data + g * group_bytes, h, out + g * 8 * unit_samples);
        else
            decode_mono_group(data + g * group_bytes, h, out + g * 8 * unit_samples);
    }
    for (int i = 0; i < 4; ++i)
        history[i] = std::int16_t(h[i]);
}

void xa_set_format(xa_stream* xa, int channels, int rate, const cd_audio_timing& timing)
{
    float effective = timing.frame_rate * float(rate) / float(timing.frames_per_second);
    xa->channels = channels;
    xa->step = std::uint32_t(effective / float(timing.output_rate) * 4096.0f);
    xa->start_unit = std::uint32_t(int(effective / float(timing.frames_per_second)) * channels);
}

bool xa_queue_sector(cd_audio_queue* queue, xa_stream* xa, std::uint32_t lba, const std::uint8_t* subheader,
                     const cd_audio_timing& timing)
{
    if (queue->capacity - queue->fill < xa_block_bytes)
        return false;
    int channels = 0, rate = 0;
    if (!xa_coding_format(subheader[7], &channels, &rate)) {
        std::printf("play_xa: unhandled xa mode %08x\n", unsigned(subheader[7]));
        return true;
    }
    xa_set_format(xa, channels, rate, timing);
    std::uint8_t* block = cd_audio_queue_push(queue, lba);
    if (!block)
        return false;
    // Blocks start at even offsets of the queue's buffer.
    xa_decode_sector(subheader, xa->history, reinterpret_cast<std::int16_t*>(block));
    return true;
}

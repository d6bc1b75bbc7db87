#include "spu/xa_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int32_t filters[4][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}};

constexpr int sound_groups = 18;
constexpr int group_bytes = 128;
constexpr int unit_samples = 28;

// One sound unit of 28 samples, written every stride samples. The decoder
// uses two bits of filter (a high nibble of 4 and up wraps round) and treats
// shifts 13-15 as 9, as the console's does.
void decode_unit(const std::uint8_t* group, int unit, std::int16_t* history, std::int16_t* out, int stride)
{
    std::uint8_t parameter = group[4 + unit];
    int shift = parameter & 0x0F;
    if (shift > 12)
        shift = 9;
    const std::int32_t* k = filters[(parameter >> 4) & 3];
    std::int32_t p1 = history[0], p2 = history[1];
    const std::uint8_t* data = group + 16 + (unit >> 1);
    int nibble_shift = (unit & 1) * 4;
    for (int j = 0; j < unit_samples; ++j) {
        int nibble = (data[4 * j] >> nibble_shift) & 0x0F;
        std::int32_t t = std::int16_t(nibble << 12) >> shift;
        std::int32_t s = t + ((k[0] * p1 + k[1] * p2 + 32) >> 6);
        s = std::clamp(s, -32768, 32767);
        p2 = p1;
        p1 = s;
        out[j * stride] = std::int16_t(s);
    }
    history[0] = std::int16_t(p1);
    history[1] = std::int16_t(p2);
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
    for (int g = 0; g < sound_groups; ++g) {
        const std::uint8_t* group = data + g * group_bytes;
        std::int16_t* group_out = out + g * 8 * unit_samples;
        if (stereo) {
            for (int i = 0; i < 4; ++i) {
                decode_unit(group, 2 * i, history, group_out + i * 2 * unit_samples, 2);
                decode_unit(group, 2 * i + 1, history + 2, group_out + i * 2 * unit_samples + 1, 2);
            }
        } else {
            for (int u = 0; u < 8; ++u)
                decode_unit(group, u, history, group_out + u * unit_samples, 1);
        }
    }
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
    std::int16_t samples[xa_block_bytes / 2];
    xa_decode_sector(subheader, xa->history, samples);
    std::memcpy(block, samples, sizeof samples);
    return true;
}

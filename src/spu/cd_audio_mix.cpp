/*
 * Resamples queued CD audio to the output rate and adds it to the output. Both mixers read 16-bit
 * samples from a ring buffer, move the read offset on by a 12-bit fixed-point step, and hand the
 * old offset to the queue so that it can free the stamps of blocks already passed. Their raw
 * frames then go through cd_audio_add, which applies the volumes.
 */
#include "spu/cd_audio_mix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Only the start of the sample wraps, so offsets and capacity must be even. memcpy reads it
// without alignment demands.
std::int16_t sample_at(const cd_audio_queue* queue, std::uint32_t offset)
{
    std::int16_t s;
    std::memcpy(&s, queue->buffer.data() + offset % queue->capacity, 2);
    return s;
}

std::int16_t saturate(std::int32_t v)
{
    return std::int16_t(std::clamp(v, -32768, 32767));
}

// Moves the read offset on by whole source frames of frame_bytes, never past
// the fill.
void advance(cd_audio_queue* queue, std::uint32_t* fraction, std::uint32_t step, std::uint32_t frame_bytes)
{
    *fraction += step;
    // The upper bits count whole source frames: fraction 0x900 plus step 0x1800 is 0x2100, so two
    // frames pass and 0x100 remains.
    if (std::uint32_t whole = *fraction >> 12) {
        std::uint32_t bytes = std::min(whole * frame_bytes, queue->fill);
        queue->read_offset = (queue->read_offset + bytes) % queue->capacity;
        queue->fill -= bytes;
    }
    *fraction &= 0xFFF;
}

} // namespace

void xa_mix(cd_audio_queue* queue, const xa_stream& xa, cd_audio_play play, bool interpolate,
            std::int16_t* raw, std::uint32_t frames)
{
    if (queue->fill != 0) {
        if (!*play.started && queue->fill < xa.start_unit * 8)
            return;
        *play.started = 1;
        // Kept because advance moves the offset, and the release compares old with new.
        std::uint32_t old_read = queue->read_offset;
        std::uint32_t channels = std::uint32_t(xa.channels);
        for (std::uint32_t i = 0; i < frames && queue->fill != 0; ++i) {
            std::uint32_t at = queue->read_offset;
            std::int32_t left = sample_at(queue, at);
            // For mono the extra offset is 0, so right repeats left.
            std::int32_t right = sample_at(queue, at + (channels - 1) * 2);
            if (interpolate) {
                std::uint32_t next = at + 2 * channels;
                std::int32_t f = std::int32_t(*play.fraction);
                // Fraction 0x800 between 100 and 200 gives 150.
                left += ((sample_at(queue, next) - left) * f) >> 12;
                right += ((sample_at(queue, next + (channels - 1) * 2) - right) * f) >> 12;
            }
            raw[2 * i] = std::int16_t(left);
            raw[2 * i + 1] = std::int16_t(right);
            advance(queue, play.fraction, xa.step, 2 * channels);
        }
        cd_audio_queue_release(queue, old_read);
    }
    // Once dry, the stream must reach the starting fill again.
    if (queue->fill == 0)
        *play.started = 0;
}

void cdda_mix(cd_audio_queue* queue, cd_audio_play play, std::uint32_t cdda_step, const cd_audio_timing& timing,
              std::int16_t* raw, std::uint32_t frames)
{
    if (queue->fill == 0)
        return;
    // Bytes of 44.1 kHz stereo per video frame: 2940 at 60 frames per second.
    std::uint32_t spf = 176400 / std::uint32_t(timing.frames_per_second);
    // Follows the actual pace: 30 frames per second against a nominal 60 halves the step.
    std::uint32_t step = std::uint32_t(float(cdda_step) * timing.frame_rate / float(timing.frames_per_second));
    if (!*play.started && queue->fill < 8 * spf)
        return;
    *play.started = 1;
    std::uint32_t old_read = queue->read_offset;
    std::uint32_t i = 0;
    for (; i < frames && queue->fill != 0; ++i) {
        raw[2 * i] = sample_at(queue, queue->read_offset);
        raw[2 * i + 1] = sample_at(queue, queue->read_offset + 2);
        advance(queue, play.fraction, step, 4);
    }
    cd_audio_queue_release(queue, old_read);
    if (queue->fill == 0)
        *play.started = 0;
    // The loop ends early only when the queue has run dry.
    if (i < frames)
        std::printf("cdda buffer underflow (n=%d cdda_in=%d spf=%d)\n", int(frames - i), int(queue->fill),
                    int(spf));
}

void cd_audio_add(std::int16_t* pcm, const std::int16_t* xa_raw, const std::int16_t* cdda_raw,
                  std::uint32_t frames, const cd_audio_volume& volume)
{
    // 0x8000 is full volume for XA: 0x4000 times 0x8000, shifted by 15, stays 0x4000.
    std::int32_t xa_left = (std::int32_t(volume.cdvoll) * volume.xa_left) >> 15;
    std::int32_t xa_right = (std::int32_t(volume.cdvolr) * volume.xa_right) >> 15;
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::int32_t l = pcm[2 * i], r = pcm[2 * i + 1];
        // Clipping after each addition makes the order count: 30000 + 10000 - 10000 ends at 22767.
        l = saturate(l + ((xa_raw[2 * i] * xa_left) >> 15));
        r = saturate(r + ((xa_raw[2 * i + 1] * xa_right) >> 15));
        l = saturate(l + ((cdda_raw[2 * i] * volume.cdvoll) >> 15));
        r = saturate(r + ((cdda_raw[2 * i + 1] * volume.cdvolr) >> 15));
        pcm[2 * i] = std::int16_t(l);
        pcm[2 * i + 1] = std::int16_t(r);
    }
}

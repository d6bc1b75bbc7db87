#pragma once

#include "spu/cd_audio_queue.h"
#include "spu/xa_decoder.h"

#include <cstdint>

// Where a CD-audio stream stands in its queue: playing (the mixer consumes the
// queue; cleared when it runs dry) and the 12-bit fraction between samples.
struct cd_audio_play {
    std::uint8_t* started;
    std::uint32_t* fraction;
};

// Resamples the XA queue into frames stereo samples at the output rate
// (raw: left, right), as decoded, before any volume; frames the stream does
// not fill are left as they are. The stream starts once four frames' worth
// is queued and plays until the queue runs dry.
void xa_mix(cd_audio_queue* queue, const xa_stream& xa, cd_audio_play play, bool interpolate,
            std::int16_t* raw, std::uint32_t frames);

// The same for the CD-DA queue of 44.1 kHz sectors, starting once eight
// frames' worth is queued; cdda_step is the 4.12 step at the nominal rate.
void cdda_mix(cd_audio_queue* queue, cd_audio_play play, std::uint32_t cdda_step, const cd_audio_timing& timing,
              std::int16_t* raw, std::uint32_t frames);

// The CD volume registers and the XA volume hotkeys' pair.
struct cd_audio_volume {
    std::int16_t cdvoll = 0;
    std::int16_t cdvolr = 0;
    std::uint16_t xa_left = 0x8000;
    std::uint16_t xa_right = 0x8000;
};

// Adds both streams into the output frames (pcm: left, right) through the CD
// volume, XA also through the XA volumes, saturating each addition.
void cd_audio_add(std::int16_t* pcm, const std::int16_t* xa_raw, const std::int16_t* cdda_raw,
                  std::uint32_t frames, const cd_audio_volume& volume);

// The frame rate the emulation is paced at now (the pacing sets it every
// frame); the CD-audio streams play faster or slower with it.
extern float spu_pace_rate;

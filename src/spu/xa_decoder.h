#pragma once

#include "spu/cd_audio_queue.h"

#include <cstdint>

// The rates the CD-audio streams are resampled with: the output rate, the
// frame rate the emulation runs at now (the pacing's float) and the root
// counters' nominal frames per second (60 or 50).
struct cd_audio_timing {
    int output_rate = 44100;
    float frame_rate = 60.0f;
    int frames_per_second = 60;
};

// The XA stream's decoder and format: the histories persist from sector to
// sector (and in the save state): previous and second previous sample of the
// left (or mono) channel, then of the right.
struct xa_stream {
    int channels = 2;
    std::uint32_t step = 0;       // 4.12 source samples per output sample
    std::uint32_t start_unit = 0; // samples per frame x channels
    std::int16_t history[4] = {};
};

// What the coding byte of an XA audio sector (its second subheader copy)
// selects; false for the codings this decoder does not handle (8-bit samples
// and the reserved values).
bool xa_coding_format(std::uint8_t coding, int* channels, int* rate);

// Decodes the 18 sound groups that follow the 8-byte subheader into 4032
// samples (mono, or 2016 left/right pairs), carrying the histories on. The
// coding must be one that xa_coding_format accepts.
void xa_decode_sector(const std::uint8_t* subheader, std::int16_t history[4], std::int16_t out[4032]);

// Sets the stream's channels, step and start unit for a sector of this format.
void xa_set_format(xa_stream* xa, int channels, int rate, const cd_audio_timing& timing);

// Queues one XA audio sector: false, with nothing queued, while the queue has
// less than one block of room; true once decoded, and for a coding it does not
// handle, which it reports and drops.
bool xa_queue_sector(cd_audio_queue* queue, xa_stream* xa, std::uint32_t lba, const std::uint8_t* subheader,
                     const cd_audio_timing& timing);

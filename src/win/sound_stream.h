#pragma once

#include <cstdint>

// The looping output buffer that the SPU fills once per video frame, a little
// ahead of the device's play position. Samples are signed 16-bit, left then
// right. The SDL-backed stream is made by create_sound_stream; tests derive
// their own.
class sound_stream {
public:
    virtual ~sound_stream() = default;
    // Clears the ring to silence and starts looping playback from its start;
    // nothing when already playing. The arguments are not applied.
    virtual void play(float volume, float pan) = 0;
    virtual void stop() = 0;
    virtual void set_mute(bool mute) = 0;
    virtual bool is_muted() const = 0;
    virtual void set_volume(float volume, float pan) = 0;
    // Answers the stored volume and stores the pan (pan may be null).
    virtual float get_volume(float* pan) const = 0;
    // Locks the part of the ring to be written now (one or two regions, in
    // order) and answers the new write position. minimum 0: write exactly up
    // to the lead ahead of the device's cursor.
    virtual std::uint32_t lock(void** region1, std::uint32_t* region1_bytes, void** region2,
                               std::uint32_t* region2_bytes, std::uint32_t minimum) = 0;
    virtual void unlock() = 0;
    virtual bool is_playing() const = 0;
};

// A stream of ring_size bytes writing (bits / 8) x latency bytes ahead of the
// device's cursor, on the chosen sound device.
sound_stream* create_sound_stream(int bits_per_sample, int channels, int sample_rate,
                                  std::uint32_t latency, std::uint32_t ring_size);

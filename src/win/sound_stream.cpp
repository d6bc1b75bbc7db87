#include "win/sound_stream.h"

#include "win/sound_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The ring that SDL's callback plays from, on SDL's audio thread. The play
// position is the only value both threads write; the regions that lock hands
// out lie ahead of the device's write cursor and are not read until played,
// and unlock publishes what was written to the callback. Mute, volume and pan
// reach the callback as two gains.
class sdl_sound_stream : public sound_stream {
public:
    sdl_sound_stream(int bits, int channels, int rate, std::uint32_t latency, std::uint32_t ring)
        : ring_size(ring & ~3u), frame_bytes(std::uint32_t(std::max(bits / 8 * channels, 1)))
    {
        // Half the ring or more would fold the lock's distance the wrong way:
        // the lead stays below it.
        lead = std::min(std::uint32_t(bits / 8) * latency, ring_size / 2 - 4) & ~3u;
        if (!sound_initialised() || ring_size < 16)
            return;
        SDL_AudioSpec want{};
        want.freq = rate;
        want.format = bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = std::uint8_t(channels);
        want.samples = 512;
        want.callback = &sdl_sound_stream::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        const char* name = sound_device && !sound_device->sdl_name.empty() ? sound_device->sdl_name.c_str() : nullptr;
        device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
        if (!device) {
            std::printf("sound: %s\n", SDL_GetError());
            return;
        }
        buffer = std::make_unique<std::uint8_t[]>(ring_size);
        device_buffer_bytes = std::uint32_t(have.samples) * frame_bytes;
    }

    ~sdl_sound_stream() override
    {
        // The device stops before the ring goes.
        if (device)
            SDL_CloseAudioDevice(device);
    }

    void play(float, float) override
    {
        if (playing || !device)
            return;
        SDL_LockAudioDevice(device);
        std::memset(buffer.get(), 0, ring_size);
        play_position.store(0);
        SDL_UnlockAudioDevice(device);
        write_position = 0;
        SDL_PauseAudioDevice(device, 0);
        playing = true;
    }

    void stop() override
    {
        if (!playing)
            return;
        SDL_PauseAudioDevice(device, 1);
        playing = false;
    }

    void set_mute(bool mute) override
    {
        muted = mute;
        if (mute) {
            gain_left.store(0.0f);
            gain_right.store(0.0f);
        } else {
            set_volume(volume, pan);
        }
    }

    bool is_muted() const override { return muted; }

    void set_volume(float v, float p) override
    {
        volume = v;
        pan = p;
        if (muted)
            return;
        // Hundredths of a decibel as the buffer takes them, back to gains.
        auto gain = [](std::int32_t hundredths) { return float(std::pow(10.0, hundredths / 2000.0)); };
        float g = gain(sound_volume_attenuation(v));
        std::int32_t pan_value = sound_pan_value(p);
        gain_left.store(g * (pan_value > 0 ? gain(-pan_value) : 1.0f));
        gain_right.store(g * (pan_value < 0 ? gain(pan_value) : 1.0f));
    }

    float get_volume(float* p) const override
    {
        if (p)
            *p = pan;
        return volume;
    }

    std::uint32_t lock(void** region1, std::uint32_t* region1_bytes, void** region2, std::uint32_t* region2_bytes,
                       std::uint32_t minimum) override
    {
        *region1 = *region2 = nullptr;
        *region1_bytes = *region2_bytes = 0;
        if (!device)
            return write_position;
        std::uint32_t cursor = (play_position.load() + device_buffer_bytes) % ring_size;
        sound_lock_span span = sound_lock_range(write_position, ring_size, lead, cursor, minimum);
        // Right after play and after an underrun the write position lies
        // behind the cursor: what lies before it is being played or is gone,
        // so the regions begin at the cursor.
        std::uint32_t start = write_position, bytes = span.bytes;
        std::uint32_t behind = (cursor + ring_size - write_position) % ring_size;
        if (behind < ring_size / 2) {
            std::uint32_t skip = std::min(behind, bytes);
            start = (start + skip) % ring_size;
            bytes -= skip;
        }
        std::uint32_t first = std::min(bytes, ring_size - start);
        *region1 = buffer.get() + start;
        *region1_bytes = first;
        if (bytes > first) {
            *region2 = buffer.get();
            *region2_bytes = bytes - first;
        }
        write_position = span.new_position;
        return write_position;
    }

    void unlock() override { published.store(write_position, std::memory_order_release); }

    bool is_playing() const override { return playing; }

private:
    static void callback(void* user, Uint8* out, int length)
    {
        auto* self = static_cast<sdl_sound_stream*>(user);
        // What the emulation wrote before its last unlock is visible here.
        self->published.load(std::memory_order_acquire);
        std::uint32_t position = self->play_position.load();
        std::uint32_t n = std::uint32_t(length);
        std::uint32_t done = 0;
        while (done < n) {
            std::uint32_t k = std::min(n - done, self->ring_size - position);
            std::memcpy(out + done, self->buffer.get() + position, k);
            done += k;
            position = (position + k) % self->ring_size;
        }
        self->play_position.store(position);
        float left = self->gain_left.load(), right = self->gain_right.load();
        if (left == 1.0f && right == 1.0f)
            return;
        // Signed 16-bit frames, left then right.
        for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
            std::int16_t s[2];
            std::memcpy(s, out + i, 4);
            s[0] = std::int16_t(std::lrint(s[0] * left));
            s[1] = std::int16_t(std::lrint(s[1] * right));
            std::memcpy(out + i, s, 4);
        }
    }

    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t write_position = 0;
    std::uint32_t ring_size;
    std::uint32_t lead = 0;
    std::uint32_t frame_bytes;
    std::uint32_t device_buffer_bytes = 0;
    SDL_AudioDeviceID device = 0;
    std::atomic<std::uint32_t> play_position{0};
    std::atomic<std::uint32_t> published{0};
    std::atomic<float> gain_left{1.0f};
    std::atomic<float> gain_right{1.0f};
    bool playing = false;
    bool muted = false;
    float volume = 1.0f;
    float pan = 0.0f;
};

} // namespace

sound_stream* create_sound_stream(int bits_per_sample, int channels, int sample_rate, std::uint32_t latency,
                                  std::uint32_t ring_size)
{
    return new sdl_sound_stream(bits_per_sample, channels, sample_rate, latency, ring_size);
}

// The SPU's CD audio and host reverb: the XA and CD-DA queues, the XA
// decoder, their mix into each region of the frame's output with the CD audio
// capture, and the reverb over the send; the status overlay's view.

#include "spu/spu.h"

#include "spu/cd_audio_mix.h"
#include "win/keyboard.h"

#include <algorithm>
#include <cstring>
#include <vector>

float spu_pace_rate = 60.0f;

namespace {

constexpr std::uint32_t reverb_line_samples = 65536;
// ctrl bit 0 clear keeps CD audio out of the output; its capture goes on.
constexpr std::uint16_t ctrl_cd_audio = 0x0001;

} // namespace

cd_audio_timing spu::cd_timing() const
{
    cd_audio_timing t;
    t.output_rate = spu_settings.frequency;
    t.frames_per_second = int(samples_per_frame > 0 ? float(spu_settings.frequency) / samples_per_frame + 0.5f : 60);
    t.frames_per_second = t.frames_per_second < 55 ? 50 : 60;
    t.frame_rate = spu_pace_rate > 0 ? spu_pace_rate : float(t.frames_per_second);
    return t;
}

void spu::open_cd_audio()
{
    if (xa_queue.buffer.empty()) {
        cd_audio_queue_init(&xa_queue, xa_block_bytes, cd_audio_queue_blocks);
        cd_audio_queue_init(&cdda_queue, cdda_block_bytes, cd_audio_queue_blocks);
    }
    reverb = host_reverb_init(reverb_line_samples, spu_settings.frequency);
    cdda_step = std::uint32_t(44100 / spu_settings.frequency * 4096);
}

void spu::close_cd_audio()
{
    host_reverb_free(reverb);
    reverb = nullptr;
}

void spu::spu_update_reverb()
{
    recognise_reverb(&regs[spu_reverb_registers >> 1], &reverb_preset);
    update &= ~update_reverb;
}

void spu::mix_reverb(std::int16_t* out, const std::int16_t* send, std::uint32_t frames)
{
    // The send is in the dry mix already; the reverb adds its effect.
    if (!spu_settings.reverb || !reverb)
        return;
    host_reverb_run(reverb, send, out, reverb_preset.parameters, std::int16_t(reg(spu_rvoll)),
                    std::int16_t(reg(spu_rvolr)), frames, host_reverb_wet_only);
}

void spu::mix_cd_audio(std::int16_t* region, std::uint32_t frames)
{
    std::vector<std::int16_t> xa_raw(2 * std::size_t(frames)), cdda_raw(2 * std::size_t(frames));
    const cd_audio_timing timing = cd_timing();
    xa_mix(&xa_queue, xa, {&xa_started, &xa_position}, spu_settings.interpolate, xa_raw.data(), frames);
    cdda_mix(&cdda_queue, {&cdda_started, &cdda_position}, cdda_step, timing, cdda_raw.data(), frames);

    // The capture of CD audio as it comes from the disc, before the volume;
    // voices playing from there see the writes.
    bool decoded = false;
    for (std::uint32_t b = 0; b < 0x800 && !decoded; b += adpcm_block_bytes)
        decoded = cache.map_entry(b) != 0;
    if (decoded) {
        cache.written(0, 0x800);
        update |= update_ram;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::int16_t l = std::int16_t(std::clamp(xa_raw[2 * i] + cdda_raw[2 * i], -32768, 32767));
        std::int16_t r = std::int16_t(std::clamp(xa_raw[2 * i + 1] + cdda_raw[2 * i + 1], -32768, 32767));
        std::memcpy(&sound_ram[cd_capture_offset], &l, 2);
        std::memcpy(&sound_ram[0x400 + cd_capture_offset], &r, 2);
        cd_capture_offset = (cd_capture_offset + 2) & 0x3FF;
    }
    if (!(reg(spu_ctrl) & ctrl_cd_audio))
        return;
    cd_audio_volume volume;
    volume.cdvoll = std::int16_t(reg(spu_cdvoll));
    volume.cdvolr = std::int16_t(reg(spu_cdvolr));
    volume.xa_left = overlay.xa_volume[0];
    volume.xa_right = overlay.xa_volume[1];
    cd_audio_add(region, xa_raw.data(), cdda_raw.data(), frames, volume);
}

void spu::spu_status()
{
    spu_status_view view{};
    view.reverb_name = reverb_preset.preset ? reverb_preset.preset->name : "unknown";
    view.regs = regs;
    view.cache_bytes = std::uint32_t(cache.cache_bytes);
    view.queue_fill = fill_left;
    view.xa_fill = xa_queue.fill;
    view.cdda_fill = cdda_queue.fill;
    view.sounding = sounding;
    for (int v = 0; v < voice_count; ++v)
        view.phase[v] = voices[v].phase;
    view.sound_ram = sound_ram.get();
    view.sound_ram_loaded = [this] {
        cache.written(0, sound_ram_size);
        update |= update_ram;
    };
    spu_status_input input{key_went_down, key_down};
    ::spu_status(overlay, view, input);
}

bool play_xa(spu* device, std::uint32_t lba, const std::uint8_t* subheader)
{
    return xa_queue_sector(&device->xa_queue, &device->xa, lba, subheader, device->cd_timing());
}

#pragma once

#include "core/bus_device.h"
#include "spu/cd_audio_queue.h"
#include "spu/host_reverb.h"
#include "spu/sample_cache.h"
#include "spu/spu_status.h"
#include "spu/xa_decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class sound_stream;
class cdrom_spu_port;

// The process-wide settings of the [Sound] section that the SPU reads.
struct spu_sound_settings {
    std::int32_t frequency = 44100; // output rate in Hz
    std::int32_t latency = 20;      // milliseconds
    bool sync = true;               // the frame's output waits for a frame's room
    bool reverb = true;
    bool interpolate = true;
};
extern spu_sound_settings spu_settings;

// The output rate; a rate of 0 or below (an unusable "Frequency") plays at
// 44,100 Hz.
inline std::int32_t spu_output_rate()
{
    return spu_settings.frequency > 0 ? spu_settings.frequency : 44100;
}

// Makes the sound stream the SPU writes into (create_sound_stream in the
// program); null, or a null answer, leaves the SPU rendering into no stream.
using sound_stream_factory = sound_stream* (*)(int bits_per_sample, int channels, int sample_rate,
                                               std::uint32_t latency, std::uint32_t ring_size);
extern sound_stream_factory spu_stream_factory;

// What the SPU needs of the machine around it; the machine assembly fills it
// in. Without it DMA moves nothing and the interrupt goes nowhere.
struct spu_machine_link {
    std::function<std::uint8_t*(std::uint32_t address, std::uint32_t* bytes_left)> host_pointer;
    std::function<void(std::uint32_t start, std::uint32_t end)> invalidate_code_range;
    std::function<void(std::uint32_t first, std::uint32_t last, int kind)> check_dma_breakpoints;
    std::function<void()> raise_irq; // interrupt line 9
    // The root counters' clock and cycles per frame, and the cycle the
    // current frame started at.
    std::function<double()> clock;
    std::function<double()> cycles_per_frame;
    std::function<std::uint64_t()> frame_start;
};

// One voice. The record has a fixed byte layout (the save state stores the 24
// records as they stand): runs, the repeat run and the loop segment are pool
// indexes (0 none), positions are sample indexes inside their run.
struct spu_voice {
    std::uint32_t position;         // sample of the current run
    std::uint32_t run;              // current run
    std::uint32_t repeat_position;  // sample of the repeat run
    std::uint32_t repeat_run;
    std::uint32_t segment;          // loop segment of the jump to the repeat position
    std::uint32_t fraction;         // 12 bits
    std::int32_t segment_position;  // samples into the loop segment, -1 outside
    std::uint32_t phase;            // envelope phase, spu_envelope_phase
    std::int32_t envelope_step;     // per output sample
    std::uint32_t level;            // envelope level, 0-0x7FFFFFFF (31 bits)
    float unused_gains[2];          // 1.0 at key-on
    std::uint8_t reserved0[8];
    std::int32_t left_volume;       // signed 15 bits
    std::int32_t right_volume;
    std::uint32_t step;             // source samples per output sample, 4.12
    std::uint32_t end_count;        // output samples to the end of the run
    std::uint32_t irq_count;        // output samples to the IRQ address
    std::uint32_t envelope_count;   // output samples to the next envelope change
    std::uint8_t irq_hit;           // the IRQ fired at the current position
    std::uint8_t in_segment;
    std::uint8_t repeat_written;    // the program wrote repaddr since key-on
    std::uint8_t reserved1[5];
    std::uint64_t key_on_time;      // cycles
};
static_assert(sizeof(spu_voice) == 96);
static_assert(offsetof(spu_voice, fraction) == 20);
static_assert(offsetof(spu_voice, level) == 36);
static_assert(offsetof(spu_voice, left_volume) == 56);
static_assert(offsetof(spu_voice, step) == 64);
static_assert(offsetof(spu_voice, irq_hit) == 80);
static_assert(offsetof(spu_voice, key_on_time) == 88);

enum spu_envelope_phase : std::uint32_t {
    envelope_attack = 0,
    envelope_decay = 1,
    envelope_sustain = 2,
    envelope_held = 3,
    envelope_release = 4,
    envelope_off = 5,
};

inline constexpr std::uint32_t spu_never = 0xFFFFFFFF;

// Register offsets (address & 0x1FF); a voice's registers are at 16 x v plus
// the voice offsets.
enum spu_register : std::uint32_t {
    spu_voll = 0x0,
    spu_volr = 0x2,
    spu_pitch = 0x4,
    spu_addr = 0x6,
    spu_adsl = 0x8,
    spu_srrr = 0xA,
    spu_curvol = 0xC,
    spu_repaddr = 0xE,
    spu_mvoll = 0x180,
    spu_mvolr = 0x182,
    spu_rvoll = 0x184,
    spu_rvolr = 0x186,
    spu_keyon = 0x188,
    spu_keyoff = 0x18C,
    spu_fm = 0x190,
    spu_noise = 0x194,
    spu_reverb = 0x198,
    spu_endx = 0x19C,
    spu_irqaddr = 0x1A4,
    spu_transaddr = 0x1A6,
    spu_data = 0x1A8,
    spu_ctrl = 0x1AA,
    spu_statusl = 0x1AC,
    spu_stat = 0x1AE,
    spu_cdvoll = 0x1B0,
    spu_cdvolr = 0x1B2,
    spu_reverb_registers = 0x1C0, // the 32 compared with the reverb presets
};

// The PS1 sound processor at 0x1F801C00-0x1F801DFF: 512 KB of sound RAM
// holding ADPCM samples, 24 voices with pitch, ADSR envelope, volume, noise
// and pitch modulation, and an interrupt at a programmed sound RAM address.
// The voices are rendered lazily: up to the present before every 16-bit
// register write takes effect, when an IRQ event falls due, and for the rest
// of the frame when the frame's sound goes to the sound stream.
class spu : public bus_device {
public:
    static constexpr state_tag spu_tag = make_state_tag('S', 'P', 'U', 6);
    static constexpr int voice_count = 24;
    // Stereo frames of the mix rings and the longest render pass.
    static constexpr std::uint32_t ring_bytes = 0x10000;
    static constexpr std::uint32_t pass_frames = 0x4000;
    // Update word bits beside the 24 voice bits.
    static constexpr std::uint32_t update_reverb = 0x1000000;
    static constexpr std::uint32_t update_ram = 0x2000000;
    static constexpr std::uint32_t update_irq = 0x4000000;

    spu();
    ~spu() override;

    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;

    void on_event(event_node& node) override;
    state_tag tag() const override { return spu_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    void spu_catch_up();
    void spu_catch_up_irq();
    void spu_frame_output();
    // DMA channel 4; answers the words moved.
    std::uint32_t spu_dma(std::uint32_t bcr, std::uint32_t madr, std::uint32_t chcr);
    void spu_reopen_output();
    // Renders every voice up to sample frame `target` of the frame.
    void spu_render(std::uint64_t target);
    // The port the CD-ROM controller streams its audio through.
    cdrom_spu_port* cd_port() { return port.get(); }

    // The register image, one 16-bit value per register.
    std::uint16_t reg(std::uint32_t offset) const { return regs[(offset & 0x1FF) >> 1]; }

    cd_audio_queue xa_queue;
    cd_audio_queue cdda_queue;
    // Set by the mixer while it consumes the queue, cleared when it runs dry.
    std::uint8_t xa_started;
    std::uint8_t cdda_started;
    // Where the mixer plays within the queue; set to 0 after a reset while the
    // started flag is clear.
    std::uint32_t xa_position;
    std::uint32_t cdda_position;
    // The XA decoder's format and histories, and the CD-DA step at the output
    // rate (4.12).
    xa_stream xa;
    std::uint32_t cdda_step = 4096;
    // Where the CD audio capture (left at 0x000, right at 0x400) goes next.
    std::uint32_t cd_capture_offset = 0;
    // The host reverb, made with the stream, and the preset recognised from
    // the reverb registers.
    host_reverb* reverb = nullptr;
    reverb_choice reverb_preset;
    spu_overlay overlay;

    spu_machine_link link;

    std::unique_ptr<std::uint8_t[]> sound_ram;
    // Sound RAM as the check of a state load reads it aside; the apply reads
    // it straight into place.
    std::unique_ptr<std::uint8_t[]> load_ram;
    sample_cache cache;
    spu_voice voices[voice_count] = {};
    std::uint16_t regs[256] = {};
    // The running transfer address of the data port and DMA (bytes).
    std::uint32_t transfer_address = 0;
    std::uint32_t update = 0xFFFFFFFF;
    // Voices sounding (key-on sets a bit, falling silent clears it); the
    // register at 0x19C reads ENDX, the voices that reached a loop-end block.
    std::uint32_t sounding = 0;
    // Set when the SPU raises its interrupt, cleared by writing ctrl bit 6 as
    // 0; no further interrupt until then.
    bool irq_flag = false;
    event_node* irq_event = nullptr;
    // Stereo frames of this frame rendered into the rings, and requested by
    // the stream.
    std::uint64_t samples_rendered = 0;
    std::uint64_t samples_requested = 0;
    float samples_per_frame = 735.0f;
    float samples_per_cycle = 0.0f;
    // The dry mix and the reverb send (signed 16-bit stereo frames), one read
    // position, write position and fill (bytes) for both.
    std::unique_ptr<std::int16_t[]> dry_ring;
    std::unique_ptr<std::int16_t[]> reverb_ring;
    std::uint32_t ring_read = 0;
    std::uint32_t ring_write = 0;
    std::uint32_t ring_fill = 0;
    std::uint32_t fill_left = 0;
    std::uint32_t fill_history[4] = {};
    std::uint32_t fill_history_index = 0;
    // Noise: a timer at 44.1 kHz in 1/4096 units, the sample, the register.
    std::int32_t noise_timer = 0;
    std::int16_t noise_sample = 0x7FFF;
    std::uint32_t noise_register = 0;
    // Where the capture writes of CD audio and voices 1 and 3 go next (0-0x3FE).
    std::uint32_t capture_offset = 0;
    std::uint32_t rate_table[160] = {};
    sound_stream* stream = nullptr;
    // Scratch of one render pass: the dry and reverb-send sums (stereo), the
    // two capture buffers that pitch-modulated voices read alternately, the
    // taps of voices 1 and 3 for their sound RAM capture, and the noise.
    std::unique_ptr<std::int32_t[]> pass_mix;
    std::unique_ptr<std::int16_t[]> pass_capture;
    std::unique_ptr<std::int16_t[]> pass_noise;

    // The rates the CD-audio streams are resampled with now.
    cd_audio_timing cd_timing() const;
    // Recognises the reverb preset from the reverb registers.
    void spu_update_reverb();

private:
    friend struct spu_renderer;
    void apply_writes();
    void key_on(int v);
    void voice_volume(std::uint32_t r);
    void update_voices();
    void irq_schedule();
    void raise_irq();
    void open_output();
    void fill_region(std::uint8_t* region, std::uint32_t bytes);
    void timing();
    void ram_written(std::uint32_t low, std::uint32_t high);
    void revalidate(spu_voice& voice);
    std::uint16_t status() const;
    // CD audio and the host reverb (spu_cd_audio.cpp).
    void open_cd_audio();
    void close_cd_audio();
    void mix_reverb(std::int16_t* out, const std::int16_t* send, std::uint32_t frames);
    void mix_cd_audio(std::int16_t* region, std::uint32_t frames);
    void spu_status();

    std::unique_ptr<cdrom_spu_port> port;
    // The state chunk after sound RAM as the last load read it aside.
    std::vector<std::uint8_t> load_bytes;
};

// Decodes one XA ADPCM sector (its 8-byte subheader, then its data) into a
// block of the XA queue; false, with nothing queued, when the queue has less
// than one block of room.
bool play_xa(spu* device, std::uint32_t lba, const std::uint8_t* subheader);

// Voice rendering (spu_render.cpp).
// The envelope's next step and target; false when the voice is off.
bool spu_envelope(spu& device, spu_voice& voice);
// Recomputes the end and IRQ counts from the position and step.
void spu_voice_counters(spu& device, spu_voice& voice);
// Source samples from the position to the IRQ address, or spu_never.
std::uint32_t spu_samples_to_irq(spu& device, spu_voice& voice);
// The envelope rate table: entry i = (4 + (i & 3)) << ((i >> 2) - 8), capped.
void spu_fill_rate_table(std::uint32_t table[160]);
// Steps the noise shift register once.
std::uint32_t spu_noise_step(std::uint32_t reg);

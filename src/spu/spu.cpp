/*
 * Emulates the SPU's register bus, voice keying, interrupt timing, DMA and sound output. A 16-bit
 * register write first renders up to the current cycle, then stores the value, applies key-ons and
 * key-offs, refreshes the voices marked in the update mask and predicts the next interrupt again.
 * Rendered sound collects in a dry ring and a reverb ring with shared offsets. Once per frame the
 * output step copies from them into the host stream, adds reverb and CD audio, and restarts the
 * sample counts that rendering targets are measured in.
 */
#include "spu/spu.h"

#include "core/event.h"
#include "core/profile.h"
#include "log/log.h"
#include "ps1/cdrom.h"
#include "win/sound_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

spu_sound_settings spu_settings;
sound_stream_factory spu_stream_factory = nullptr;

namespace {

constexpr std::uint16_t ctrl_on = 0x8000;
constexpr std::uint16_t ctrl_irq_enable = 0x0040;

constexpr std::uint32_t all_voices = 0xFFFFFF;
constexpr double default_clock = 33868800.0;
constexpr double default_cycles_per_frame = default_clock / 60.0;

// Shared by the whole process, so the report appears once however many devices or voices use a
// sweep.
bool sweep_reported = false;

// The CD-ROM controller's view of the SPU's CD-audio queues.
class spu_cd_port : public cdrom_spu_port {
public:
    explicit spu_cd_port(spu& device) : device(device) {}

    std::uint32_t queue_room(cd_audio_stream q) override
    {
        const cd_audio_queue& queue = of(q);
        return queue.capacity - queue.fill;
    }
    bool queue_started(cd_audio_stream q) override
    {
        return (q == cd_audio_stream::xa ? device.xa_started : device.cdda_started) != 0;
    }
    std::uint8_t* queue_push(cd_audio_stream q, std::uint32_t lba) override
    {
        return cd_audio_queue_push(&of(q), lba);
    }
    void queue_discard_from(cd_audio_stream q, std::uint32_t lba) override
    {
        cd_audio_queue_discard_from(&of(q), lba);
    }
    void queue_reset(cd_audio_stream q) override
    {
        // The queue's reset sees just the queue; the position is kept by the device and has to be
        // cleared beside it.
        cd_audio_queue_reset(&of(q));
        (q == cd_audio_stream::xa ? device.xa_position : device.cdda_position) = 0;
    }
    bool play_xa(std::uint32_t lba, const std::uint8_t* subheader) override
    {
        // The :: selects the global function, since a plain play_xa would find this method.
        return ::play_xa(&device, lba, subheader);
    }

private:
    cd_audio_queue& of(cd_audio_stream q) { return q == cd_audio_stream::xa ? device.xa_queue : device.cdda_queue; }
    spu& device;
};

} // namespace

// The cache is built from the sound RAM pointer, so sound_ram has to be declared before cache in
// the class: members are constructed in declaration order, whatever the order of this list.
spu::spu()
    : xa_started(0), cdda_started(0), xa_position(0), cdda_position(0),
      sound_ram(new std::uint8_t[sound_ram_size]()), load_ram(new std::uint8_t[sound_ram_size]), cache(sound_ram.get()),
      dry_ring(new std::int16_t[ring_bytes / 2]()), reverb_ring(new std::int16_t[ring_bytes / 2]()),
      pass_mix(new std::int32_t[4 * pass_frames]()), pass_capture(new std::int16_t[4 * pass_frames]()),
      pass_noise(new std::int16_t[pass_frames]()), port(std::make_unique<spu_cd_port>(*this))
{
    regs[spu_statusl >> 1] = 0x480;
    for (spu_voice& v : voices) {
        v.phase = envelope_off;
        v.segment_position = -1;
        // spu_never marks a countdown that is not running; irq_schedule passes over such voices.
        v.end_count = v.irq_count = v.envelope_count = spu_never;
    }
    noise_register = spu_noise_step(12345);
    spu_fill_rate_table(rate_table);
    open_output();
}

spu::~spu()
{
    // A queued event still targets this device, so it has to leave its queue before the node
    // returns to the pool.
    if (irq_event) {
        if (irq_event->owner)
            event_queue_remove(irq_event, *irq_event->owner);
        event_pool_free(irq_event);
    }
    // The voices hold counted references; release ignores index 0, so voices without a run need no
    // check.
    for (spu_voice& v : voices) {
        cache.release(v.run);
        cache.release(v.repeat_run);
    }
    delete stream;
    close_cd_audio();
    cd_audio_queue_reset(&xa_queue);
    cd_audio_queue_reset(&cdda_queue);
}

void spu::open_output()
{
    std::uint32_t frequency = std::uint32_t(spu_output_rate());
    // The latency setting in milliseconds becomes bytes of 16-bit stereo: 100 at 44100 Hz is
    // 4410000 / 1000 * 4 = 17640. Dividing before multiplying by 4 keeps it a whole number of
    // frames.
    std::uint32_t latency = ((frequency * std::uint32_t(spu_settings.latency)) & 0x3FFFFFFF) / 1000 * 4;
    // Without a factory the stream stays null, and spu_frame_output takes its silent path.
    stream = spu_stream_factory ? spu_stream_factory(16, 2, int(frequency), latency, 0x40000) : nullptr;
    if (stream)
        stream->play(1.0f, 0.0f);
    open_cd_audio();
}

void spu::spu_reopen_output()
{
    delete stream;
    stream = nullptr;
    close_cd_audio();
    open_output();
    // The output rate may have changed. What the ring holds was rendered for the old one, and a
    // voice's step is derived from the rate, so the ring is emptied and the voices are marked for
    // recomputing.
    ring_read = ring_write = ring_fill = 0;
    update |= all_voices;
}

// ---- bus ----

std::uint16_t spu::status() const
{
    // The low six control bits are mirrored and the rest is derived. With ctrl = 0x8030 the mirror
    // is 0x30, bit 5 adds 0x80 and transfer mode 3 adds 0x200, giving 0x2B0 before the interrupt
    // and capture bits.
    std::uint16_t ctrl = reg(spu_ctrl);
    std::uint16_t mode = (ctrl >> 4) & 3;
    std::uint16_t s = ctrl & 0x3F;
    if (irq_flag)
        s |= 0x40;
    if (ctrl & 0x20)
        s |= 0x80;
    if (mode == 2)
        s |= 0x100;
    if (mode == 3)
        s |= 0x200;
    // Transfers complete at once: never busy.
    if (capture_offset >= 0x200)
        s |= 0x800;
    return s;
}

std::uint16_t spu::read16(std::uint32_t address)
{
    std::uint32_t r = address & 0x1FE;
    // The status is built at each read because irq_flag and capture_offset change without a
    // register write.
    return r == spu_stat ? status() : regs[r >> 1];
}

std::uint8_t spu::read8(std::uint32_t address)
{
    return std::uint8_t(read16(address) >> ((address & 1) * 8));
}

std::uint32_t spu::read32(std::uint32_t address)
{
    return read16(address) | std::uint32_t(read16(address + 2)) << 16;
}

void spu::write8(std::uint32_t address, std::uint8_t value)
{
    std::uint32_t r = address & 0x1FF;
    std::uint16_t& word = regs[r >> 1];
    // Replaces one half of the word: 0xAB written to the odd address of 0x1234 gives 0xAB34.
    word = std::uint16_t((r & 1) ? (word & 0x00FF) | value << 8 : (word & 0xFF00) | value);
    if (r > 0x1C0)
        update |= update_reverb;
    apply_writes();
}

void spu::write32(std::uint32_t address, std::uint32_t value)
{
    std::uint32_t r = address & 0x1FC;
    regs[r >> 1] = std::uint16_t(value);
    regs[(r >> 1) + 1] = std::uint16_t(value >> 16);
    if (r > 0x1C0)
        update |= update_reverb;
    apply_writes();
}

void spu::write16(std::uint32_t address, std::uint16_t value)
{
    std::uint32_t r = address & 0x1FE;
    // Sound due up to this cycle is rendered with the old register values; storing first would let
    // the write reach back in time.
    spu_catch_up();
    if (r == spu_transaddr) {
        regs[r >> 1] = value;
        // The register counts units of 8 bytes: 0x1000 is byte 0x8000, and the largest value,
        // 0xFFFF, gives 0x7FFF8, still inside sound RAM.
        transfer_address = std::uint32_t(value) * 8;
    } else if (r == spu_data) {
        update |= update_ram;
        // Runs are merely detached here. They are decoded again from update_voices below, when the
        // new bytes are in place.
        ram_written(transfer_address, transfer_address + 2);
        std::memcpy(&sound_ram[transfer_address], &value, 2);
        transfer_address = (transfer_address + 2) & (sound_ram_size - 1);
    } else {
        if (r == spu_ctrl) {
            // The changes of single bits are found against the old value, so the register is
            // stored after this block. Bit 15 going from 0 to 1 also presets the voices' first
            // envelope register.
            std::uint16_t old = reg(spu_ctrl);
            if ((value & ctrl_on) && !(old & ctrl_on))
                for (int v = 0; v < voice_count; ++v)
                    regs[(v * 16 + spu_adsl) >> 1] = 0x00FF;
            if ((value ^ old) & ctrl_irq_enable)
                update |= update_irq;
            // Writing the enable as 0 acknowledges the interrupt.
            if (!(value & ctrl_irq_enable))
                irq_flag = false;
        } else if (r == spu_irqaddr) {
            update |= update_irq;
        }
        regs[r >> 1] = value;
        if (r > 0x1C0)
            update |= update_reverb;
        if (r < 0x180) {
            int v = int(r >> 4);
            if ((r & 0xF) == 0xE) {
                // clock / 11025 is the length of four samples at 44100 Hz: 33868800 / 11025 = 3072
                // cycles. An early write is reported but still counts as written.
                double clock = link.clock ? link.clock() : default_clock;
                if (double(current_cycle() - voices[v].key_on_time) < clock / 11025.0)
                    std::printf("write repaddr before 4Ts\n");
                voices[v].repeat_written = 1;
            }
            update |= 1u << v;
        }
    }
    // The order matters: key-ons choose new runs, update_voices gives those runs their step and
    // counters, and irq_schedule reads the counters.
    apply_writes();
    voice_volume(r);
    update_voices();
    irq_schedule();
}

// ---- voices ----

void spu::apply_writes()
{
    std::uint32_t on = regs[spu_keyon >> 1] | std::uint32_t(regs[(spu_keyon >> 1) + 1]) << 16;
    std::uint32_t off = regs[spu_keyoff >> 1] | std::uint32_t(regs[(spu_keyoff >> 1) + 1]) << 16;
    on &= all_voices;
    off &= all_voices;
    if (!(on | off))
        return;
    update |= on | off;
    // Key-offs go first, so a voice with both bits set ends up keyed on. The phase test keeps a
    // voice that is already releasing from starting its release again.
    for (int v = 0; v < voice_count; ++v)
        if ((off >> v & 1) && voices[v].phase < envelope_release) {
            voices[v].phase = envelope_release;
            voices[v].envelope_count = 0;
        }
    for (int v = 0; v < voice_count; ++v)
        if (on >> v & 1)
            key_on(v);
    sounding |= on;
    // The key registers are triggers: left set, they would key the same voices again at the next
    // register write.
    regs[spu_keyon >> 1] = regs[(spu_keyon >> 1) + 1] = 0;
    regs[spu_keyoff >> 1] = regs[(spu_keyoff >> 1) + 1] = 0;
}

void spu::key_on(int v)
{
    KEL_LOG(log_spu, "spu: key on %d", v);
    spu_voice& voice = voices[v];
    cache.release(voice.repeat_run);
    voice.repeat_run = 0;
    voice.repeat_position = 0;
    // An attached run outlives this through the block map's reference, so restarting the same
    // sound finds its samples still decoded.
    cache.release(voice.run);
    // Register value 0x0203 is byte 0x1018, which is rounded down to the block at 0x1010.
    std::uint32_t offset = (std::uint32_t(reg(v * 16 + spu_addr)) * 8) & (sound_ram_size - 1) & ~15u;
    voice.run = cache.lookup(offset);
    const decoded_run& r = cache.run(voice.run);
    // The run found may begin before the requested block: for a run from 0x1000 and offset 0x1020,
    // the voice starts two blocks in, at sample 56.
    voice.position = (offset - r.start) / adpcm_block_bytes * adpcm_block_samples;
    voice.segment = 0;
    voice.key_on_time = current_cycle();
    voice.fraction = 0;
    voice.in_segment = 0;
    voice.segment_position = -1;
    voice.repeat_written = 0;
    voice.irq_hit = 0;
    regs[(v * 16 + spu_curvol) >> 1] = 1;
    voice.unused_gains[0] = voice.unused_gains[1] = 1.0f;
    if (((reg(v * 16 + spu_voll) | reg(v * 16 + spu_volr)) & 0x8000) && !sweep_reported) {
        sweep_reported = true;
        std::printf("sweep\n");
    }
    // Key-on clears the voice's ENDX bit.
    std::uint32_t endx = regs[spu_endx >> 1] | std::uint32_t(regs[(spu_endx >> 1) + 1]) << 16;
    endx &= ~(1u << v);
    regs[spu_endx >> 1] = std::uint16_t(endx);
    regs[(spu_endx >> 1) + 1] = std::uint16_t(endx >> 16);
    voice.level = 0;
    voice.phase = envelope_attack;
    spu_envelope(*this, voice);
}

void spu::voice_volume(std::uint32_t r)
{
    // Lets through a voice's registers at offsets 0 (left volume) and 2 (right volume).
    if (r >= 0x180 || (r & 0xF) > 2)
        return;
    int v = int(r >> 4);
    std::uint16_t value = reg(r);
    std::int32_t& volume = (r & 0xF) ? voices[v].right_volume : voices[v].left_volume;
    if (!(value & 0x8000)) {
        // Bit 14 is the sign of a fixed volume, and the two shifts extend it: 0x3FFF stays 16383
        // while 0x4000 becomes -16384.
        volume = std::int32_t(std::uint32_t(value) << 17) >> 17;
        return;
    }
    // Sweeps are not emulated: the volume stays.
    static const char* const modes[4] = {"linear inc", "linear dec", "exp inc", "exp dec"};
    std::printf("cur=%04x on=%d", unsigned(volume & 0xFFFF), int(sounding >> v & 1));
    std::printf("%s: phase=%d val=%02x\n", modes[(value >> 13) & 3], int(value >> 12 & 1), unsigned(value & 0x7F));
}

void spu::revalidate(spu_voice& voice)
{
    // A successful repair leaves the voice's run, position and segment usable as they are. Beyond
    // this line the run's shape has changed or another run owns some of its blocks, so the voice
    // needs a different run.
    if (!voice.run || cache.run(voice.run).valid || cache.repair(voice.run))
        return;
    std::uint32_t old = voice.run;
    // Copied by value because the lookups below can grow the pool and move its runs.
    std::uint32_t start = cache.run(old).start;
    std::uint32_t index = voice.position;
    std::uint32_t fresh = cache.lookup(start);
    // The replacement may end before the voice's position. The block being played is then looked
    // up itself: start 0x1000 and index 100 lead to block 3 at 0x1030, and if the run found begins
    // there the new index is 100 % 28 = 16.
    if (index >= cache.run(fresh).length()) {
        cache.release(fresh);
        std::uint32_t block = start + index / adpcm_block_samples * adpcm_block_bytes;
        fresh = cache.lookup(block);
        index = (block - cache.run(fresh).start) / adpcm_block_bytes * adpcm_block_samples +
                index % adpcm_block_samples;
    }
    // The old run's loop segments go with it.
    voice.in_segment = 0;
    voice.segment = 0;
    voice.segment_position = -1;
    cache.release(old);
    voice.run = fresh;
    voice.position = index;
    // A voice left without a sample to play gives the reference back and has no run, which makes
    // update_voices pass over it.
    if (index >= cache.run(fresh).length()) {
        cache.release(fresh);
        voice.run = 0;
    }
}

void spu::update_voices()
{
    if (update & (update_ram | update_irq)) {
        // A change in sound RAM or in the interrupt settings can concern any voice, so either flag
        // is widened to the whole set.
        update &= ~(update_ram | update_irq);
        update |= all_voices;
    }
    std::uint32_t bits = update & all_voices;
    if (!bits)
        return;
    float ratio = 44100.0f / float(spu_output_rate());
    for (int v = 0; v < voice_count; ++v) {
        if (!(bits >> v & 1))
            continue;
        spu_voice& voice = voices[v];
        revalidate(voice);
        if (voice.run) {
            // Pitches above 4x play as 4x.
            std::uint32_t pitch = std::min<std::uint32_t>(reg(v * 16 + spu_pitch), 0x4000);
            // The pitch is scaled to the output rate: at 48000 Hz, 0x1000 becomes 4096 * 0.91875,
            // cut to 3763.
            voice.step = std::uint32_t(float(pitch) * ratio);
            spu_voice_counters(*this, voice);
        }
    }
    update &= ~all_voices;
}

// ---- time and the interrupt ----

void spu::timing()
{
    double clock = link.clock ? link.clock() : default_clock;
    double cycles = link.cycles_per_frame ? link.cycles_per_frame() : default_cycles_per_frame;
    // The frame length is a divisor below, so zero or less falls back to the default.
    if (cycles <= 0)
        cycles = default_cycles_per_frame;
    // With the default clock and frame length and a 44100 Hz output this gives 60 frames a second,
    // 735 samples per frame and 1/768 sample per cycle.
    float frame_rate = float(clock / cycles);
    samples_per_frame = float(spu_output_rate()) / frame_rate;
    samples_per_cycle = float(double(samples_per_frame) / cycles);
}

void spu::spu_catch_up()
{
    profile_scope scope(profile.sound);
    timing();
    std::uint64_t now = current_cycle();
    std::uint64_t start = link.frame_start ? link.frame_start() : 0;
    std::uint64_t elapsed = now > start ? now - start : 0;
    // The target is counted from the start of the frame and not from the last call, so rounding
    // losses do not add up. At 1/768 sample per cycle, 282240 cycles ask for 367 samples.
    auto target = std::uint64_t(double(samples_per_cycle) * double(elapsed));
    // Pending changes are settled before rendering, so that no voice plays on from a detached run.
    update_voices();
    spu_render(target);
    irq_schedule();
}

void spu::on_event(event_node&)
{
    spu_catch_up_irq();
}

void spu::spu_catch_up_irq()
{
    // The event has fired, so its node must not be rescheduled. With the pointer cleared,
    // irq_schedule allocates a new one.
    irq_event = nullptr;
    spu_catch_up();
}

void spu::raise_irq()
{
    // The flag stays set until the program writes the enable bit as 0, so a second hit before that
    // raises nothing.
    if (!(reg(spu_ctrl) & ctrl_irq_enable) || irq_flag)
        return;
    irq_flag = true;
    if (link.raise_irq)
        link.raise_irq();
}

void spu::irq_schedule()
{
    // An event that is already queued is not withdrawn; when it fires it simply catches up.
    if (!(reg(spu_ctrl) & ctrl_irq_enable) || irq_flag)
        return;
    std::uint32_t smallest = spu_never;
    for (int v = 0; v < voice_count; ++v) {
        spu_voice& voice = voices[v];
        if (voice.irq_count == spu_never || !(sounding >> v & 1))
            continue;
        // The voice has reached the address. Its count is set to spu_never so that the next call
        // does not raise the same hit again.
        if (voice.irq_count == 0) {
            std::printf("eek! samplestoirq=0\n");
            raise_irq();
            voice.irq_count = spu_never;
            voice.irq_hit = 1;
            continue;
        }
        smallest = std::min(smallest, voice.irq_count);
    }
    // The capture writes reach an IRQ address in the first 4 KB of sound RAM
    // once every 512 samples.
    std::uint32_t a = std::uint32_t(reg(spu_irqaddr)) * 8;
    if (a < 0x1000) {
        // Distance in 16-bit samples from the capture position to the address, wrapping every
        // 0x400 bytes: address 0x200 with capture_offset 0x1F0 gives 0x10 >> 1 = 8. The added 1
        // counts the sample that does the write, so the result is at least 1.
        std::uint32_t k = (((a & 0x3FE) - capture_offset) & 0x3FF) >> 1;
        smallest = std::min(smallest, k + 1);
    }
    if (smallest == spu_never || samples_per_cycle <= 0)
        return;
    // Samples become cycles: 9 samples at 1/768 sample per cycle are due about 6912 cycles from
    // now.
    std::uint64_t due = current_cycle() + std::uint64_t(double(smallest) / double(samples_per_cycle));
    // One event serves the device and is moved whenever the prediction changes.
    if (irq_event) {
        reschedule_event(irq_event, due);
        return;
    }
    event_node* node = event_pool_alloc();
    node->owner = nullptr;
    node->target = this;
    node->kind = 0;
    std::memset(node->payload, 0, sizeof node->payload);
    node->due = due;
    irq_event = node;
    add_event(node);
}

void spu::ram_written(std::uint32_t low, std::uint32_t high)
{
    cache.written(low, high);
    std::uint32_t a = std::uint32_t(reg(spu_irqaddr)) * 8;
    // The range is half-open, so an address equal to high is not touched by this write.
    if (a >= low && a < high)
        raise_irq();
}

// ---- output ----

void spu::fill_region(std::uint8_t* region, std::uint32_t bytes)
{
    // The count runs through the frame, so the second region of a locked stream asks for samples
    // after those of the first.
    samples_requested += bytes / 4;
    spu_render(samples_requested);
    if (update & update_reverb)
        spu_update_reverb();
    bool voices_on = (reg(spu_ctrl) & 0x4000) != 0;
    std::uint8_t* out = region;
    std::uint32_t left = bytes;
    while (left) {
        if (ring_fill == 0) {
            // The ring ran dry although rendering was just asked for; the remainder of the region
            // becomes silence.
            std::memset(out, 0, left);
            break;
        }
        // A piece ends at the ring's end at the latest, and the next turn goes on from offset 0.
        // ring_read counts bytes, hence the halving where the 16-bit reverb ring is indexed.
        std::uint32_t k = std::min({left, ring_bytes - ring_read, ring_fill});
        // ctrl bit 14 clear mutes the voices.
        if (voices_on) {
            std::memcpy(out, reinterpret_cast<const std::uint8_t*>(dry_ring.get()) + ring_read, k);
            mix_reverb(reinterpret_cast<std::int16_t*>(out), reverb_ring.get() + ring_read / 2, k / 4);
        } else {
            // Muted sound is still taken from the ring below, so it does not play late when the
            // voices are switched on again.
            std::memset(out, 0, k);
        }
        ring_read = (ring_read + k) % ring_bytes;
        ring_fill -= k;
        out += k;
        left -= k;
    }
    // Mixed after the loop and over the whole region, so CD audio is heard even while the voices
    // are muted or the ring is empty.
    mix_cd_audio(reinterpret_cast<std::int16_t*>(region), bytes / 4);
}

void spu::spu_frame_output()
{
    profile_scope scope(profile.sound);
    samples_requested = 0;
    timing();
    if (stream) {
        float frame_rate = float(spu_output_rate()) / samples_per_frame;
        // With sync on, the stream is asked for at least one frame's bytes: 44100 * 4 / 60 = 2940.
        auto minimum = spu_settings.sync ? std::uint32_t(float(spu_output_rate()) * 4.0f / frame_rate) : 0u;
        void* region[2] = {};
        std::uint32_t region_bytes[2] = {};
        stream->lock(&region[0], &region_bytes[0], &region[1], &region_bytes[1], minimum);
        // The locked range can come in two pieces; one that is null or empty is passed over.
        for (int i = 0; i < 2; ++i)
            if (region[i] && region_bytes[i])
                fill_region(static_cast<std::uint8_t*>(region[i]), region_bytes[i]);
        stream->unlock();
    } else {
        // Without a stream the frame is rendered and let go, so that the
        // voices and their interrupts keep the emulated time.
        spu_render(std::uint64_t(samples_per_frame));
        ring_read = ring_write;
        ring_fill = 0;
        // The CD audio plays on too, so that the controller's queues drain.
        std::vector<std::int16_t> silent(2 * std::size_t(samples_per_frame));
        mix_cd_audio(silent.data(), std::uint32_t(samples_per_frame));
    }
    fill_left = ring_fill;
    fill_history[fill_history_index++ & 3] = ring_fill;
    // More than a frame left over on average means the stream stopped asking:
    // the buffered sound is dropped. The fill counts bytes of 4-byte frames.
    std::uint64_t sum = std::uint64_t(fill_history[0]) + fill_history[1] + fill_history[2] + fill_history[3];
    // The average of the last four fills is compared in samples: at 735 per frame, anything above
    // 2940 bytes empties the ring. The history is cleared too, or the old figures could empty it
    // again next frame.
    if (float(sum >> 2) / 4.0f > samples_per_frame) {
        ring_read = ring_write = ring_fill = 0;
        std::fill(std::begin(fill_history), std::end(fill_history), 0u);
    }
    // Rendering targets count from the frame's start, so the count of rendered samples starts over
    // with the new frame.
    samples_rendered = 0;
    spu_status();
}

// ---- DMA ----

std::uint32_t spu::spu_dma(std::uint32_t bcr, std::uint32_t madr, std::uint32_t chcr)
{
    std::uint32_t words;
    // Sync mode 0 takes the word count from the low half, where 0 stands for 0x10000. The other
    // modes multiply block count by block size: 0x00100010 is 16 * 16 = 256 words.
    if (((chcr >> 9) & 3) == 0)
        words = (bcr & 0xFFFF) ? (bcr & 0xFFFF) : 0x10000;
    else
        words = (bcr >> 16) * (bcr & 0xFFFF);
    std::uint32_t offset = transfer_address;
    // A transfer is cut at the end of sound RAM and does not wrap within one call.
    std::uint32_t length = std::min(words * 4, sound_ram_size - offset);
    if (!link.host_pointer || !length)
        return 0;
    std::uint32_t left = 0;
    // The address is tried before anything changes, so a refused transfer leaves rendering and
    // registers untouched.
    if (!link.host_pointer(madr, &left))
        return 0;
    spu_catch_up();
    bool to_spu = chcr & 1;
    if (link.check_dma_breakpoints)
        link.check_dma_breakpoints(madr & 0x7FFFFFF, (madr + length - 1) & 0x7FFFFFF, to_spu ? 5 : 6);
    if (to_spu) {
        update |= update_ram;
        // Called before the copy and for the full clipped length, even if the copy then stops
        // early. The decoding waits for update_voices after the loop.
        ram_written(offset, offset + length);
    } else {
        // Reading sound RAM across the interrupt address raises the interrupt as writing does.
        std::uint32_t a = std::uint32_t(reg(spu_irqaddr)) * 8;
        if (a >= offset && a < offset + length)
            raise_irq();
    }
    // The guest side goes through the buffer holding each piece, so that a
    // transfer near the end of RAM wraps with its mirrors or stops.
    std::uint32_t done = 0;
    while (done < length) {
        std::uint32_t room = 0;
        std::uint8_t* host = link.host_pointer(madr + done, &room);
        if (!host || !room)
            break;
        std::uint32_t k = std::min(room, length - done);
        if (to_spu)
            std::memcpy(&sound_ram[offset + done], host, k);
        else
            std::memcpy(host, &sound_ram[offset + done], k);
        done += k;
    }
    // Reading from the SPU changes main memory, so code held there has to be dropped; the range
    // covers just the bytes that were copied.
    if (!to_spu && link.invalidate_code_range)
        link.invalidate_code_range(madr, madr + done);
    // Moves on by the clipped length, whatever was copied. A transfer ending exactly at the top,
    // such as 0x7FF00 + 0x100, leaves the address at 0.
    transfer_address = (offset + length) & (sound_ram_size - 1);
    update_voices();
    irq_schedule();
    // This is the count asked for, even where the transfer was clipped; the early exits above
    // answer 0.
    return words;
}

/*
 * Renders the voices of the SPU into stereo 16-bit rings, in passes of at most pass_frames frames,
 * until samples_rendered reaches the target. In each pass the voices run in ascending order, since
 * a modulated voice reads the output its predecessor has just captured. A voice plays in chunks
 * that end at the nearest event: the end of its decoded source, the IRQ address, the end of an
 * envelope stretch or the end of the pass. Between events the step and gain slope stay fixed,
 * except that modulation changes the step per sample. Handling an event updates the voice's runs,
 * envelope and counters before the next chunk. The mixed pass then goes to the rings, and voices 1
 * and 3 also to sound RAM.
 */
#include "spu/spu.h"

#include <algorithm>
#include <cstring>

namespace {


// Octave of the exponential phases by the level's top three bits.
constexpr std::uint32_t octave[8] = {0, 4, 6, 8, 9, 10, 11, 12};

// Registers are addressed by byte offset, 16 bytes to a voice, so r is the offset inside the
// voice's own group. Writes elsewhere halve the same offset to index d.regs.
std::uint32_t voice_reg(const spu& d, int v, std::uint32_t r)
{
    return d.reg(std::uint32_t(v) * 16 + r);
}

// Joins two neighbouring halfwords, the low one at r, into a word in which bit v belongs to voice
// v.
std::uint32_t mask_of(const spu& d, std::uint32_t r)
{
    return d.reg(r) | std::uint32_t(d.reg(r + 2)) << 16;
}

bool irq_enabled(const spu& d)
{
    return (d.reg(spu_ctrl) & 0x40) != 0;
}

// Divides first, so a partial block counts for nothing; callers pass distances between block
// starts.
std::uint32_t samples_of(std::uint32_t bytes)
{
    return bytes / adpcm_block_bytes * adpcm_block_samples;
}

// Output samples until the position has moved k source samples on:
// ceil((k x 4096 - fraction) / step), capped below never.
std::uint32_t ticks_for(std::uint64_t k, std::uint32_t fraction, std::uint32_t step)
{
    std::uint64_t distance = k * 4096;
    // Being already there gives 0, and the test also keeps the unsigned subtraction below from
    // wrapping.
    if (distance <= fraction)
        return 0;
    // Step must not be zero. With k = 10, fraction 0 and step 0x1800 the distance is 40960, and
    // 40960 / 6144 = 6.67 rounds up to 7 ticks.
    std::uint64_t t = (distance - fraction - 1 + step) / step;
    // A very long but finite wait stays one below spu_never, which callers read as no event at
    // all.
    return std::uint32_t(std::min<std::uint64_t>(t, spu_never - 1));
}

// The envelope runs on the console's 44.1 kHz clock whatever the output rate.
std::int32_t rate(const spu& d, std::uint32_t i)
{
    // The indices formed by spu_envelope reach 144 at most, for example 8 + 12 + 4 x 31, so the
    // clamp only guards the table's end.
    std::uint64_t r = d.rate_table[std::min<std::uint32_t>(i, 159)];
    if (spu_output_rate() != 44100)
        r = r * 44100 / std::uint32_t(spu_output_rate());
    // Kept within a positive 32-bit value because callers negate it for falling phases.
    return std::int32_t(std::min<std::uint64_t>(r, 0x7FFFFFFF));
}

template <typename T>
T clamp16(T x)
{
    return std::clamp<T>(x, -32768, 32767);
}

} // namespace

// Four entries make an octave: the mantissa runs 4 to 7 and the shift grows by one every fourth
// entry. Entry 32 is 4, entry 35 is 7 and entry 36 is 8.
void spu_fill_rate_table(std::uint32_t table[160])
{
    for (int i = 0; i < 160; ++i) {
        std::uint64_t base = 4 + (i & 3);
        int shift = (i >> 2) - 8;
        // Negative shifts lose the low entries: those below 24 come out as 0, which spu_envelope
        // turns into a level that stands still. The shift is done in 64 bits because entry 159 is
        // 7 << 31; from entry 144 on the cap below applies.
        std::uint64_t r = shift >= 0 ? base << shift : base >> -shift;
        table[i] = std::uint32_t(std::min<std::uint64_t>(r, 0x3FFFFFFF));
    }
}

// Shifts a 15-bit register right and feeds bit 14 with 1 when the two lowest bits are equal. So 0
// becomes 0x4000 and then 0x6000, while 0x7FFF maps to itself. The input must stay within 15 bits,
// or old bits mix with the feedback.
std::uint32_t spu_noise_step(std::uint32_t reg)
{
    auto r = std::int32_t(reg);
    r = (r >> 1) | ((((~r >> 1) ^ r) & 1) << 14);
    return std::uint32_t(r);
}

// Plans the next straight stretch of the envelope: a signed step per output sample and the number
// of samples until the level reaches or passes the target. Exponential curves are built from
// several such stretches, so it is called again whenever envelope_count runs out. Phases already
// finished are skipped in the loop. It returns false once the voice has nothing more to sound.
bool spu_envelope(spu& d, spu_voice& voice)
{
    // The voice number comes from pointer arithmetic, so the reference must be to an element of
    // d.voices and not to a copy.
    const int v = int(&voice - d.voices);
    const std::uint32_t adsl = voice_reg(d, v, spu_adsl);
    const std::uint32_t srrr = voice_reg(d, v, spu_srrr);
    std::int64_t step = 0;
    std::uint32_t target = 0;
    for (;;) {
        const std::uint32_t level = voice.level;
        const std::uint32_t t = octave[(level >> 28) & 7];
        // The next multiple of 0x10000000 strictly below the level: 0x50000000 gives 0x40000000,
        // so a falling stretch has a length of at least one. Stopping there lets the next call
        // pick the rate for the lower octave. Level 0 would wrap, but the phases that use the
        // boundary leave before that.
        const std::uint32_t boundary = (level - 1) & 0xF0000000;
        auto rising = [&](std::uint32_t i, bool exponential) {
            // An exponential rise runs at the linear rate up to 0x60000000 and then 8 table
            // entries lower, which is two octaves or a quarter of the speed. Ending the first
            // stretch at 0x60000000 is what brings the change about.
            if (exponential && level < 0x60000000) {
                step = rate(d, i + 16);
                target = 0x60000000;
            } else {
                step = rate(d, exponential ? i + 8 : i + 16);
                target = 0x7FFFFFFF;
            }
        };
        bool moves_on = false;
        switch (voice.phase) {
        case envelope_attack:
            // Counts are rounded up, so a rise may end above full. The unsigned level has room for
            // that, and it is pulled back here before decay reads it.
            if (level >= 0x7FFFFFFF) {
                voice.level = 0x7FFFFFFF;
                moves_on = true;
                break;
            }
            // A larger register value means a slower attack. Value 0 gives index 127 + 16 = 143, a
            // step of 0x38000000 at 44.1 kHz, and a linear attack from level 0 takes 3 samples to
            // pass 0x7FFFFFFF.
            rising(127 - (adsl >> 8 & 0x7F), (adsl & 0x8000) != 0);
            break;
        case envelope_decay: {
            // Sustain level N holds (N + 1) sixteenths of full.
            const std::uint32_t s = ((adsl & 0xF) + 1) << 27;
            // A fall that overshoots zero wraps to a large unsigned value, so a level above
            // 0x7FFFFFFF here means below zero and ends the phase too.
            if (level <= s || level > 0x7FFFFFFF) {
                moves_on = true;
                break;
            }
            step = -rate(d, 8 + t + 4 * (31 - (adsl >> 4 & 0xF)));
            // Whichever comes first on the way down. From 0x7FFFFFFF with a sustain level of
            // 0x40000000 the first stretch ends at 0x70000000, where the rate is chosen anew.
            target = boundary < s ? s : boundary;
            break;
        }
        case envelope_sustain: {
            if (level >= 0x7FFFFFFF || level == 0) {
                moves_on = true;
                break;
            }
            const std::uint32_t i = 127 - (srrr >> 6 & 0x7F);
            if (srrr & 0x4000) {
                if (srrr & 0x8000) {
                    // In the top octave t is 12 and the index equals the linear one, i + 17. Lower
                    // octaves have a smaller t, so the fall slows as the level drops.
                    step = -rate(d, 5 + t + i);
                    target = boundary;
                } else {
                    step = -rate(d, i + 17);
                    target = 0;
                }
            } else {
                rising(i, (srrr & 0x8000) != 0);
            }
            break;
        }
        case envelope_held:
            // The sign of the last step tells which limit was passed, so the level snaps to full
            // or to zero. Clearing the step makes this happen once, and the level then stays put
            // with no further envelope event.
            if (voice.envelope_step != 0)
                voice.level = voice.envelope_step > 0 ? 0x7FFFFFFF : 0;
            voice.envelope_step = 0;
            voice.envelope_count = spu_never;
            return voice.level != 0;
        case envelope_release: {
            if (level == 0 || level > 0x7FFFFFFF) {
                moves_on = true;
                break;
            }
            const std::uint32_t r = srrr & 0x1F;
            // The 5-bit rate moves by whole octaves, four entries at a time. Bit 5 selects the
            // exponential form, which must stop at each boundary to change its rate; the linear
            // form goes to zero in one stretch.
            if (srrr & 0x20) {
                step = -rate(d, 8 + t + 4 * (31 - r));
                target = boundary;
            } else {
                step = -rate(d, 20 + 4 * (31 - r));
                target = 0;
            }
            break;
        }
        default:
            voice.phase = envelope_off;
            voice.level = 0;
            voice.envelope_step = 0;
            voice.envelope_count = spu_never;
            return false;
        }
        if (moves_on) {
            // Release ends in off; the held phase keeps the last step's sign.
            voice.phase = voice.phase == envelope_release ? envelope_off : voice.phase + 1;
            continue;
        }
        break;
    }
    voice.envelope_step = std::int32_t(step);
    // The target lies strictly ahead of the level in the direction of the step, so neither
    // difference wraps and the rounded-up count is at least 1. A step of 0 has no end and gets
    // spu_never.
    if (step > 0)
        voice.envelope_count = std::uint32_t((std::uint64_t(target - voice.level) - 1 + std::uint64_t(step)) /
                                             std::uint64_t(step));
    else if (step < 0)
        voice.envelope_count = std::uint32_t((std::uint64_t(voice.level - target) - 1 + std::uint64_t(-step)) /
                                             std::uint64_t(-step));
    else
        voice.envelope_count = spu_never;
    return true;
}

// Distance in source samples, not output samples, from the voice's position to the first sample of
// the block holding the IRQ address. It looks in the rest of the current run, then past its end
// into the repeat run. An answer of 0 means the voice stands on that sample now.
std::uint32_t spu_samples_to_irq(spu& d, spu_voice& voice)
{
    if (!irq_enabled(d) || !voice.run)
        return spu_never;
    // The register counts units of 8 bytes; rounding down to a block start makes an address inside
    // a block fire at the block's first sample.
    const std::uint32_t a = (std::uint32_t(d.reg(spu_irqaddr)) * 8) & ~(adpcm_block_bytes - 1);
    const decoded_run& r = d.cache.run(voice.run);
    if (a >= r.start && a < r.end) {
        std::uint32_t p = samples_of(a - r.start);
        // Standing exactly on the sample counts only while irq_hit is clear. Otherwise an
        // interrupt just raised would be found again before the voice has moved.
        if (p > voice.position || (p == voice.position && !voice.irq_hit))
            return p - voice.position;
    }
    if (voice.repeat_run) {
        const decoded_run& rr = d.cache.run(voice.repeat_run);
        if (a >= rr.start && a < rr.end) {
            std::uint32_t p = samples_of(a - rr.start);
            // Adds what is left of this run to the way from the repeat position. With length 280,
            // position 252, repeat position 56 and p = 84 the answer is 28 + 28 = 56.
            if (p >= voice.repeat_position && voice.position <= r.length())
                return (r.length() - voice.position) + (p - voice.repeat_position);
        }
    }
    return spu_never;
}

// Turns the distances to the end of the source and to the IRQ sample into output samples at the
// present step. The counts hold only while the step and the source stay the same, so mix_voice
// calls this again after each chunk played at a fixed step.
void spu_voice_counters(spu& d, spu_voice& voice)
{
    if (voice.step == 0 || !voice.run) {
        voice.end_count = voice.irq_count = spu_never;
        return;
    }
    const decoded_run& r = d.cache.run(voice.run);
    std::uint64_t k = voice.position < r.length() ? r.length() - voice.position : 0;
    // Inside a loop segment the chunk must also end where the segment does, since the samples
    // after it come from the run. Thus end_count can reach 0 without the run being over.
    if (voice.in_segment && voice.segment) {
        const loop_segment& s = d.cache.segment(voice.segment);
        std::uint32_t left = std::uint32_t(voice.segment_position) < s.count ? s.count - voice.segment_position : 0;
        k = std::min<std::uint64_t>(k, left);
    }
    voice.end_count = ticks_for(k, voice.fraction, voice.step);
    std::uint32_t irq = spu_samples_to_irq(d, voice);
    voice.irq_count = irq == spu_never ? spu_never : ticks_for(irq, voice.fraction, voice.step);
}

// The rendering of one pass: the loops over a voice's chunks and samples.
struct spu_renderer {
    spu& d;
    std::uint32_t n;          // frames of the pass
    std::int32_t* dry;        // stereo sums
    // A voice goes into either dry or send, not both; spu_render adds the two for the audible
    // output.
    std::int32_t* send;
    const std::int16_t* noise;
    std::uint32_t fm_mask, noise_mask, reverb_mask;
    // 44100 divided by the output rate; scales a pitch value to a step per output sample.
    float ratio;

    // Where a voice reads its samples for the next chunk: base[index] is the
    // sample at the position, `after` the one that follows base[length - 1].
    struct source {
        const std::int16_t* base;
        std::uint32_t index;
        std::uint32_t length;
        std::int32_t after;
    };

    // Chooses between the loop segment, which replaces the first samples after a jump, and the run
    // itself. The answer holds pointers into the cache, so it is fetched anew for each chunk.
    source source_of(const spu_voice& voice) const
    {
        const decoded_run& r = d.cache.run(voice.run);
        if (voice.in_segment && voice.segment) {
            const loop_segment& s = d.cache.segment(voice.segment);
            // Position and segment_position advance together, so their difference is where the
            // segment began in the run. Adding the count gives the run's sample that follows the
            // segment, needed to interpolate across the seam.
            std::uint32_t next = voice.position - std::uint32_t(voice.segment_position) + s.count;
            return {s.samples, std::uint32_t(voice.segment_position), s.count,
                    next < r.length() ? r.samples[next] : 0};
        }
        std::int32_t after = 0;
        // A segment made for this run's end address supplies the sample heard after the jump.
        // Without one, interpolation at the end runs towards 0.
        if (voice.segment && d.cache.segment(voice.segment).key_end == r.end &&
            d.cache.segment(voice.segment).count)
            after = d.cache.segment(voice.segment).samples[0];
        return {r.samples.data(), voice.position, r.length(), after};
    }

    // One output sample of a voice: the source at `position` (4.12, from
    // base), interpolated when asked, times the gains; with a capture the
    // capture gets the sample after the envelope and the output has the
    // volume applied.
    template <bool interpolate, bool capturing, bool edge>
    static void mix_sample(std::int32_t s, const std::int16_t* base, std::uint32_t length, std::int32_t after,
                           std::uint32_t position, std::int64_t lg, std::int64_t rg, std::int32_t lv, std::int32_t rv,
                           std::int32_t* out, std::int16_t* capture, std::uint32_t i)
    {
        if constexpr (interpolate) {
            const std::uint32_t index = position >> 12;
            std::int32_t b;
            if constexpr (edge)
                b = index + 1 < length ? base[index + 1] : after;
            else
                b = base[index + 1];
            // Linear blend by the 12-bit fraction: s = 100, b = 200 and fraction 0x800 give 150.
            // The widest difference, 65535 x 4095, still fits in 32 bits.
            s += ((b - s) * std::int32_t(position & 0xFFF)) >> 12;
        }
        // Volume 0x3FFF at full level gives a gain of 0x7FFD after the shift by 16, so the sample
        // passes almost unchanged. The gains are 64-bit because the envelope may overshoot its
        // limits within a chunk.
        auto l = std::int32_t((s * (lg >> 16)) >> 15);
        auto r = std::int32_t((s * (rg >> 16)) >> 15);
        if constexpr (capturing) {
            capture[i] = std::int16_t(l);
            l = (l * lv) >> 15;
            r = (r * rv) >> 15;
        }
        out[2 * i] += l;
        out[2 * i + 1] += r;
    }

    // `edge`: the chunk reaches the last sample of its source, so the sample
    // after it may be `after`.
    template <bool interpolate, bool noisy, bool capturing, bool edge>
    static void resample_loop(spu_voice& voice, std::uint32_t c, const source& src, const std::int16_t* noise_in,
                              std::int32_t* out, std::int16_t* capture, std::int64_t lg, std::int64_t rg,
                              std::int64_t li, std::int64_t ri)
    {
        // The position as one 4.12 count from the chunk's first sample: a
        // chunk of at most 0x4000 samples at the fastest step stays in 32 bits.
        const std::uint32_t step = voice.step;
        const std::int16_t* base = src.base + src.index;
        const std::uint32_t length = src.length - src.index;
        std::uint32_t position = voice.fraction;
        const std::int32_t lv = voice.left_volume, rv = voice.right_volume;
        for (std::uint32_t i = 0; i < c; ++i) {
            if constexpr (noisy)
                mix_sample<false, capturing, false>(noise_in[i], base, length, src.after, position, lg, rg, lv, rv,
                                                    out, capture, i);
            else
                mix_sample<interpolate, capturing, edge>(base[position >> 12], base, length, src.after, position, lg,
                                                         rg, lv, rv, out, capture, i);
            lg += li;
            rg += ri;
            if constexpr (!noisy)
                position += step;
        }
        // A noise voice reads nothing from its source but still moves through it, so its end, loop
        // and IRQ events arrive on time. Fraction 0x800 plus 3 steps of 0x1800 makes 0x5000: 5
        // samples on, fraction 0.
        std::uint64_t total = noisy ? std::uint64_t(voice.fraction) + std::uint64_t(c) * step : position;
        std::uint32_t moved = std::uint32_t(total >> 12);
        voice.fraction = std::uint32_t(total & 0xFFF);
        voice.position += moved;
        if (voice.in_segment)
            voice.segment_position += std::int32_t(moved);
    }

    // Plays c output samples of the voice from output frame `at`.
    void resample(spu_voice& voice, std::uint32_t c, std::uint32_t at, bool noisy, std::int32_t* out,
                  std::int16_t* capture)
    {
        source src = source_of(voice);
        std::int64_t lvol = capture ? 0x3FFF : voice.left_volume;
        std::int64_t rvol = capture ? 0x3FFF : voice.right_volume;
        std::int64_t level = std::int64_t(voice.level);
        // Gains start from the level at the chunk's beginning, then grow by li and ri per sample.
        // They are derived again from the exact level for the next chunk, so the rounding of the
        // slopes does not build up.
        std::int64_t lg = (lvol * level) >> 14, rg = (rvol * level) >> 14;
        std::int64_t li = (lvol * voice.envelope_step) >> 14, ri = (rvol * voice.envelope_step) >> 14;
        voice.level = std::uint32_t(std::int64_t(voice.level) + std::int64_t(c) * voice.envelope_step);
        std::int32_t* o = out + 2 * at;
        std::int16_t* cap = capture ? capture + at : nullptr;
        const std::int16_t* nz = noise + at;
        const bool interp = spu_settings.interpolate;
        // The last source sample the chunk reads.
        const bool edge = std::uint64_t(src.index) + ((voice.fraction + std::uint64_t(c - 1) * voice.step) >> 12) + 1 >=
                          src.length;
// Turns the run-time flags into template arguments, so the inner loop carries no test for them.
#define KEL_SPU_RESAMPLE(i, z, k, e) resample_loop<i, z, k, e>(voice, c, src, nz, o, cap, lg, rg, li, ri)
        if (noisy)
            capture ? KEL_SPU_RESAMPLE(false, true, true, false) : KEL_SPU_RESAMPLE(false, true, false, false);
        else if (interp && edge)
            capture ? KEL_SPU_RESAMPLE(true, false, true, true) : KEL_SPU_RESAMPLE(true, false, false, true);
        else if (interp)
            capture ? KEL_SPU_RESAMPLE(true, false, true, false) : KEL_SPU_RESAMPLE(true, false, false, false);
        else
            capture ? KEL_SPU_RESAMPLE(false, false, true, false) : KEL_SPU_RESAMPLE(false, false, false, false);
#undef KEL_SPU_RESAMPLE
    }

    // A pitch-modulated voice: the step changes every sample with the previous
    // voice's output, so the chunk ends where the position reaches the end of
    // its source or the sample `stop` (the IRQ address); answers the samples
    // played.
    template <bool interpolate, bool capturing, bool scaled, bool edge>
    static std::uint32_t fm_loop(spu_voice& voice, std::uint32_t c, const source& src, std::uint32_t stop,
                                 const std::int16_t* fm_in, std::int32_t* out, std::int16_t* capture,
                                 std::int64_t lg, std::int64_t rg, std::int64_t li, std::int64_t ri,
                                 std::int32_t pitch, float ratio)
    {
        const std::int16_t* base = src.base + src.index;
        const std::uint32_t length = src.length - src.index;
        // The stop sample in the same 4.12 count as position, relative to the chunk's first
        // sample.
        const std::uint32_t stop_at = (stop - src.index) << 12;
        std::uint32_t position = voice.fraction;
        std::uint32_t step = voice.step;
        const std::int32_t lv = voice.left_volume, rv = voice.right_volume;
        std::uint32_t i = 0;
        while (i < c) {
            // A modulator of 0 leaves the pitch alone, 0x4000 makes 0x1000 into 0x1800, and
            // -0x8000 stops the voice. The product fits in 32 signed bits at both ends of the
            // pitch range. The cap of 0x4000 is four source samples per output sample.
            auto p = std::min<std::uint32_t>(std::uint32_t((pitch * (std::int32_t(fm_in[i]) + 0x8000)) >> 15) & 0xFFFF,
                                              0x4000);
            if constexpr (scaled)
                step = std::uint32_t(float(p) * ratio);
            else
                step = p;
            mix_sample<interpolate, capturing, edge>(base[position >> 12], base, length, src.after, position, lg, rg,
                                                     lv, rv, out, capture, i);
            lg += li;
            rg += ri;
            ++i;
            position += step;
            // Tested after the sample is mixed, so at least one is played and position may lie
            // past the stop. The excess is kept in voice.position for the caller to carry over.
            if (edge && position >= stop_at)
                break;
        }
        std::uint32_t moved = position >> 12;
        voice.step = step;
        voice.fraction = position & 0xFFF;
        voice.position += moved;
        if (voice.in_segment)
            voice.segment_position += std::int32_t(moved);
        return i;
    }

    std::uint32_t resample_fm(spu_voice& voice, int v, std::uint32_t c, std::uint32_t at, std::uint32_t irq_k,
                              const std::int16_t* fm_in, std::int32_t* out, std::int16_t* capture)
    {
        source src = source_of(voice);
        std::uint32_t stop = src.length;
        // irq_k counts from the present position, so it is added to the index in whichever source
        // is in use. A stop beyond that source is cut to its end.
        if (irq_k != spu_never)
            stop = std::min<std::uint64_t>(stop, std::uint64_t(src.index) + irq_k);
        std::int64_t lvol = capture ? 0x3FFF : voice.left_volume;
        std::int64_t rvol = capture ? 0x3FFF : voice.right_volume;
        std::int64_t level = std::int64_t(voice.level);
        std::int64_t lg = (lvol * level) >> 14, rg = (rvol * level) >> 14;
        std::int64_t li = (lvol * voice.envelope_step) >> 14, ri = (rvol * voice.envelope_step) >> 14;
        auto pitch = std::int32_t(std::int16_t(voice_reg(d, v, spu_pitch)));
        std::int32_t* o = out + 2 * at;
        std::int16_t* cap = capture ? capture + at : nullptr;
        const std::int16_t* m = fm_in + at;
        std::uint32_t done;
        const bool scaled = ratio != 1.0f;
        // Far enough from the end and the IRQ sample at the fastest step (the
        // modulation at most doubles a positive pitch), the chunk needs no
        // test per sample.
        const std::uint32_t top = pitch >= 0 ? std::min<std::uint32_t>(2 * std::uint32_t(pitch), 0x4000) : 0x4000;
        const std::uint64_t fastest = std::uint64_t(float(top) * ratio) + 1;
        // With index and fraction 0, ratio 1, pitch 0x1000 and c = 128 the bound is 128 x 0x2001
        // >> 12 = 256 samples, plus one for the neighbour. A stop at 280 then needs no test in the
        // loop.
        const bool edge = std::uint64_t(src.index) + ((voice.fraction + std::uint64_t(c) * fastest) >> 12) + 1 >= stop;
#define KEL_SPU_FM(i, k, z, e) fm_loop<i, k, z, e>(voice, c, src, stop, m, o, cap, lg, rg, li, ri, pitch, ratio)
#define KEL_SPU_FM_EDGE(i, k, z) (edge ? KEL_SPU_FM(i, k, z, true) : KEL_SPU_FM(i, k, z, false))
        if (spu_settings.interpolate) {
            if (capture)
                done = scaled ? KEL_SPU_FM_EDGE(true, true, true) : KEL_SPU_FM_EDGE(true, true, false);
            else
                done = scaled ? KEL_SPU_FM_EDGE(true, false, true) : KEL_SPU_FM_EDGE(true, false, false);
        } else {
            if (capture)
                done = scaled ? KEL_SPU_FM_EDGE(false, true, true) : KEL_SPU_FM_EDGE(false, true, false);
            else
                done = scaled ? KEL_SPU_FM_EDGE(false, false, true) : KEL_SPU_FM_EDGE(false, false, false);
        }
#undef KEL_SPU_FM_EDGE
#undef KEL_SPU_FM
        // Uses the samples actually played, as the loop may have stopped before c.
        voice.level = std::uint32_t(std::int64_t(voice.level) + std::int64_t(done) * voice.envelope_step);
        return done;
    }

    // At the end of the current run: the repeat position, or none.
    void resolve_repeat(spu_voice& voice, int v)
    {
        // The voice holds one reference for run and another for repeat_run. Dropping the second
        // here leaves the current run held by the first.
        d.cache.release(voice.repeat_run);
        voice.repeat_run = 0;
        voice.segment = 0;
        const std::uint32_t current = voice.run;
        const decoded_run& r = d.cache.run(current);
        if (!r.ends_with_repeat)
            return;
        // Copied out so that nothing below reads r after the cache has been asked for another run.
        const std::uint32_t r_end = r.end, r_start = r.start;
        const std::int32_t history[2] = {r.end_history[0], r.end_history[1]};
        std::uint32_t jump = 0;
        // An address the program has written itself takes precedence over the loop start found in
        // the run.
        if (!voice.repeat_written && r.loop_start_sample >= 0) {
            // The loop-start block is the repeat address, and repaddr reads it.
            voice.repeat_run = current;
            d.cache.add_ref(current);
            voice.repeat_position = std::uint32_t(r.loop_start_sample);
            jump = r.loop_start;
            d.regs[(v * 16 + spu_repaddr) >> 1] = std::uint16_t(jump / 8);
        } else {
            std::uint32_t repaddr = voice_reg(d, v, spu_repaddr);
            // Rounds up to a block boundary: with 16-byte blocks, register 3 means byte 24 and
            // becomes 32, while register 2 stays at 16.
            std::uint32_t a = (repaddr * 8 + 8) & ~(adpcm_block_bytes - 1);
            // With no usable address repeat_run stays 0, which mix_voice takes as the end of the
            // voice.
            if (!repaddr || a >= sound_ram_size)
                return;
            jump = a;
            if (a >= r_start && a < r_end) {
                voice.repeat_run = current;
                d.cache.add_ref(current);
                voice.repeat_position = samples_of(a - r_start);
            } else {
                voice.repeat_run = d.cache.lookup(a);
                voice.repeat_position = samples_of(a - d.cache.run(voice.repeat_run).start);
            }
        }
        // Identified by the end address, the jump target and the decoder history at the run's end,
        // because ADPCM samples after a jump depend on the samples before it.
        voice.segment = d.cache.segment_for(voice.repeat_run, r_end, jump, history);
    }

    // Renders the voice's part of the pass; false when it falls silent.
    bool mix_voice(spu_voice& voice, int v, std::int32_t* out, const std::int16_t* fm_in, std::int16_t* capture)
    {
        if (!voice.run)
            return false;
        const bool fm = fm_in != nullptr;
        const bool noisy = (noise_mask >> v & 1) != 0;
        std::uint32_t at = 0;
        std::uint32_t left = n;
        bool silent = false;
        const std::uint32_t irq_address = (std::uint32_t(d.reg(spu_irqaddr)) * 8) & ~(adpcm_block_bytes - 1);
        // The counts may stem from another mode of the voice (its modulation
        // bit is the program's to change at any time).
        if (!fm || noisy)
            spu_voice_counters(d, voice);
        while (left > 0 && !silent) {
            bool irq = false;
            if (fm && !noisy) {
                // With a step that changes per sample the end cannot be counted ahead, so only the
                // pass and the envelope bound the chunk; resample_fm finds the end of the source
                // and the IRQ sample itself.
                std::uint32_t c = std::min(left, voice.envelope_count);
                std::uint32_t k = spu_samples_to_irq(d, voice);
                if (c > 0 && k != 0) {
                    std::uint32_t before = voice.position;
                    c = resample_fm(voice, v, c, at, k, fm_in, out, capture);
                    irq = k != spu_never && voice.position - before >= k;
                    if (voice.envelope_count != spu_never)
                        voice.envelope_count -= c;
                    voice.irq_hit = 0;
                    at += c;
                    left -= c;
                }
                irq = irq || k == 0;
                // Serves as a mere flag for the shared code below: 0 for at the end, spu_never for
                // not yet.
                voice.end_count = voice.position >= d.cache.run(voice.run).length() ? 0 : spu_never;
                voice.irq_count = spu_never;
            } else {
                std::uint32_t c;
                if (fm) {
                    // Noise voices bent by the previous voice go a sample at a time.
                    auto pitch = std::int32_t(std::int16_t(voice_reg(d, v, spu_pitch)));
                    std::uint32_t p = std::uint32_t((pitch * (std::int32_t(fm_in[at]) + 0x8000)) >> 15) & 0xFFFF;
                    voice.step = std::uint32_t(float(std::min<std::uint32_t>(p, 0x4000)) * ratio);
                    spu_voice_counters(d, voice);
                    c = std::min({std::uint32_t(1), voice.envelope_count, voice.end_count, voice.irq_count});
                } else {
                    c = std::min({left, voice.end_count, voice.irq_count, voice.envelope_count});
                }
                // A count of 0 means an event is due at this very position, so it is handled below
                // before anything is played.
                if (c > 0) {
                    resample(voice, c, at, noisy, out, capture);
                    voice.end_count -= c;
                    if (voice.irq_count != spu_never)
                        voice.irq_count -= c;
                    if (voice.envelope_count != spu_never)
                        voice.envelope_count -= c;
                    voice.irq_hit = 0;
                    at += c;
                    left -= c;
                }
                irq = voice.irq_count == 0;
            }
            decoded_run* r = &d.cache.run(voice.run);
            bool end = voice.end_count == 0;
            // The segment is used up and playback goes on in the run at voice.position, which kept
            // pace with it. The end must be judged again from the run, because end_count was cut
            // to the segment's length.
            if (voice.in_segment && std::uint32_t(voice.segment_position) >= d.cache.segment(voice.segment).count) {
                voice.in_segment = 0;
                voice.segment_position = -1;
                end = voice.position >= r->length();
            } else if (voice.in_segment) {
                end = false;
            }
            if (end) {
                // A step may carry the position past the end. The excess is added to the repeat
                // position so that a loop keeps its pitch.
                std::uint32_t overshoot = voice.position - r->length();
                if (r->ends_with_loop_end) {
                    std::uint32_t endx = mask_of(d, spu_endx) | 1u << v;
                    d.regs[spu_endx >> 1] = std::uint16_t(endx);
                    d.regs[(spu_endx >> 1) + 1] = std::uint16_t(endx >> 16);
                }
                resolve_repeat(voice, v);
                // Read after resolve_repeat, which may have just rewritten the repeat address
                // register.
                bool hits_repaddr = irq_enabled(d) && voice_reg(d, v, spu_repaddr) == d.reg(spu_irqaddr);
                if (voice.repeat_run) {
                    // If the voice loops within the same run, the reference held through
                    // repeat_run keeps it alive between this release and the add_ref.
                    d.cache.release(voice.run);
                    voice.run = voice.repeat_run;
                    d.cache.add_ref(voice.run);
                    voice.position = voice.repeat_position + overshoot;
                    voice.segment_position = std::int32_t(overshoot);
                    voice.in_segment = voice.segment && overshoot < d.cache.segment(voice.segment).count;
                    if (!voice.in_segment)
                        voice.segment_position = -1;
                    const decoded_run& rr = d.cache.run(voice.run);
                    // The jump with its overshoot may land on or beyond the IRQ sample without a
                    // chunk having stopped there, so the stretch from the repeat position to the
                    // new position is checked here.
                    if (irq_enabled(d) && irq_address >= rr.start && irq_address < rr.end) {
                        std::uint32_t p = samples_of(irq_address - rr.start);
                        if (p >= voice.repeat_position && p <= voice.position)
                            irq = true;
                    }
                    if (voice.position >= rr.length())
                        silent = true;
                } else {
                    silent = true;
                }
                irq = irq || hits_repaddr;
            }
            // irq_hit stops spu_samples_to_irq from answering 0 for this position again, without
            // which the loop would play nothing and raise the interrupt endlessly. Playing a chunk
            // clears it.
            if (irq) {
                d.raise_irq();
                voice.irq_count = spu_never;
                voice.irq_hit = 1;
            }
            if (voice.envelope_count == 0 && !silent)
                silent = !spu_envelope(d, voice);
            if (!silent && !(fm && !noisy))
                spu_voice_counters(d, voice);
        }
        d.regs[(v * 16 + spu_curvol) >> 1] = std::uint16_t(voice.level >> 16);
        return !silent;
    }

    void render_voices(std::int16_t* capture_ram_1, std::int16_t* capture_ram_3)
    {
        std::int16_t* captures[2] = {d.pass_capture.get(), d.pass_capture.get() + spu::pass_frames};
        for (int v = 0; v < spu::voice_count; ++v) {
            // The output of voice v is wanted as a modulator only if the next voice has its
            // modulation bit set.
            const bool feeds = v < spu::voice_count - 1 && (fm_mask >> (v + 1) & 1);
            const bool taps = v == 1 || v == 3;
            // Voice v writes buffer v & 1 and a modulated voice reads its
            // predecessor's, so that a chain of modulations carries through.
            std::int16_t* capture = nullptr;
            if (feeds || taps) {
                capture = captures[v & 1];
                // Cleared beforehand, so a silent voice, or the rest of a pass after a voice ends,
                // reads as 0 and leaves the next voice's pitch unmodulated.
                std::memset(capture, 0, n * 2);
            }
            spu_voice& voice = d.voices[v];
            if (d.sounding >> v & 1) {
                const std::int16_t* fm_in = (v > 0 && (fm_mask >> v & 1)) ? captures[(v - 1) & 1] : nullptr;
                std::int32_t* out = (reverb_mask >> v & 1) ? send : dry;
                // A voice that falls silent gives back both of its cache references, and the
                // handles are zeroed so that they are not released twice.
                if (!mix_voice(voice, v, out, fm_in, capture)) {
                    d.sounding &= ~(1u << v);
                    d.cache.release(voice.run);
                    d.cache.release(voice.repeat_run);
                    voice.run = voice.repeat_run = 0;
                    voice.segment = 0;
                    voice.in_segment = 0;
                    voice.end_count = voice.irq_count = spu_never;
                }
            }
            if (!(d.sounding >> v & 1))
                d.regs[(v * 16 + spu_curvol) >> 1] = 0;
            // Copied out at once, because later odd voices clear and reuse the same buffer.
            if (v == 1 && capture_ram_1)
                std::memcpy(capture_ram_1, capture, n * 2);
            if (v == 3 && capture_ram_3)
                std::memcpy(capture_ram_3, capture, n * 2);
        }
    }
};

void spu::spu_render(std::uint64_t target)
{
    while (samples_rendered < target) {
        auto n = std::uint32_t(std::min<std::uint64_t>(target - samples_rendered, pass_frames));
        // A full ring loses its oldest frames: the read position moves on just far enough for n
        // frames of 4 bytes. With 8 bytes free and n = 4, 8 bytes are dropped. A whole pass must
        // fit in the ring.
        if (ring_fill + 4 * n > ring_bytes) {
            std::uint32_t excess = ring_fill + 4 * n - ring_bytes;
            ring_read = (ring_read + excess) % ring_bytes;
            ring_fill = ring_bytes - 4 * n;
        }
        // Cut at the ring's physical end so the writes below need no wrapping; the outer loop
        // renders the rest in another pass.
        n = std::min(n, (ring_bytes - ring_write) / 4);
        std::int32_t* dry = pass_mix.get();
        std::int32_t* send = dry + 2 * pass_frames;
        std::memset(dry, 0, 8 * n);
        std::memset(send, 0, 8 * n);

        spu_renderer pass{*this, n, dry, send, pass_noise.get(), mask_of(*this, spu_fm), mask_of(*this, spu_noise),
                          mask_of(*this, spu_reverb), 44100.0f / float(spu_output_rate())};
        // The noise generator advances only while a sounding voice uses it; otherwise its timer
        // and register stand still.
        if (pass.noise_mask & sounding) {
            // The noise clock: a timer at 44.1 kHz (in 1/4096) steps the
            // shift register at most once per sample.
            const std::uint32_t ctrl = reg(spu_ctrl);
            const auto down = std::int32_t((4 + (ctrl >> 8 & 3)) * 4096 * 44100 / std::uint32_t(spu_output_rate()));
            const std::int32_t up = (0x20000 >> (ctrl >> 10 & 0xF)) * 4096;
            for (std::uint32_t i = 0; i < n; ++i) {
                // Stored before the clock runs, so a new noise value is heard from the next frame
                // on.
                pass_noise[i] = noise_sample;
                noise_timer -= down;
                if (noise_timer < 0) {
                    noise_register = spu_noise_step(noise_register);
                    // The shift lifts the 15-bit register to a full 16-bit sample, with bit 14 as
                    // its sign.
                    noise_sample = std::int16_t(noise_register << 1);
                    noise_timer += up;
                    // One reload may not be enough: at 44.1 kHz, in units of 4096, a timer of 0
                    // less 7 plus a reload of 4 is -3, and the second brings it to 1.
                    if (noise_timer < 0)
                        noise_timer += up;
                }
            }
        }

        // Voices 1 and 3 go on into their capture buffers in sound RAM.
        std::int16_t* tap1 = pass_capture.get() + 2 * pass_frames;
        // pass_capture thus holds four stretches of pass_frames samples: two working buffers for
        // modulation, then the copies of voices 1 and 3.
        std::int16_t* tap3 = tap1 + pass_frames;
        pass.render_voices(tap1, tap3);

        std::int16_t* out = dry_ring.get() + ring_write / 2;
        std::int16_t* out_send = reverb_ring.get() + ring_write / 2;
        // Voices with their reverb bit are heard dry as well as in the send.
        for (std::uint32_t i = 0; i < 2 * n; ++i) {
            out[i] = std::int16_t(clamp16(dry[i] + send[i]));
            out_send[i] = std::int16_t(clamp16(send[i]));
        }

        // The capture buffers of voice 1 and voice 3, a halfword each per
        // sample (the CD audio's two go with its mix).
        bool spoils = false;
        // The cache is told of the writes only when some block of the first 0x1000 bytes has an
        // entry in it, which spares the call in the usual pass.
        for (std::uint32_t b = 0; b < 0x1000 / adpcm_block_bytes && !spoils; ++b)
            spoils = cache.map_entry(b * adpcm_block_bytes) != 0;
        if (spoils) {
            cache.written(0, 0x1000);
            update |= update_ram;
        }
        std::uint32_t irq_at = std::uint32_t(reg(spu_irqaddr)) * 8;
        // Asks whether the write offset crosses the IRQ address in this pass, before the loop
        // below moves it. With capture_offset 0x3FC and irq_at 0x808 the distance is 0xC bytes, or
        // 6 halfwords, so it fires if n is above 6.
        if (irq_at < 0x1000 && ((((irq_at & 0x3FE) - capture_offset) & 0x3FF) >> 1) < n)
            raise_irq();
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t o = capture_offset;
            std::memcpy(&sound_ram[0x800 + o], &tap1[i], 2);
            std::memcpy(&sound_ram[0xC00 + o], &tap3[i], 2);
            // Both buffers are 0x400 bytes long and share one offset, which wraps to 0 after
            // 0x3FE.
            capture_offset = (o + 2) & 0x3FF;
        }

        ring_write = (ring_write + 4 * n) % ring_bytes;
        ring_fill += 4 * n;
        samples_rendered += n;
    }
}

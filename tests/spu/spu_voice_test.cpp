#include "spu_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Blocks of one value from `offset`; the last has `last_flags`.
void put_samples(spu_rig& b, std::uint32_t offset, int count, std::uint8_t last_flags, std::uint8_t nibble = 4,
                 std::uint8_t first_flags = 0)
{
    std::vector<adpcm_block> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(flat_block(0, 0, i == count - 1 ? last_flags : i == 0 ? first_flags : 0, nibble));
    if (count == 1)
        blocks[0].bytes[1] |= first_flags;
    b.upload(offset, blocks[0].bytes, std::uint32_t(count) * 16);
}

struct voice_setup {
    std::uint16_t pitch = 0x1000;
    std::uint16_t adsl = 0x000F;
    std::uint16_t srrr = 0x0000;
    std::uint16_t volume = 0x3FFF;
};

void start(spu_rig& b, int v, std::uint32_t offset, const voice_setup& s = {})
{
    b.voice(v, 0x4, s.pitch);
    b.voice(v, 0x6, std::uint16_t(offset / 8));
    b.voice(v, 0x8, s.adsl);
    b.voice(v, 0xA, s.srrr);
    b.voice(v, 0x0, s.volume);
    b.voice(v, 0x2, s.volume);
    b.w(v < 16 ? 0x188 : 0x18A, std::uint16_t(1u << (v & 15)));
}

void render(spu_rig& b, std::uint64_t samples)
{
    b.advance(samples);
    b.device->spu_catch_up();
}

// The console's envelope generator on its 15-bit level, one 44.1 kHz tick at
// a time: a rate's shift and step, periods above shift 11, the slower rise
// above 0x6000 and the level-scaled fall of exponential phases.
struct console_envelope {
    int level = 0;
    int counter = 0;
    void tick(int rate, bool decreasing, bool exponential)
    {
        int shift = rate >> 2;
        int step = decreasing ? -8 + (rate & 3) : 7 - (rate & 3);
        step *= 1 << std::max(0, 11 - shift);
        int period = 1 << std::max(0, shift - 11);
        if (exponential && !decreasing && level > 0x6000)
            period *= 4;
        if (exponential && decreasing)
            step = step * level >> 15;
        if (++counter >= period) {
            counter = 0;
            level = std::clamp(level + step, 0, 0x7FFF);
        }
    }
};

} // namespace

TEST(spu_voices, rate_table)
{
    std::uint32_t t[160];
    spu_fill_rate_table(t);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(t[i], 0u) << i;
    EXPECT_EQ(t[24], 1u);
    EXPECT_EQ(t[143], 0x38000000u);
    for (int i = 144; i < 160; ++i)
        EXPECT_EQ(t[i], 0x3FFFFFFFu) << i;
}

// Each phase reaches its level at the sample the console's generator does
// (linear phases and exponential ones of shift 11 and above; rates within
// 0.1 % plus a sample or two).
TEST(spu_voices, envelope_phases_keep_the_console_time)
{
    enum kind { attack, decay, sustain_up, sustain_down, release };
    struct envelope_case {
        kind phase;
        int rate;         // the console's 7-bit rate (decay and release: shift x 4)
        bool exponential;
        int from, to;     // 15-bit levels
    };
    const envelope_case cases[] = {
        {attack, 0x00, false, 0, 0x7FFF},      {attack, 0x20, false, 0, 0x7FFF},
        {attack, 0x35, false, 0, 0x7FFF},      {attack, 0x38, false, 0, 0x7FFF},
        {attack, 0x2C, true, 0, 0x7FFF},       {decay, 0x2C, true, 0x7FFF, 0x4000},
        {decay, 0x3C, true, 0x7FFF, 0x1000},   {sustain_up, 0x30, false, 0x4000, 0x7FFF},
        {sustain_down, 0x31, false, 0x4000, 0}, {release, 0x24, false, 0x7FFF, 0},
        {release, 0x30, true, 0x7FFF, 0x0800},
    };
    for (const envelope_case& c : cases) {
        console_envelope console;
        console.level = c.from;
        bool down = c.phase == decay || c.phase == sustain_down || c.phase == release;
        int expected = 0;
        while (down ? console.level > c.to : console.level < c.to) {
            console.tick(c.rate, down, c.exponential);
            ++expected;
        }

        spu_rig b;
        put_samples(b, 0x2000, 1, adpcm_loop_end | adpcm_repeat, 4, adpcm_loop_start);
        b.w(0x1AA, 0xC000);
        voice_setup s;
        s.pitch = 0; // never ends: the envelope runs alone
        std::uint16_t sustain_level = std::uint16_t(c.phase == decay ? (c.to >> 11) - 1 : 15);
        s.adsl = std::uint16_t((c.phase == attack ? c.rate : 0) << 8 | (c.phase == attack && c.exponential ? 0x8000 : 0) |
                               (c.phase == decay ? c.rate / 4 : 0) << 4 | sustain_level);
        s.srrr = std::uint16_t((c.phase == sustain_up || c.phase == sustain_down ? c.rate : 0x7F) << 6 |
                               (c.phase == sustain_down ? 0x4000 : 0) | (c.phase == release ? c.rate / 4 : 0) |
                               (c.phase == release && c.exponential ? 0x20 : 0));
        start(b, 0, 0x2000, s);
        spu_voice& v = b.device->voices[0];
        if (c.phase != attack) {
            // Start the phase at its level.
            v.level = std::uint32_t(c.from) << 16 | (c.from == 0x7FFF ? 0xFFFF : 0);
            v.phase = c.phase == decay ? envelope_decay : c.phase == release ? envelope_release : envelope_sustain;
            spu_envelope(*b.device, v);
        }
        int got = 0;
        for (; got < 2 * expected + 100; ++got) {
            int level = int(v.level >> 16);
            if (down ? level <= c.to : level >= c.to)
                break;
            render(b, 1);
        }
        int tolerance = 2 + expected / 1000;
        EXPECT_NEAR(got, expected, tolerance) << "phase " << c.phase << " rate " << std::hex << c.rate;
    }
}

// Sustain level N holds (N + 1) / 16 of full: N = 0 keeps the voice in its
// sustain phase; a linear attack at rate 0x7F never rises; a key-off during the
// attack releases from the level reached at the next sample.
TEST(spu_voices, sustain_levels_key_off_and_silent_rates)
{
    struct sustain_case {
        std::uint16_t level_bits;
        std::uint32_t holds; // 15-bit
    };
    for (sustain_case c : {sustain_case{0, 0x0800}, sustain_case{7, 0x4000}, sustain_case{15, 0x7FFF}}) {
        spu_rig b;
        put_samples(b, 0x2000, 1, adpcm_loop_end | adpcm_repeat, 4, adpcm_loop_start);
        b.w(0x1AA, 0xC000);
        voice_setup s;
        s.pitch = 0;
        s.adsl = std::uint16_t(0x0000 | 0 << 4 | c.level_bits); // fastest decay
        s.srrr = 0x7F << 6;                                     // sustain never moves
        start(b, 0, 0x2000, s);
        render(b, 2000);
        const spu_voice& v = b.device->voices[0];
        // At full level the sustain phase holds at once.
        EXPECT_EQ(v.phase, c.level_bits == 15 ? envelope_held : envelope_sustain) << c.level_bits;
        EXPECT_NEAR(double(v.level >> 16), double(c.holds), 0x7FFF / 1000.0 + 1) << c.level_bits;
        EXPECT_TRUE(b.device->sounding & 1);
    }

    spu_rig b;
    put_samples(b, 0x2000, 1, adpcm_loop_end | adpcm_repeat, 4, adpcm_loop_start);
    b.w(0x1AA, 0xC000);
    voice_setup s;
    s.pitch = 0;
    s.adsl = 0x7F00 | 0x000F;
    start(b, 0, 0x2000, s);
    render(b, 5000);
    EXPECT_EQ(b.device->voices[0].level, 0u) << "attack rate 0x7F never rises";

    s.adsl = 0x3000 | 0x000F;
    s.srrr = 0x000A; // linear release, shift 10
    start(b, 1, 0x2000, s);
    render(b, 300);
    std::uint32_t reached = b.device->voices[1].level;
    ASSERT_GT(reached, 0u);
    ASSERT_LT(reached, 0x7FFFFFFFu);
    b.w(0x18C, 1 << 1);
    EXPECT_EQ(b.device->voices[1].phase, envelope_release);
    render(b, 1);
    EXPECT_LT(b.device->voices[1].level, reached) << "the release starts from the level reached";
    EXPECT_GT(b.device->voices[1].level, reached / 2);
    render(b, 1000);
    EXPECT_EQ(b.device->voices[1].phase, envelope_off);
    EXPECT_FALSE(b.device->sounding & 2) << "the release ends the voice";
    EXPECT_EQ(b.r(0x1C), 0) << "curvol";
}

// Pitch steps through the decoded samples in 4.12: the highest pitch moves
// four samples per output sample, pitch 0 stays; interpolation blends the two
// samples around the position.
TEST(spu_voices, pitch_and_interpolation)
{
    struct pitch_case {
        std::uint16_t pitch;
        std::uint32_t after_100;
    };
    for (pitch_case c : {pitch_case{0x1000, 100}, pitch_case{0x0800, 50}, pitch_case{0x4000, 400},
                         pitch_case{0x7000, 400}, pitch_case{0x0123, 0x123 * 100 / 4096}, pitch_case{0, 0}}) {
        spu_rig b;
        put_samples(b, 0x2000, 40, adpcm_loop_end | adpcm_repeat);
        b.w(0x1AA, 0xC000);
        voice_setup s;
        s.pitch = c.pitch;
        start(b, 0, 0x2000, s);
        render(b, 100);
        EXPECT_EQ(b.device->voices[0].position, c.after_100) << std::hex << c.pitch;
        EXPECT_TRUE(b.device->sounding & 1);
    }

    // Samples alternating 0 and 28672 block by block, played at half speed
    // across a block boundary: linear interpolation gives the midpoint.
    for (bool interpolate : {false, true}) {
        spu_settings.interpolate = interpolate;
        spu_rig b(true);
        spu_settings.interpolate = interpolate;
        std::vector<adpcm_block> blocks = {flat_block(0, 0, 0, 0), flat_block(0, 0, 0, 7),
                                           flat_block(0, 0, adpcm_loop_end, 0)};
        b.upload(0x2000, blocks[0].bytes, 48);
        b.w(0x1AA, 0xC000);
        voice_setup s;
        s.pitch = 0x0800;
        s.volume = 0x4000 - 1;
        start(b, 0, 0x2000, s);
        b.device->spu_frame_output();
        const std::vector<std::int16_t>& out = b.stream->written;
        // Output sample 55 sits halfway between source samples 27 (0) and 28.
        int at_55 = out[2 * 55], at_56 = out[2 * 56];
        if (interpolate)
            EXPECT_NEAR(at_55, at_56 / 2, 2);
        else
            EXPECT_EQ(at_55, 0);
        EXPECT_GT(at_56, 20000);
    }
}

// The noise clock steps the shift register at most once per 44.1 kHz sample,
// as often per second as the console's timer does.
TEST(spu_voices, noise_clock_settings)
{
    struct noise_case {
        std::uint16_t clock; // ctrl bits 8-13
        int per_second;
    };
    const noise_case cases[] = {{0x00, 1}, {0x20, 345}, {0x30, 5513}, {0x3C, 44100}, {0x3F, 44100}, {0x2B, 2412}};
    for (const noise_case& c : cases) {
        spu_rig b;
        put_samples(b, 0x2000, 1, adpcm_loop_end | adpcm_repeat, 4, adpcm_loop_start);
        b.w(0x194, 1);
        b.w(0x1AA, std::uint16_t(0xC000 | c.clock << 8));
        voice_setup s;
        s.pitch = 0;
        start(b, 0, 0x2000, s);
        std::uint32_t reg = b.device->noise_register;
        int steps = 0;
        for (int i = 0; i < 44100; ++i) {
            render(b, 1);
            std::uint32_t now = b.device->noise_register;
            if (now != reg)
                ++steps;
            while (reg != now && steps < 1000000) {
                reg = spu_noise_step(reg);
                if (reg != now)
                    ADD_FAILURE() << "two steps in one sample";
            }
        }
        EXPECT_NEAR(steps, c.per_second, 1 + c.per_second / 200) << std::hex << c.clock;
    }
}

// Pitch modulation bends a voice's pitch by the previous voice's output; in a
// chain each voice hears its own predecessor. Voice 0's modulation bit does
// nothing.
TEST(spu_voices, pitch_modulation_chains)
{
    spu_rig b;
    put_samples(b, 0x2000, 100, adpcm_loop_end | adpcm_repeat, 4, adpcm_loop_start);
    b.w(0x1AA, 0xC000);
    b.w(0x190, 0x7); // voices 0, 1 and 2
    for (int v = 0; v < 4; ++v)
        start(b, v, 0x2000);
    render(b, 1000);
    EXPECT_EQ(b.device->voices[0].position, 1000u) << "voice 0 is not modulated";
    EXPECT_EQ(b.device->voices[3].position, 1000u);
    // 16384 after the envelope bends the pitch by (16382 + 0x8000) / 0x8000.
    for (int v = 1; v <= 2; ++v)
        EXPECT_NEAR(double(b.device->voices[v].position), 1000.0 * (16382 + 32768) / 32768.0, 4.0) << v;
}

// Loops: the loop-start block is the repeat address (repaddr reads it), a
// program-set repaddr goes to its block whatever its flags, a sample without
// repeat ends the voice and clears its sounding state, not its reverb bit.
TEST(spu_voices, loops_and_ends)
{
    spu_rig b;
    // 4 blocks: loop start on block 1, loop end with repeat on block 3.
    std::vector<adpcm_block> blocks = {flat_block(0, 0, 0, 1), flat_block(0, 0, adpcm_loop_start, 2),
                                       flat_block(0, 0, 0, 3), flat_block(0, 0, adpcm_loop_end | adpcm_repeat, 4)};
    b.upload(0x2000, blocks[0].bytes, 64);
    b.upload(0x3000, blocks[0].bytes, 16);
    b.w(0x1AA, 0xC000);
    start(b, 0, 0x2000);
    render(b, 112 + 10);
    const spu_voice& v = b.device->voices[0];
    EXPECT_EQ(b.r(0x0E), 0x2010 / 8) << "repaddr reads the loop start";
    EXPECT_EQ(v.position, 28u + 10);
    render(b, 84);
    EXPECT_EQ(v.position, 28u + 10) << "loops again";

    // repaddr 0x0101 by the program: the jump goes to 0x810's block; one with
    // no flags at all still plays on.
    b.upload(0x800, blocks[0].bytes, 16);
    b.upload(0x810, blocks[2].bytes, 16);
    start(b, 1, 0x2000);
    render(b, 4);
    b.voice(1, 0xE, 0x0101);
    render(b, 108 + 5);
    const spu_voice& w = b.device->voices[1];
    EXPECT_TRUE(b.device->sounding & 2);
    EXPECT_EQ(b.device->cache.run(w.run).start, 0x810u);

    // A sample without repeat: the voice falls silent, ENDX set, reverb kept.
    b.upload(0x3000, flat_block(0, 0, adpcm_loop_end, 4).bytes, 16);
    b.w(0x198, 1 << 2);
    start(b, 2, 0x3000);
    render(b, 40);
    EXPECT_FALSE(b.device->sounding & 4);
    EXPECT_EQ(b.r(0x2C), 0) << "curvol";
    EXPECT_TRUE(b.r(0x19C) & 4);
    EXPECT_EQ(b.r(0x198), 1 << 2) << "the reverb bit is the program's";
}

// With the interrupt enabled and irqaddr equal to repaddr, line 9 is raised
// when the voice reaches the end of its run, with or without a repeat.
TEST(spu_voices, irq_at_the_repeat_address)
{
    for (std::uint8_t flags : {std::uint8_t(adpcm_loop_end | adpcm_repeat), std::uint8_t(adpcm_loop_end)}) {
        spu_rig b;
        put_samples(b, 0x2000, 2, flags);
        put_samples(b, 0x5000, 2, adpcm_loop_end);
        b.w(0x1AA, 0xC000);
        start(b, 0, 0x2000);
        b.voice(0, 0xE, 0x5000 / 8);
        b.w(0x1A4, 0x5000 / 8);
        b.w(0x1AA, 0xC040);
        render(b, 55);
        EXPECT_EQ(b.irqs, 0);
        render(b, 2);
        EXPECT_EQ(b.irqs, 1) << int(flags);
    }
}

// ctrl bit 14 clear mutes the voices; reverb voices are heard dry too.
TEST(spu_voices, mute_and_reverb_voices_in_the_output)
{
    for (std::uint16_t ctrl : {std::uint16_t(0xC000), std::uint16_t(0x8000)}) {
        spu_rig b(true);
        put_samples(b, 0x2000, 100, adpcm_loop_end | adpcm_repeat, 4, adpcm_loop_start);
        b.w(0x1AA, ctrl);
        b.w(0x198, 1);
        start(b, 0, 0x2000);
        b.device->spu_frame_output();
        int loud = b.stream->written[2 * 500];
        if (ctrl & 0x4000)
            EXPECT_NEAR(loud, 16382, 2);
        else
            EXPECT_EQ(loud, 0);
        EXPECT_NEAR(b.device->reverb_ring[2 * 500], 16382, 2) << "the reverb send";
    }
}

// Random programs of the SPU: register writes of every width, sound RAM
// filled with random blocks through the port and DMA, voices keyed on and off
// with modulation, noise and loops, rendered in random steps. Nothing may read
// or write outside the SPU's buffers (the sanitizer build checks) and the
// voices' positions stay inside their runs.
TEST(spu_voices, random_programs_stay_in_bounds)
{
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        spu_settings.interpolate = seed & 1;
        spu_settings.frequency = seed == 4 ? 22050 : seed == 5 ? 48000 : 44100;
        spu_rig b(seed & 2);
        std::mt19937 random(seed);
        for (std::size_t i = 0; i < b.guest.size(); ++i)
            b.guest[i] = std::uint8_t(random());
        b.w(0x1AA, 0xC040);
        for (int op = 0; op < 1500; ++op) {
            std::uint32_t r = random();
            switch (r % 10) {
            case 0: case 1: case 2: {
                std::uint32_t offset = (random() % 0x200) & ~1u;
                std::uint16_t value = std::uint16_t(random());
                if (offset < 0x180 && (offset & 0xF) == 0x4)
                    value &= 0x7FFF;
                b.w(offset, value);
                break;
            }
            case 3:
                b.w(0x188 + 2 * (random() & 1), std::uint16_t(random()));
                break;
            case 4:
                b.w(0x18C + 2 * (random() & 1), std::uint16_t(random()));
                break;
            case 5:
                b.w(0x1A6, std::uint16_t(random()));
                for (int k = 0; k < 64; ++k)
                    b.w(0x1A8, std::uint16_t(random()));
                break;
            case 6:
                b.w(0x1A6, std::uint16_t(random()));
                b.device->spu_dma(random(), 0x80000000 | (random() & 0x1FFFFC), random() & 0x01000601);
                break;
            case 7:
                b.device->write8(0x1F801C00 + (random() % 0x200), std::uint8_t(random()));
                b.device->write32(0x1F801C00 + (random() % 0x200 & ~3u), random());
                break;
            case 8:
                b.frame_start = time_base;
                b.advance(random() % 800);
                b.device->spu_frame_output();
                break;
            default:
                b.advance(random() % 100);
                b.device->spu_catch_up();
                break;
            }
            if (r % 97 == 0)
                b.w(0x1AA, std::uint16_t(0xC000 | (random() & 0x3F7F)));
            for (const spu_voice& v : b.device->voices) {
                std::uint32_t room = v.run ? b.device->cache.run(v.run).length() + 4 * 0x4000u : 0;
                ASSERT_LE(v.run ? v.position : 0, room) << seed << " " << op;
            }
        }
        spu_settings = spu_sound_settings{};
    }
}

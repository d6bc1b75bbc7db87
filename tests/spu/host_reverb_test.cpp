// The host reverb: recognising the console library's presets from the reverb
// registers, and the effect's impulse response.

#include "spu/host_reverb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the two halves of the host reverb: register sets are matched against the preset table to
// choose a parameter set, and the effect is run with such a set on a single impulse. The expected
// samples are worked out from the parameters in the same 15-bit fixed-point steps, truncation
// included, so most comparisons are exact. The response tests share impulse_response, which makes
// a new reverb for each call, so no echo carries over from one run to the next.
struct reverb_deleter {
    void operator()(host_reverb* r) const { host_reverb_free(r); }
};
using reverb_ptr = std::unique_ptr<host_reverb, reverb_deleter>;

TEST(host_reverb, each_preset_is_recognised_from_its_registers)
{
    const char* names[] = {"Reverb off", "Room", "Studio Small", "Studio Medium", "Studio Large",
                           "Hall", "Space Echo", "Echo", "Delay", "Half Echo"};
    int count = 0;
    for (const reverb_preset* p = reverb_presets; p->name; ++p, ++count) {
        // Stops the test before names is read past its ten entries.
        ASSERT_LT(count, 10);
        EXPECT_STREQ(p->name, names[count]);
        const reverb_preset* found = find_reverb_preset(p->registers);
        EXPECT_EQ(found, p) << p->name;
        // One register off the preset matches none.
        std::uint16_t changed[reverb_registers];
        std::copy(p->registers, p->registers + reverb_registers, changed);
        // The changed register moves on with the preset, so the ten rounds try ten different
        // registers and a match on only some of them would show.
        changed[count % reverb_registers] ^= 0x0100;
        EXPECT_EQ(find_reverb_preset(changed), nullptr) << p->name;
    }
    EXPECT_EQ(count, 10);
}

TEST(host_reverb, recognition_reports_and_an_unknown_set_keeps_the_effect)
{
    reverb_choice choice;
    EXPECT_EQ(choice.parameters, reverb_presets[0].parameters);
    struct step {
        int preset; // -1: an unknown register set
        const char* printed;
        const char* parameters_of;
    };
    // The steps share one choice, so their order matters. The second unknown set comes after Room
    // and must keep Room's parameters although the preset becomes null; Echo prints its message
    // but still switches the parameters.
    const step steps[] = {
        {-1, "spu: unknown reverb\n", "Reverb off"},
        {1, "", "Room"},
        {-1, "spu: unknown reverb\n", "Room"},
        {7, "spu: no reverb config for Echo\n", "Echo"},
        {0, "", "Reverb off"},
    };
    for (const step& s : steps) {
        std::uint16_t registers[reverb_registers] = {};
        if (s.preset >= 0)
            std::copy(reverb_presets[s.preset].registers, reverb_presets[s.preset].registers + 32, registers);
        else
            registers[3] = 0x1234;
        testing::internal::CaptureStdout();
        recognise_reverb(registers, &choice);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.printed);
        EXPECT_EQ(choice.preset, s.preset >= 0 ? &reverb_presets[s.preset] : nullptr);
        const reverb_preset* owner = nullptr;
        // The parameters are compared by address, which shows that choice refers to the table's
        // own set.
        for (const reverb_preset* p = reverb_presets; p->name; ++p)
            if (p->parameters == choice.parameters)
                owner = p;
        ASSERT_NE(owner, nullptr);
        EXPECT_STREQ(owner->name, s.parameters_of);
    }
}

TEST(host_reverb, room_delays_at_44100_hz)
{
    reverb_ptr r(host_reverb_init(65536, 44100));
    const float* p = reverb_presets[1].parameters;
    const std::uint32_t expected[8] = {912, 1380, 1768, 2276, 956, 1328, 1880, 2144};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(host_reverb_delay(*r, p[2 + k]), expected[k]) << k;
}

// An impulse of 16384 on both channels of the send, run over 3000 frames in
// pieces of one video frame (735 frames at 44.1 kHz and 60 Hz).
std::vector<std::int16_t> impulse_response(const float* parameters, std::int16_t rvol, std::uint32_t start)
{
    reverb_ptr r(host_reverb_init(65536, 44100));
    // Sets where the effect's running index begins; the response must not depend on it. From 65530
    // the index passes the 65536 given to host_reverb_init after six frames.
    r->index = start;
    constexpr std::uint32_t frames = 3000;
    std::vector<std::int16_t> send(2 * frames, 0), out(2 * frames, 0);
    send[0] = send[1] = 16384;
    // Four pieces of 735 frames make 2940, so the last piece is 60 frames. The delays span several
    // pieces, so the reverb's state has to survive between calls.
    for (std::uint32_t at = 0; at < frames; at += 735) {
        std::uint32_t n = std::min<std::uint32_t>(735, frames - at);
        host_reverb_run(r.get(), &send[2 * at], &out[2 * at], parameters, rvol, rvol, n);
    }
    return out;
}

TEST(host_reverb, room_impulse_answers_at_each_comb_delay)
{
    const float* room = reverb_presets[1].parameters;
    // The input filter's first output: 16384 x b >> 15 with b = 0.7832 x 32767.
    const std::int32_t b = std::int32_t(room[1] * 32767);
    const std::int32_t first = (16384 * b) >> 15;
    // Each of a side's four combs gives a quarter of the filtered impulse, then the volume is
    // applied. With b = 25663, first is 12831, a quarter is 3207 and tap is 3206.
    const std::int32_t tap = ((first >> 2) * 0x7FFF) >> 15;
    for (std::uint32_t start : {0u, 3u, 65530u}) {
        SCOPED_TRACE(start);
        std::vector<std::int16_t> out = impulse_response(room, 0x7FFF, start);
        EXPECT_EQ(out[0], 16384); // the send itself, dry
        EXPECT_EQ(out[1], 16384);
        for (std::uint32_t n = 1; n < 912; ++n)
            ASSERT_EQ(out[2 * n], 0) << n;
        for (std::uint32_t d : {912u, 1380u, 1768u, 2276u})
            EXPECT_EQ(out[2 * d], tap) << d;
        for (std::uint32_t d : {956u, 1328u, 1880u, 2144u})
            EXPECT_EQ(out[2 * d + 1], tap) << d;
        // The comb's feedback: the first comb answers again after twice its
        // delay, g = 0.8 of its first answer.
        const std::int32_t g = std::int32_t(room[10] * 32767);
        // 1824 is twice 912. The expected value leaves out the volume step, and the tolerance of 2
        // covers that and the rounding: with g = 26213 it is 2566, which the volume would lower to
        // 2565.
        EXPECT_NEAR(out[2 * 1824], (((first * g) >> 15) >> 2), 2);
    }
}

TEST(host_reverb, without_reverb_volume_or_configuration_the_send_is_heard_dry)
{
    for (int preset : {1, 6, 7, 0}) {
        SCOPED_TRACE(reverb_presets[preset].name);
        std::vector<std::int16_t> out = impulse_response(reverb_presets[preset].parameters, 0, 0);
        EXPECT_EQ(out[0], 16384);
        // Index 2 is the left sample of the second frame; from there on both channels must be
        // silent.
        for (std::size_t i = 2; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0) << i;
    }
}

TEST(host_reverb, space_echo_adds_its_echo_stage)
{
    const float* echo = reverb_presets[6].parameters;
    std::vector<std::int16_t> with_echo = impulse_response(echo, 0x7FFF, 0);
    float no_echo_parameters[reverb_parameters];
    std::copy(echo, echo + reverb_parameters, no_echo_parameters);
    // A zero here switches the echo stage off and leaves the other parameters alone, so any
    // difference between the two responses comes from that stage.
    no_echo_parameters[11] = 0;
    std::vector<std::int16_t> without = impulse_response(no_echo_parameters, 0x7FFF, 0);
    // The echo delay is 4816 samples, past this response: until then the
    // echo stage answers the filter's output at once, negated and scaled by h.
    EXPECT_NE(with_echo, without);
    EXPECT_EQ(without[0], 16384);
    const std::int32_t f0 = (16384 * std::int32_t(echo[1] * 32767)) >> 15;
    // The minus sign is applied before the shift, which rounds a negative product down, so moving
    // it outside could change the result by one.
    const std::int32_t wet = ((-f0 * std::int32_t(echo[12] * 32767)) >> 15) * 0x7FFF >> 15;
    EXPECT_EQ(with_echo[0], 16384 + wet);
}

} // namespace

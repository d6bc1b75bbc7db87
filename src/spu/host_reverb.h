#pragma once

#include <cstdint>
#include <vector>

// The SPU does not run the console's reverb program over sound RAM. It
// recognises which of the console library's presets the program loaded into
// the 32 reverb registers (0x1C0-0x1FE) and renders an effect tuned for it on
// the host: a second-order input filter, four comb filters per channel and an
// optional echo, over the reverb send.

inline constexpr int reverb_registers = 32;
inline constexpr int reverb_parameters = 13;

// p0 input filter feedback, p1 input gain (the effect runs only when p1 > 0),
// p2-p5 left and p6-p9 right comb delays in ms, p10 comb feedback, p11 echo
// delay in ms (0: none), p12 echo gain.
struct reverb_preset {
    const char* name;
    std::uint16_t registers[reverb_registers];
    float parameters[reverb_parameters];
};

// The ten presets, ended by an entry without a name.
extern const reverb_preset reverb_presets[11];

// The first preset whose 32 values all equal the registers, or null.
const reverb_preset* find_reverb_preset(const std::uint16_t registers[reverb_registers]);

// The recognised preset (null: unknown) and the parameters the effect runs
// with, which an unknown register set leaves as they were.
struct reverb_choice {
    const reverb_preset* preset = nullptr;
    const float* parameters = reverb_presets[0].parameters;
};
// Recognises the registers, reporting a preset without host configuration or
// an unknown set on the console.
void recognise_reverb(const std::uint16_t registers[reverb_registers], reverb_choice* choice);

// The effect's state: delay lines of one power-of-two length, cleared when
// made, kept across frames and changes of preset.
struct host_reverb {
    std::uint32_t length = 0;
    std::uint32_t mask = 0;
    int rate = 44100;
    std::vector<std::int16_t> comb[2][4];
    std::vector<std::int16_t> filter[2];
    std::vector<std::int16_t> echo[2];
    std::vector<std::int16_t> echo_out[2];
    std::int16_t last_input[2][2] = {}; // per channel: one and two frames earlier
    std::uint32_t index = 0;
};

host_reverb* host_reverb_init(std::uint32_t length, int rate);
void host_reverb_free(host_reverb* reverb);

// A delay in samples at the reverb's rate: whole multiples of 4.
std::uint32_t host_reverb_delay(const host_reverb& reverb, float milliseconds);

// What the run adds to the output: the send and its effect, or only the
// effect (for an output that holds the send already).
enum host_reverb_mode { host_reverb_with_send, host_reverb_wet_only };

// Adds the reverb send (stereo frames) and its effect, scaled by the reverb
// output volumes, into out, saturating.
void host_reverb_run(host_reverb* reverb, const std::int16_t* send, std::int16_t* out, const float* parameters,
                     std::int16_t rvoll, std::int16_t rvolr, std::uint32_t frames,
                     host_reverb_mode mode = host_reverb_with_send);

// Textures of the bilinear spans decoded once into rows of 32-bit texels and
// kept across primitives while the local memory pages they come from and
// their CLUT stay unchanged, so that a texel is one plain load.
#pragma once

#include "ps2/gs/gs_span.h"

#include <vector>

struct gs_texture_cache {
    struct entry {
        // What the texels are decoded from.
        uint32_t base, width, psm, reach_u, reach_v;
        uint32_t palette[256]; // PSMT8 only
        // The bytes of local memory the texels come from, and the count of
        // memory writes when they were last seen unchanged.
        uint32_t first_byte, bytes;
        uint64_t checked;
        // Pixels drawn from the texture, unchanged and not decoded.
        uint64_t pixels;
        uint64_t last_use;
        std::vector<uint32_t> texels; // empty until decoded
    };
    std::vector<entry> entries;
    uint64_t uses = 0;
};

// The entry for the texture of spans set up by `f` (a PSMT8 or PSMCT32
// texture apart from the frame and Z buffer), its texels decoded when the
// pixels drawn from it since it last changed (counted in `pixels` by the
// caller) reach a quarter of them: a texture rewritten more often than that
// costs no more than reading it from local memory.
gs_texture_cache::entry& gs_texture_entry(ps2gs& gs, const gs_span_setup& f);

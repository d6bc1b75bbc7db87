// The texture cache of the bilinear spans.
#include "ps2/gs/gs_texture_cache.h"

#include <algorithm>
#include <cstring>

namespace {

// Once this many textures are held, a new one takes over the entry used longest ago.
constexpr size_t most_entries = 16;
// Decoded texels kept at most: 16 MB.
constexpr size_t most_texels = size_t(4) << 20;

// PSMT8 entries are matched by the colours of the palette, not by where they were loaded from.
// Reloading the same colours still finds the entry, while the same indices under other colours get
// one of their own.
bool same_texture(const gs_texture_cache::entry& e, const gs_span_setup& f, uint32_t psm)
{
    const gs_texture_sampler::level_buffer& b = f.sampler->levels[0];
    return e.base == b.base && e.width == b.width && e.psm == psm && e.reach_u == f.reach_u &&
           e.reach_v == f.reach_v &&
           (psm != gs_psm::psmt8 || std::memcmp(e.palette, f.palette, sizeof e.palette) == 0);
}

// Whether no page the texels come from was written since they were last
// seen unchanged.
bool unchanged(const ps2gs& gs, const gs_texture_cache::entry& e)
{
    // No write to local memory at all since the last check, so the pages need no look.
    if (e.checked == gs.memory_writes)
        return true;
    // Pages are 8 KB, and a part of one counts whole: 10000 bytes make two. The modulo below
    // carries a texture past the end of memory round to page 0.
    const uint32_t first = e.first_byte >> 13, pages = (e.bytes + 8191) >> 13;
    for (uint32_t k = 0; k < pages; k++)
        if (gs.page_written[(first + k) % gs_page_count] > e.checked)
            return false;
    return true;
}

template <gs_span_texture tex>
void decode(const ps2gs& gs, const gs_span_setup& f, uint32_t* out)
{
    const gs_texture_sampler::level_buffer& b = f.sampler->levels[0];
    // Each row has one extra texel, a copy of its first, so that reading u + 1 at the last column
    // gives column 0 without wrapping. No such extra row exists for v.
    const uint32_t stride = f.reach_u + 1;
    for (uint32_t v = 0; v < f.reach_v; v++) {
        const gs_texel::layout_row row(*b.layout, v, b.base, b.width);
        uint32_t* const texels = out + v * stride;
        for (uint32_t u = 0; u < f.reach_u; u++)
            texels[u] = gs_span_texel<tex>(gs, f.sampler->csa, row.at(u));
        texels[f.reach_u] = texels[0];
    }
}

// The texels the other entries hold room for.
size_t texels_held(const gs_texture_cache& cache, const gs_texture_cache::entry& but)
{
    // Counts capacity, not size, because a cleared vector still holds its memory.
    size_t n = 0;
    for (const gs_texture_cache::entry& e : cache.entries)
        if (&e != &but)
            n += e.texels.capacity();
    return n;
}

} // namespace

// The reference points into a vector that a later call may grow or whose entries it may reuse, so
// it should not be kept across calls. `texels` may come back empty, and the caller then has to
// read local memory.
gs_texture_cache::entry& gs_texture_entry(ps2gs& gs, const gs_span_setup& f)
{
    if (!gs.texture_cache)
        gs.texture_cache = std::make_unique<gs_texture_cache>();
    gs_texture_cache& cache = *gs.texture_cache;
    const uint32_t psm = f.sampler->psm;
    auto found = std::find_if(cache.entries.begin(), cache.entries.end(),
                              [&](const gs_texture_cache::entry& e) { return same_texture(e, f, psm); });
    if (found == cache.entries.end()) {
        if (cache.entries.size() < most_entries)
            found = cache.entries.emplace(cache.entries.end());
        else
            found = std::min_element(cache.entries.begin(), cache.entries.end(),
                                     [](const auto& a, const auto& b) { return a.last_use < b.last_use; });
        const gs_texture_sampler::level_buffer& b = f.sampler->levels[0];
        gs_texture_cache::entry& e = *found;
        e.base = b.base, e.width = b.width, e.psm = psm, e.reach_u = f.reach_u, e.reach_v = f.reach_v;
        if (psm == gs_psm::psmt8)
            std::memcpy(e.palette, f.palette, sizeof e.palette);
        e.first_byte = b.base * 256;
        // The extent is asked for the last texel, so both reaches must be at least 1. The limit
        // keeps `unchanged` from visiting a page twice.
        e.bytes = std::min(gs_buffer_extent(*b.layout, b.width, f.reach_u - 1, f.reach_v - 1), gs_local_memory_size);
        e.checked = gs.memory_writes;
        e.pixels = 0;
        e.texels.clear();
        // A reused entry gives its memory back, as clearing alone would leave it counted by
        // `texels_held`.
        e.texels.shrink_to_fit();
    }
    gs_texture_cache::entry& e = *found;
    e.last_use = ++cache.uses;
    // Has to come before `checked` is renewed below, or a write since the last use would go
    // unnoticed. Clearing keeps the allocation for a later decode of the same texture.
    if (!unchanged(gs, e)) {
        e.pixels = 0;
        e.texels.clear();
    }
    e.checked = gs.memory_writes;
    const size_t texels = size_t(f.reach_u + 1) * f.reach_v;
    // For a 256 x 256 reach this is 257 x 256 = 65792 texels, decoded once 16448 pixels have been
    // drawn.
    if (e.texels.empty() && e.pixels * 4 >= texels) {
        // Room for the texels, from the textures used longest ago: while the
        // sum is over, another entry holds some, as one texture's texels
        // (1025 x 1024 at the most) fit.
        while (texels_held(cache, e) + texels > most_texels) {
            auto oldest = cache.entries.end();
            for (auto i = cache.entries.begin(); i != cache.entries.end(); ++i)
                if (i->texels.capacity() > 0 && &*i != &e &&
                    (oldest == cache.entries.end() || i->last_use < oldest->last_use))
                    oldest = i;
            oldest->texels.clear();
            oldest->texels.shrink_to_fit();
            oldest->pixels = 0;
        }
        e.texels.resize(texels);
        if (psm == gs_psm::psmt8)
            decode<gs_span_texture::psmt8>(gs, f, e.texels.data());
        else
            decode<gs_span_texture::psmct32>(gs, f, e.texels.data());
    }
    return e;
}

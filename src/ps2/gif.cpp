/*
 * Unpacks GIF packets, one 64-bit word at a time, into GS register writes and image words.
 * gif_transfer and gif_xgkick feed gif_process, which collects the two tag words, lets
 * tag_complete work out the packet's length, and then treats the data words by the tag's format.
 * The position lives in pos, end and skip, so a packet may be split over several calls. The tag
 * words outlive their packet, which gif_xgkick needs to read EOP after the close.
 */
#include "ps2/gif.h"

#include "ps2/gs/gs.h"
#include "win/chunk_stream.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t tag_nloop(const gif& g) { return uint32_t(g.gif_tag_words[0] & 0x7FFF); }
bool tag_eop(const gif& g) { return (g.gif_tag_words[0] >> 15) & 1; }
uint32_t tag_flg(const gif& g) { return uint32_t(g.gif_tag_words[0] >> 58) & 3; }
uint32_t tag_nreg(const gif& g)
{
    uint32_t n = uint32_t(g.gif_tag_words[0] >> 60);
    return n ? n : 16;
}
uint32_t descriptor(const gif& g, uint32_t index)
{
    // Descriptors are four bits each and start over with every loop: with NREG 3, index 4 takes
    // descriptor 1, in bits 4-7.
    return uint32_t(g.gif_tag_words[1] >> (4 * (index % tag_nreg(g)))) & 15;
}

// Bypasses gs_write_register, so callers that set PRIM this way reset vertex_count themselves.
void store_direct(ps2gs& gs, uint32_t reg, uint64_t value)
{
    gs.general[reg] = value;
}

void write_register(ps2gs& gs, uint32_t reg, uint64_t value)
{
    gs_write_register(reg, gs, uint32_t(value), uint32_t(value >> 32));
}

uint64_t field(uint64_t v, int first, int count)
{
    // count has to stay below 64, where the shift would be undefined; the widest field taken here
    // is 32 bits.
    return (v >> first) & ((uint64_t(1) << count) - 1);
}

// One complete PACKED quadword by its register descriptor.
void packed_quadword(gif& g, uint32_t d)
{
    ps2gs& gs = g.gs;
    uint64_t lo = g.packed[0], hi = g.packed[1];
    // Set, this bit turns XYZF2 and XYZ2 into XYZF3 and XYZ3, which queue the vertex without
    // drawing.
    bool adc = (hi >> 47) & 1;
    switch (d) {
    case gs_reg::prim:
        store_direct(gs, gs_reg::prim, lo);
        gs.vertex_count = 0;
        break;
    case gs_reg::rgbaq:
        // The four colour bytes lie in separate 32-bit words of the quadword. Q is not among them:
        // it comes from the last ST, so ST has to precede RGBAQ.
        store_direct(gs, gs_reg::rgbaq,
                     field(lo, 0, 8) | field(lo, 32, 8) << 8 | field(hi, 0, 8) << 16 | field(hi, 32, 8) << 24 |
                         uint64_t(g.q) << 32);
        break;
    case gs_reg::st:
        store_direct(gs, gs_reg::st, lo);
        g.q = uint32_t(hi);
        break;
    case gs_reg::uv:
        store_direct(gs, gs_reg::uv, field(lo, 0, 14) | field(lo, 32, 14) << 16);
        break;
    case gs_reg::xyzf2:
        write_register(gs, adc ? gs_reg::xyzf3 : gs_reg::xyzf2,
                       field(lo, 0, 16) | field(lo, 32, 16) << 16 | field(hi, 4, 24) << 32 | field(hi, 36, 8) << 56);
        break;
    case gs_reg::xyz2:
        write_register(gs, adc ? gs_reg::xyz3 : gs_reg::xyz2,
                       field(lo, 0, 16) | field(lo, 32, 16) << 16 | field(hi, 0, 32) << 32);
        break;
    case gs_reg::fog:
        store_direct(gs, gs_reg::fog, field(hi, 36, 8) << 56);
        break;
    case 14: // A+D
        write_register(gs, uint32_t(hi & 0xFF), lo);
        break;
    case 15: // NOP
        break;
    default:
        write_register(gs, d, lo);
        break;
    }
}

// The tag of a packet is complete: its length and its PRIM.
void tag_complete(gif& g)
{
    if ((g.gif_tag_words[0] >> 46) & 1) {
        store_direct(g.gs, gs_reg::prim, field(g.gif_tag_words[0], 47, 11));
        g.gs.vertex_count = 0;
    }
    // With NLOOP 3 and NREG 5 there are 15 registers. PACKED spends a quadword on each, so end is
    // 32; REGLIST spends one word, so end is 17 and skip is 1, as the odd count leaves half a
    // quadword over. NLOOP 0 gives an end of 2, and the packet closes with its tag.
    uint32_t words = tag_nloop(g) * tag_nreg(g);
    switch (tag_flg(g)) {
    case 0:
        g.end = 2 + 2 * words;
        break;
    case 1:
        g.end = 2 + words;
        g.skip = words & 1;
        break;
    default:
        g.end = 2 + 2 * tag_nloop(g);
        break;
    }
}

} // namespace

gif::gif(ps2gs& gs) : gs(gs)
{
}

void gif_process(gif& g, uint64_t word, uint32_t path)
{
    if (g.pos < 2) {
        // skip is set when the tag completes but waits here until the data is through and pos is 0
        // again. The padding word then goes by without being taken for a tag.
        if (g.skip) {
            if (--g.skip == 0)
                g.path = 0;
        } else {
            g.gif_tag_words[g.pos++] = word;
            if (g.pos == 1)
                g.path = path;
            else
                tag_complete(g);
        }
    } else {
        uint32_t index = g.pos - 2;
        switch (tag_flg(g)) {
        case 0:
            // Data starts at pos 2, so an even pos is the low half; the register is written once
            // the high half is there.
            g.packed[g.pos & 1] = word;
            if (g.pos & 1)
                packed_quadword(g, descriptor(g, index / 2));
            break;
        case 1: {
            uint32_t d = descriptor(g, index);
            // Descriptors 14 and 15 write nothing in REGLIST but still use up their word.
            if (d < 14)
                write_register(g.gs, d, word);
            break;
        }
        default:
            image_data(g.gs, uint32_t(word), uint32_t(word >> 32));
            break;
        }
        g.pos++;
    }
    // With half a tag read, pos is 1 and end 0, so this cannot match before the tag is complete. A
    // path with a padding word still due stays set until that word is dropped.
    if (g.pos == g.end) {
        g.pos = g.end = 0;
        if (g.skip == 0)
            g.path = 0;
    }
}

uint32_t gif_transfer(gif& g, const uint8_t* data, uint32_t count, uint32_t path)
{
    for (uint32_t i = 0; i < count; i++) {
        uint64_t half[2];
        std::memcpy(half, data + size_t(i) * 16, 16);
        gif_process(g, half[0], path);
        gif_process(g, half[1], path);
    }
    return count;
}

void gif_xgkick(gif& g, const uint8_t* start, const uint8_t* ring_end, const uint8_t* ring_start)
{
    // Memory without an end-of-packet tag (zeroed memory is a run of empty
    // tags) would hold the kick forever: one kick reads at most the ring's
    // words.
    const uint32_t limit = uint32_t((ring_end - ring_start) / 8);
    const uint8_t* at = start;
    uint32_t read = 0;
    auto next_word = [&](uint64_t* word) {
        if (read == limit)
            return false;
        std::memcpy(word, at, 8);
        at += 8;
        // The wrap is tested after the 8-byte copy, so start has to lie a multiple of 8 bytes
        // before ring_end.
        if (at >= ring_end)
            at = ring_start;
        read++;
        return true;
    };
    for (;;) {
        uint64_t word;
        // The tag's two words, then the packet's data and any padding word.
        bool ok = true;
        // Runs until the packet is closed and its padding dropped. A packet already open on entry
        // is finished first, and its EOP ends the kick like that of any other.
        do {
            ok = next_word(&word);
            if (ok)
                gif_process(g, word, 1);
        } while (ok && (g.pos != 0 || g.skip != 0));
        if (!ok) {
            std::printf("gif: xgkick read a whole memory without an end of packet\n");
            return;
        }
        if (tag_eop(g))
            return;
    }
}

uint32_t gif::read32(uint32_t address)
{
    // Registers lie 16 bytes apart: offset 0x20 reads regs[2], which is STAT.
    uint32_t index = (address & 0xFF) >> 4;
    return index < 10 ? regs[index] : 0;
}

void gif::write32(uint32_t address, uint32_t value)
{
    uint32_t& stat = regs[2];
    switch (address & 0xFF) {
    case 0x00:
        if (value & 1) {
            std::memset(regs, 0, sizeof regs);
            // An open packet is abandoned, and the next word is taken as the first of a tag.
            pos = end = skip = 0;
        }
        stat = (stat & ~gif_stat::pse) | (value & gif_stat::pse);
        break;
    case 0x10:
        stat = (stat & ~(gif_stat::m3r | gif_stat::imt)) | (value & (gif_stat::m3r | gif_stat::imt));
        break;
    default:
        break;
    }
}

void gif::save_state(chunk_outfile& out)
{
    // Fifteen 32-bit words and two 16-byte arrays make 92 bytes. gif_state_size has to follow any
    // change, because load_state recognises the chunk by that size.
    out.open_chunk(gif_tag);
    for (uint32_t v : regs)
        out.write32(v);
    for (uint32_t v : {pos, end, skip, q, path})
        out.write32(v);
    out.write(gif_tag_words, sizeof gif_tag_words);
    out.write(packed, sizeof packed);
    out.close_chunk();
}

chunk_result gif::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    // The FIFO ports' chunk of older files carries this tag too, with 64 bytes.
    if (t != gif_tag || in.chunk_end() - in.tell() != gif_state_size)
        return chunk_result::not_mine;
    uint32_t r[10], w[5];
    uint64_t tag_words[2], quad[2];
    bool ok = true;
    for (uint32_t& v : r)
        ok = ok && in.read32(&v);
    for (uint32_t& v : w)
        ok = ok && in.read32(&v);
    ok = ok && in.read(tag_words, sizeof tag_words) && in.read(quad, sizeof quad);
    // pos and end must describe a packet of this tag, skip at most one word.
    uint32_t p = w[0], e = w[1], s = w[2];
    // With no length yet, pos is 0 or 1. A pos equal to end has to be refused: gif_process
    // compares them after its step and would run past the end.
    ok = ok && s <= 1 && (e == 0 ? p < 2 : p < e && e >= 2);
    if (!ok)
        return chunk_result::refused;
    if (pass == state_pass::check)
        return chunk_result::accepted;
    std::memcpy(regs, r, sizeof regs);
    pos = p;
    end = e;
    skip = s;
    q = w[3];
    path = w[4];
    std::memcpy(gif_tag_words, tag_words, sizeof tag_words);
    std::memcpy(packed, quad, sizeof packed);
    return chunk_result::accepted;
}

// Image transfers: host-to-local (IMAGE words and HWREG), local-to-host
// (read back while the bus is turned toward the host) and local-to-local
// copies.
#include "ps2/gs/gs.h"

#include <cstdio>
#include <cstring>

namespace {

// The two ends of a transfer: the buffer, its width, its format and the
// rectangle's corner.
struct transfer_end {
    uint32_t base, width, psm, x, y;
};

transfer_end source_end(const ps2gs& gs)
{
    uint64_t bitbltbuf = gs.general[gs_reg::bitbltbuf];
    uint64_t trxpos = gs.general[gs_reg::trxpos];
    return {gs_bits(bitbltbuf, 0, 14), gs_bits(bitbltbuf, 16, 6), gs_bits(bitbltbuf, 24, 6), gs_bits(trxpos, 0, 11),
            gs_bits(trxpos, 16, 11)};
}

transfer_end destination_end(const ps2gs& gs)
{
    uint64_t bitbltbuf = gs.general[gs_reg::bitbltbuf];
    uint64_t trxpos = gs.general[gs_reg::trxpos];
    return {gs_bits(bitbltbuf, 32, 14), gs_bits(bitbltbuf, 48, 6), gs_bits(bitbltbuf, 56, 6),
            gs_bits(trxpos, 32, 11), gs_bits(trxpos, 48, 11)};
}

uint32_t transfer_direction(const ps2gs& gs)
{
    return gs_bits(gs.general[gs_reg::trxdir], 0, 2);
}

// The bits a pixel of a format takes on the bus, or 0 for an unsupported
// format.
uint32_t pixel_bits(uint32_t psm)
{
    switch (psm) {
    case gs_psm::psmct32:
    case gs_psm::psmz32:
        return 32;
    case gs_psm::psmct24:
    case gs_psm::psmz24:
        return 24;
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
    case gs_psm::psmz16:
    case gs_psm::psmz16s:
        return 16;
    case gs_psm::psmt8:
    case gs_psm::psmt8h:
        return 8;
    case gs_psm::psmt4:
    case gs_psm::psmt4hl:
    case gs_psm::psmt4hh:
        return 4;
    default:
        return 0;
    }
}

// The bytes a rectangle of pixels takes on the bus (a byte a pixel for an
// unsupported format).
uint32_t transfer_bytes(uint32_t psm, uint32_t pixels)
{
    uint32_t bits = pixel_bits(psm);
    return bits ? pixels * bits / 8 : pixels;
}

// Takes pixel `i` of a word off the bytes still expected; two 4-bit pixels
// share a byte, counted after the second.
void count_pixel(ps2gs& gs, uint32_t bits, uint32_t i)
{
    uint32_t bytes = bits == 4 ? i % 2 : bits / 8;
    gs.tr_count = gs.tr_count >= bytes ? gs.tr_count - bytes : 0;
}

// The position in the rectangle of the transfer's next pixel, then a step on:
// rows left to right from the top, each reversed by TRXPOS.DIR when `ordered`.
void next_position(ps2gs& gs, bool ordered, uint32_t& x, uint32_t& y)
{
    uint64_t trxreg = gs.general[gs_reg::trxreg];
    uint32_t rrw = gs_bits(trxreg, 0, 12);
    uint32_t rrh = gs_bits(trxreg, 32, 12);
    uint32_t dir = ordered ? gs_bits(gs.general[gs_reg::trxpos], 59, 2) : 0;
    x = (dir & 2) ? rrw - gs.tr_x - 1 : gs.tr_x;
    y = (dir & 1) ? rrh - gs.tr_y - 1 : gs.tr_y;
    if (++gs.tr_x >= rrw) {
        gs.tr_x = 0;
        if (++gs.tr_y >= rrh)
            gs.tr_y = 0;
    }
}

void transfer_pixel(ps2gs& gs, uint32_t value)
{
    transfer_end d = destination_end(gs);
    uint32_t x, y;
    next_position(gs, true, x, y);
    gs_write_pixel(gs, d.psm, d.x + x, d.y + y, d.base, d.width, value, true);
}

// The next pixel of a local-to-host transfer.
uint32_t read_back_pixel(ps2gs& gs)
{
    transfer_end s = source_end(gs);
    uint32_t x, y;
    next_position(gs, false, x, y);
    return gs_read_pixel(gs, s.psm, s.x + x, s.y + y, s.base, s.width, true);
}

void fifo_push(ps2gs& gs, const uint8_t* data, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        gs.fifo[gs.fifo_write] = data[i];
        gs.fifo_write = (gs.fifo_write + 1) % 16;
    }
    gs.fifo_count += n;
}

bool fifo_pop(ps2gs& gs, uint8_t* data, uint32_t n)
{
    if (gs.fifo_count < n)
        return false;
    for (uint32_t i = 0; i < n; i++) {
        data[i] = gs.fifo[gs.fifo_read];
        gs.fifo_read = (gs.fifo_read + 1) % 16;
    }
    gs.fifo_count -= n;
    return true;
}

// A local-to-local copy, done at once, pixel by pixel in the order TRXPOS.DIR
// gives, so that a copy onto an overlapping rectangle reads pixels it has
// already written when the order runs against the move. A 24-bit destination
// keeps its top byte.
void copy_local(ps2gs& gs)
{
    transfer_end s = source_end(gs);
    transfer_end d = destination_end(gs);
    uint64_t trxreg = gs.general[gs_reg::trxreg];
    uint32_t pixels = gs_bits(trxreg, 0, 12) * gs_bits(trxreg, 32, 12);
    gs.tr_x = 0;
    gs.tr_y = 0;
    for (uint32_t i = 0; i < pixels; i++) {
        uint32_t x, y;
        next_position(gs, true, x, y);
        uint32_t v = gs_read_pixel(gs, s.psm, s.x + x, s.y + y, s.base, s.width, true);
        if (pixel_bits(d.psm) == 24)
            v = (v & 0xFFFFFF) | (gs_read_pixel(gs, d.psm, d.x + x, d.y + y, d.base, d.width, true) & 0xFF000000);
        gs_write_pixel(gs, d.psm, d.x + x, d.y + y, d.base, d.width, v, true);
    }
}

} // namespace

void gs_start_transfer(ps2gs& gs)
{
    gs.tr_x = 0;
    gs.tr_y = 0;
    gs.tr_count = 0;
    uint64_t trxreg = gs.general[gs_reg::trxreg];
    uint32_t pixels = gs_bits(trxreg, 0, 12) * gs_bits(trxreg, 32, 12);
    switch (transfer_direction(gs)) {
    case 0:
        gs.tr_count = transfer_bytes(destination_end(gs).psm, pixels);
        break;
    case 1:
        // Bytes a host-to-local transfer left behind are not pixels to send.
        gs.fifo_count = gs.fifo_read = gs.fifo_write = 0;
        gs.tr_count = transfer_bytes(source_end(gs).psm, pixels);
        break;
    case 2:
        copy_local(gs);
        break;
    default:
        // Transfers are off.
        break;
    }
}

void image_data(ps2gs& gs, uint32_t low, uint32_t high)
{
    if (gs.tr_count == 0) {
        std::printf("gs: image_data ignored, tr_count is 0\n");
        return;
    }
    if (transfer_direction(gs) != 0)
        return;
    uint32_t bits = pixel_bits(destination_end(gs).psm);
    if (bits == 24) {
        // Pixels of 3 bytes straddle the 8-byte words; the part of one that
        // came with this word waits for the next.
        uint8_t word[8];
        std::memcpy(word, &low, 4);
        std::memcpy(word + 4, &high, 4);
        uint32_t n = gs.tr_count < 8 ? gs.tr_count : 8;
        n = n < 16 - gs.fifo_count ? n : 16 - gs.fifo_count;
        fifo_push(gs, word, n);
        gs.tr_count -= n;
        uint8_t p[3];
        while (fifo_pop(gs, p, 3))
            transfer_pixel(gs, uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
        return;
    }
    // The word's pixels from its low end, while bytes are expected.
    uint64_t word = uint64_t(high) << 32 | low;
    for (uint32_t i = 0; bits && i < 64 / bits && gs.tr_count; i++) {
        transfer_pixel(gs, uint32_t(word >> (i * bits)) & uint32_t((uint64_t(1) << bits) - 1));
        count_pixel(gs, bits, i);
    }
}

bool gs_read_image(ps2gs& gs, uint64_t& word)
{
    if (!(gs.privileged[gs_priv::busdir] & 1) || transfer_direction(gs) != 1 || gs.tr_count == 0)
        return false;
    // Pixels are packed as a host-to-local transfer of the same format takes
    // them; the last word of a transfer is padded with zeros.
    uint32_t bits = pixel_bits(source_end(gs).psm);
    if (bits == 0) {
        // Nothing of an unsupported format leaves the GS.
        gs.tr_count = 0;
        return false;
    }
    if (bits == 24) {
        // Whole pixels wait in the staging FIFO until a word takes them.
        while (gs.fifo_count < 8 && gs.tr_count >= gs.fifo_count + 3) {
            uint32_t v = read_back_pixel(gs);
            uint8_t p[3] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
            fifo_push(gs, p, 3);
        }
        uint8_t bytes[8] = {};
        uint32_t n = gs.fifo_count < 8 ? gs.fifo_count : 8;
        fifo_pop(gs, bytes, n);
        gs.tr_count = gs.tr_count >= n && n ? gs.tr_count - n : 0;
        std::memcpy(&word, bytes, 8);
        return true;
    }
    word = 0;
    for (uint32_t i = 0; i < 64 / bits && gs.tr_count; i++) {
        word |= uint64_t(read_back_pixel(gs) & uint32_t((uint64_t(1) << bits) - 1)) << (i * bits);
        count_pixel(gs, bits, i);
    }
    return true;
}

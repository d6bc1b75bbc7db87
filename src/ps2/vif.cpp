/*
 * Decodes the VIF stream one word at a time and carries out its effects on the VU, the GIF and the
 * VIF's own registers. vif_receive feeds words to vif_command, whose decoder_state says whether a
 * word is a new code or data for the previous one. A code that must wait for the VU is refused
 * without being consumed, and it and the words behind it are kept in the ring. When the
 * microprogram ends, vif_vu_stopped replays the ring before the DMA channel offers more, which
 * keeps the stream in order.
 */
#include "ps2/vif.h"

#include "ps2/dmac.h"
#include "ps2/gif.h"
#include "ps2/vu/vu.h"
#include "win/chunk_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The VU's 32-bit memory write, within its block.
void vu_write32(vif& v, uint32_t address, uint32_t value)
{
    // The block size must be a power of two for this mask; clearing the low two bits keeps the
    // four bytes inside the block.
    vu& u = *v.unit;
    std::memcpy(u.block + (address & (u.size - 1) & ~3u), &value, 4);
}

bool vu_running(const vif& v)
{
    return v.unit && vu_is_running(*v.unit);
}

void set_fqc(vif& v)
{
    uint32_t& stat = v.regs[vif_reg::stat];
    // FQC counts quadwords, rounded up so that a partly consumed one still counts: 5 words left
    // give 2.
    stat = (stat & ~vif_stat::fqc_mask) | ((v.ring_count + 3) / 4) << vif_stat::fqc_shift;
}

// Offers the ring's words to the decoder; true when it ran empty.
bool drain_ring(vif& v)
{
    while (v.ring_count) {
        // A refused word stays at ring_read, so the next drain offers the same word again.
        if (!vif_command(v, v.ring[v.ring_read]))
            return false;
        v.ring_read = (v.ring_read + 1) & (v.ring_size - 1);
        v.ring_count--;
    }
    return true;
}

// MSCAL, MSCALF and MSCNT.
bool start_microprogram(vif& v, bool at_address, uint32_t imm)
{
    // This refusal comes before anything is changed, so the same word can be offered again without
    // swapping the double buffer twice.
    if (vu_running(v))
        return false;
    // TOP and ITOP must be latched before the program starts, because it reads them through xtop
    // and xitop.
    vif_mscal_prepare(v);
    if (v.unit) {
        if (at_address)
            vu_start(*v.unit, imm * 8);
        else
            vu_continue(*v.unit);
    }
    if (v.break_at_start && v.request_break)
        v.request_break(2 + int(v.index));
    return true;
}

void start_unpack(vif& v, uint32_t code)
{
    // Addresses count quadwords. With VIF1, a low half of 0x8010 and TOPS at 0x100, the transfer
    // starts at 0x110 x 16 = 0x1100 in data memory.
    uint32_t address = code & 0x3FF;
    if (v.index == 1 && (code & 0x8000))
        address += v.regs[vif_reg::tops];
    v.transfer_address = address * 16;
    v.vu_offset = v.data_offset();
    uint32_t num = (code >> 16) & 0xFF;
    // NUM has eight bits, so 0 stands for 256 vectors. The count is of vectors written, filled
    // ones included, not of input words.
    v.remaining = num ? num : 256;
    v.vectors_written = 0;
    v.element_index = 0;
    v.unpack_code = code;
    v.decoder_state = vif_state::unpack;
}

bool vif_code(vif& v, uint32_t word)
{
    uint32_t* r = v.regs;
    uint32_t imm = word & 0xFFFF;
    uint32_t num = (word >> 16) & 0xFF;
    // Bit 31 is masked off here, so a code acts the same with it set or clear.
    uint32_t command = (word >> 24) & 0x7F;
    if (command >= 0x60) {
        start_unpack(v, word);
        return true;
    }
    switch (command) {
    case 0x01: // STCYCL
        r[vif_reg::cycle] = imm;
        break;
    case 0x02: // OFFSET
        r[vif_reg::ofst] = imm & 0x3FF;
        // Clearing DBF and pointing TOPS at BASE restarts double buffering with the first buffer.
        r[vif_reg::stat] &= ~vif_stat::dbf;
        r[vif_reg::tops] = r[vif_reg::base];
        break;
    case 0x03: // BASE
        r[vif_reg::base] = imm & 0x3FF;
        break;
    case 0x04: // ITOP
        r[vif_reg::itops] = imm & 0x3FF;
        break;
    case 0x05: // STMOD
        r[vif_reg::mode] = imm & 3;
        break;
    case 0x06: // MSKPATH3
        if (v.gif_unit)
            v.gif_unit->regs[2] |= gif_stat::m3r;
        break;
    case 0x07: // MARK
        r[vif_reg::mark] = imm;
        break;
    case 0x10: // FLUSHE
    case 0x11: // FLUSH
        // False holds the stream at this code until the VU stops; the decoder stays idle, so the
        // same word is decoded again later.
        return !vu_running(v);
    case 0x13: // FLUSHA
        if (vu_running(v))
            return false;
        std::printf("flusha\n");
        break;
    case 0x14: // MSCAL
    case 0x15: // MSCALF
        return start_microprogram(v, true, imm);
    case 0x17: // MSCNT
        return start_microprogram(v, false, imm);
    case 0x20: // STMASK
        v.decoder_state = vif_state::stmask;
        break;
    case 0x30: // STROW
    case 0x31: // STCOL
        v.decoder_state = command == 0x30 ? vif_state::strow : vif_state::stcol;
        // For STROW and STCOL, remaining counts upwards from 0 as the register index, unlike in
        // the other states, where it counts down.
        v.remaining = 0;
        break;
    case 0x4A: // MPG
        v.transfer_address = imm * 8;
        // Microprograms go to the start of the VU's block, where micro memory lies; data memory
        // follows at data_offset().
        v.vu_offset = 0;
        // NUM counts 64-bit instruction pairs, hence two words each; 0 means 256 pairs, or 512
        // words.
        v.remaining = (num ? num : 256) * 2;
        v.decoder_state = vif_state::mpg;
        break;
    case 0x50: // DIRECT
    case 0x51: // DIRECTHL
        // The immediate counts quadwords, and 0 means 65536 of them, or 262144 words.
        v.remaining = (imm ? imm : 65536) * 4;
        v.direct_position = 0;
        v.decoder_state = vif_state::direct;
        break;
    default: // NOP and the codes without an effect here
        break;
    }
    return true;
}

uint32_t extend(uint32_t value, uint32_t bits, bool unsigned_)
{
    if (unsigned_)
        return value;
    // Flipping the sign bit and subtracting it extends the sign without a branch: for 8 bits, 0xFF
    // becomes 0x7F, and less 0x80 that is 0xFFFFFFFF.
    uint32_t sign = 1u << (bits - 1);
    return (value ^ sign) - sign;
}

// Element `k` of `count` of its own width out of a word, extended by USN.
uint32_t element_of(uint32_t word, uint32_t vl, uint32_t k, bool usn)
{
    switch (vl) {
    case 1:
        return extend((word >> (16 * k)) & 0xFFFF, 16, usn);
    case 2:
        return extend((word >> (8 * k)) & 0xFF, 8, usn);
    default:
        return word;
    }
}

} // namespace

// Ring sizes must be powers of two, since positions wrap by masking with ring_size - 1. Sixteen
// quadwords fit for VIF1 and eight for VIF0.
vif::vif(uint32_t index)
    : index(index), vu_mask(index ? 0x3FFF : 0x0FFF), ring_size(index ? 64 : 32),
      ring(new uint32_t[index ? 64 : 32]())
{
}

// Adjusts one input vector by the row registers if MODE asks for it, then writes it where CYCLE
// places it. The loop is needed because filled positions take no input of their own: it passes
// over them until the buffered vector has been written or NUM runs out.
bool vif_unpack_write(vif& v)
{
    uint32_t code = v.unpack_code;
    uint32_t vn = (code >> 26) & 3;
    uint32_t* r = v.regs;
    uint32_t c[4];
    uint32_t written;
    // A single-element format copies its value into all four fields. Other formats write vn + 1
    // fields and leave the remaining ones in memory as they were.
    if (vn == 0 && ((code >> 24) & 3) != 3) {
        c[0] = c[1] = c[2] = c[3] = v.buffer[0];
        written = 4;
    } else {
        written = vn + 1;
        for (uint32_t i = 0; i < 4; i++)
            c[i] = i < written ? v.buffer[i] : 0;
    }
    uint32_t mode = r[vif_reg::mode];
    // The row is added once per input vector, before masking. With bit 1 of MODE the sum also
    // becomes the new row, so successive vectors accumulate.
    if (mode & 3) {
        for (uint32_t i = 0; i < 4; i++) {
            c[i] += r[vif_reg::r0 + i];
            if (mode & 2)
                r[vif_reg::r0 + i] = c[i];
        }
    }
    uint32_t cl = r[vif_reg::cycle] & 0xFF;
    uint32_t wl = (r[vif_reg::cycle] >> 8) & 0xFF;
    bool masked = (code >> 28) & 1;
    for (;;) {
        uint32_t n = v.vectors_written;
        uint32_t pos = wl ? n % wl : 0;
        uint32_t address;
        bool filling = false;
        // With CL below WL the output is contiguous and each group of WL vectors takes CL from the
        // input: for CL 1 and WL 3, positions 1 and 2 are filled.
        if (cl < wl) {
            address = v.transfer_address + n * 16;
            filling = pos >= cl;
        } else {
            // Otherwise WL vectors are written out of every CL places. With CL 4 and WL 1, vector
            // 3 lands 12 quadwords after the start. A WL of 0 writes without gaps.
            address = v.transfer_address + (wl ? (n / wl) * cl + pos : n) * 16;
        }
        // The mask has four rows, chosen by the position in the write cycle; positions from 3 on
        // share the last.
        uint32_t row = std::min(pos, 3u);
        for (uint32_t i = 0; i < written; i++) {
            uint32_t value = c[i];
            // Filled vectors obey the mask even if the code's mask bit is clear. Each field has
            // two bits, so field 2 of row 1 uses bits 12-13: 0 keeps the value, 1 takes the row
            // register, 2 the column register, and 3 leaves memory untouched.
            if (masked || filling) {
                switch ((r[vif_reg::mask] >> ((i + 4 * row) * 2)) & 3) {
                case 1:
                    value = r[vif_reg::r0 + i];
                    break;
                case 2:
                    value = r[vif_reg::c0 + row];
                    break;
                case 3:
                    continue;
                default:
                    break;
                }
            }
            // Masking before adding vu_offset makes a long transfer wrap within data memory
            // instead of running into micro memory.
            vu_write32(v, ((address + 4 * i) & v.vu_mask) + v.vu_offset, value);
        }
        v.vectors_written++;
        if (--v.remaining == 0)
            return false;
        if (!filling)
            return true;
    }
}

bool vif_unpack_element(vif& v, uint32_t word)
{
    uint32_t code = v.unpack_code;
    uint32_t vl = (code >> 24) & 3;
    uint32_t vn = (code >> 26) & 3;
    bool usn = (code >> 14) & 1;
    if (vl == 3) {
        // 5-5-5-1: each halfword is a whole vector.
        for (uint32_t k = 0; k < 2; k++) {
            // Each 5-bit field moves to the top of a byte and the single bit to bit 7: 0x801F
            // gives 0xF8, 0, 0 and 0x80. If the first halfword completes the UNPACK, the second is
            // dropped as padding.
            uint32_t h = (word >> (16 * k)) & 0xFFFF;
            v.buffer[0] = (h & 0x1F) << 3;
            v.buffer[1] = ((h >> 5) & 0x1F) << 3;
            v.buffer[2] = ((h >> 10) & 0x1F) << 3;
            v.buffer[3] = (h >> 15) << 7;
            if (!vif_unpack_write(v))
                return false;
        }
        return true;
    }
    uint32_t per_word = vl == 0 ? 1 : vl == 1 ? 2 : 4;
    uint32_t per_vector = vn + 1;
    for (uint32_t k = 0; k < per_word; k++) {
        v.buffer[v.element_index++] = element_of(word, vl, k, usn);
        // element_index outlives the call, since vectors may straddle words: with three bytes per
        // vector, the fourth byte of a word begins the next one. Elements left over when the
        // UNPACK ends are discarded.
        if (v.element_index == per_vector) {
            v.element_index = 0;
            if (!vif_unpack_write(v))
                return false;
        }
    }
    return true;
}

void vif_mscal_prepare(vif& v)
{
    uint32_t* r = v.regs;
    if (v.index == 1) {
        // The program gets the buffer just filled while later UNPACKs fill the other. With BASE 0,
        // OFST 0x200 and DBF clear, the first start gives TOP 0 and TOPS 0x200, the second TOP
        // 0x200 and TOPS 0.
        r[vif_reg::stat] ^= vif_stat::dbf;
        r[vif_reg::top] = r[vif_reg::tops];
        r[vif_reg::tops] = r[vif_reg::base] + (r[vif_reg::stat] & vif_stat::dbf ? r[vif_reg::ofst] : 0);
    }
    r[vif_reg::itop] = r[vif_reg::itops];
    r[vif_reg::stat] |= vif_stat::vew;
    if (v.break_on_run && v.request_break)
        v.request_break(2 + int(v.index));
}

bool vif_command(vif& v, uint32_t word)
{
    switch (v.decoder_state) {
    case vif_state::idle:
        return vif_code(v, word);
    case vif_state::stmask:
        v.regs[vif_reg::mask] = word;
        v.decoder_state = vif_state::idle;
        return true;
    case vif_state::strow:
    case vif_state::stcol:
        v.regs[(v.decoder_state == vif_state::strow ? vif_reg::r0 : vif_reg::c0) + (v.remaining & 3)] = word;
        if (++v.remaining >= 4)
            v.decoder_state = vif_state::idle;
        return true;
    case vif_state::mpg:
        vu_write32(v, (v.transfer_address & v.vu_mask) + v.vu_offset, word);
        v.transfer_address += 4;
        if (--v.remaining == 0)
            v.decoder_state = vif_state::idle;
        return true;
    case vif_state::direct:
        // Four words are gathered before the GIF sees them, counted from the start of the DIRECT
        // data, so that data need not begin on a quadword boundary of the stream.
        v.buffer[v.direct_position++ & 3] = word;
        if (v.direct_position >= 4) {
            if (v.gif_unit)
                gif_transfer(*v.gif_unit, reinterpret_cast<const uint8_t*>(v.buffer), 1, 2);
            v.direct_position = 0;
        }
        if (--v.remaining == 0)
            v.decoder_state = vif_state::idle;
        return true;
    default:
        // The word is consumed even when it ends the UNPACK, hence true in both cases.
        if (!vif_unpack_element(v, word))
            v.decoder_state = vif_state::idle;
        return true;
    }
}

uint32_t vif_receive(vif& v, const uint8_t* data, uint32_t count)
{
    const uint32_t words = count * 4;
    auto word_at = [data](uint32_t i) {
        uint32_t w;
        std::memcpy(&w, data + size_t(i) * 4, 4);
        return w;
    };
    uint32_t i = 0;
    // Older words must run first; if the ring cannot be emptied, none of the new data is decoded
    // and i stays 0.
    if (drain_ring(v))
        while (i < words && vif_command(v, word_at(i)))
            i++;
    if (i == words) {
        set_fqc(v);
        return count;
    }
    // What is left waits in the ring, a quadword at a time while there is room.
    uint32_t quad = i / 4;
    if (i % 4) {
        // Only with an empty ring: the rest of a quadword that was begun.
        for (uint32_t k = 0; k < 4; k++)
            v.ring[k] = word_at(quad * 4 + k);
        // If decoding stops at word 6, words 4-7 fill slots 0-3, reading resumes at slot 2 and two
        // words count as waiting. The whole quadword is reported as taken, so its executed words
        // are not offered again.
        v.ring_read = i % 4;
        v.ring_write = 4 & (v.ring_size - 1);
        v.ring_count = 4 - i % 4;
        quad++;
    }
    // The count is rounded up because a partly read quadword still occupies its four slots.
    // Whatever finds no room is left out of the returned count, and the caller must offer it
    // again.
    while (quad < count && (v.ring_count + 3) / 4 * 4 < v.ring_size) {
        for (uint32_t k = 0; k < 4; k++) {
            v.ring[v.ring_write] = word_at(quad * 4 + k);
            v.ring_write = (v.ring_write + 1) & (v.ring_size - 1);
        }
        v.ring_count += 4;
        quad++;
    }
    set_fqc(v);
    return quad;
}

// The end of a microprogram: the words that waited for it run first, then the
// stalled channel is offered its block again. The ring is drained here because
// a block that fitted into it counts as taken, so its channel may have ended.
void vif::vif_vu_stopped()
{
    // VEW is cleared before the drain, because a waiting MSCAL may start the next program and set
    // it again.
    regs[vif_reg::stat] &= ~vif_stat::vew;
    bool empty = drain_ring(*this);
    set_fqc(*this);
    if (empty && dmac && (dmac->channels[index].chcr & dmac_chcr::str))
        dmac_start_channel(*dmac, int(index));
}

void vif::xgkick(const uint8_t* packet, const uint8_t* end, const uint8_t* begin)
{
    if (gif_unit)
        gif_xgkick(*gif_unit, packet, end, begin);
}

uint32_t vif::read32(uint32_t address)
{
    uint32_t n = (address >> 4) & 0x1F;
    return n < vif_reg::count ? regs[n] : 0;
}

void vif::write32(uint32_t address, uint32_t value)
{
    uint32_t n = (address >> 4) & 0x1F;
    if (n < vif_reg::count)
        regs[n] = value;
}

void vif::save_state(chunk_outfile& out)
{
    out.open_chunk(tag());
    // The order of these words is the chunk's layout: load_state picks them by position as w[0] to
    // w[8].
    const uint32_t head[] = {transfer_address, vu_mask,         vu_offset,     decoder_state,  remaining,
                             unpack_code,      vectors_written, element_index, direct_position};
    const uint32_t tail[] = {ring_read, ring_write, ring_count};
    out.write32s(head, std::size(head));
    out.write32s(buffer, std::size(buffer));
    out.write32s(regs, std::size(regs));
    out.write32s(ring.get(), ring_size);
    out.write32s(tail, std::size(tail));
    out.close_chunk();
    out.open_chunk(vu_tag());
    if (unit) {
        out.write(&unit->regs, sizeof unit->regs);
        out.write(unit->block, unit->size);
    }
    out.close_chunk();
}

chunk_result vif::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t == vu_tag()) {
        // The registers and the data memory are any bytes: the stream need
        // only hold them, and they are read straight into place.
        if (!unit || in.tell() > in.size() || in.size() - in.tell() < sizeof(vu_registers) + unit->size)
            return chunk_result::refused;
        if (pass == state_pass::apply &&
            !(in.read(&unit->regs, sizeof(vu_registers)) && in.read(unit->block, unit->size)))
            return chunk_result::refused;
        return chunk_result::accepted;
    }
    if (t != tag())
        return chunk_result::not_mine;
    uint32_t w[9], b[4], r[vif_reg::count], tail[3];
    auto ring_words = std::make_unique<uint32_t[]>(ring_size);
    bool ok = in.read32s(w, 9) && in.read32s(b, 4) && in.read32s(r, vif_reg::count) &&
              in.read32s(ring_words.get(), ring_size) && in.read32s(tail, 3);
    // Every index the decoder and the ring use must lie inside what it indexes.
    uint32_t state = w[3], rem = w[4];
    // Comparing vu_mask rejects a state made for the other unit's memory size. vu_offset may only
    // select the start of micro or of data memory, and element_index and direct_position must stay
    // within the four-word buffer.
    ok = ok && w[1] == vu_mask && (w[2] == 0 || w[2] == data_offset()) && state <= vif_state::unpack &&
         w[7] < 4 && w[8] < 4 && !((state == vif_state::strow || state == vif_state::stcol) && rem >= 4) &&
         tail[0] < ring_size && tail[1] < ring_size && tail[2] <= ring_size;
    if (!ok)
        return chunk_result::refused;
    if (pass == state_pass::check)
        return chunk_result::accepted;
    transfer_address = w[0];
    vu_offset = w[2];
    decoder_state = state;
    remaining = rem;
    unpack_code = w[5];
    vectors_written = w[6];
    element_index = w[7];
    direct_position = w[8];
    std::memcpy(buffer, b, sizeof buffer);
    std::memcpy(regs, r, sizeof regs);
    std::copy_n(ring_words.get(), ring_size, ring.get());
    ring_read = tail[0];
    ring_write = tail[1];
    ring_count = tail[2];
    return chunk_result::accepted;
}

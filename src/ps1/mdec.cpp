#include "ps1/mdec.h"

#include "cpu/cpu.h"
#include "core/dma_watch.h"
#include "log/log.h"
#include "ps1/dma_memory.h"
#include "win/chunk_stream.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "state chunks store tables as they lie in memory");

namespace {

// Set while the ring has run dry and the underrun has been reported, so that a
// stretch of underrun prints one message; the next real halfword clears it.
bool underrun_reported = false;

// Row-major position of the k-th coefficient of a block (the JPEG zigzag).
constexpr std::uint8_t zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr std::uint16_t end_of_block = 0xFE00;
constexpr std::uint32_t status_data_waiting = 0x20000000;
constexpr std::uint32_t command_idct = 0x60000000;
constexpr std::uint32_t command_quant = 0x40000001;
constexpr std::uint32_t table_words = 32;

// Decode commands: bits 27-28 the output depth (0 4-bit, 1 8-bit, 2 24-bit,
// 3 15-bit), bit 25 the bit 15 of 15-bit pixels; signed output (bit 26) is
// not taken.
bool is_decode(std::uint32_t command)
{
    return (command & 0xE5FF0000) == 0x20000000;
}

std::uint32_t output_depth(std::uint32_t command)
{
    return (command >> 27) & 3;
}

// The data register gives a macroblock as its four 8 x 8 luminance areas, top
// left, top right, bottom left, bottom right, each row by row; the decoded unit
// keeps the picture's rows, as channel 1 gives them. Answers where byte `byte`
// of the register's order lies in the unit.
std::uint32_t area_order_offset(std::uint32_t byte, std::uint32_t bytes_per_pixel)
{
    const std::uint32_t p = byte / bytes_per_pixel, area = p >> 6, row = (p >> 3) & 7, column = p & 7;
    return (((area >> 1) * 8 + row) * 16 + (area & 1) * 8 + column) * bytes_per_pixel + byte % bytes_per_pixel;
}

std::int32_t signed10(std::uint32_t h)
{
    return static_cast<std::int32_t>(h << 22) >> 22;
}

// The two passes of the IDCT, each element rounded to nearest after its sum is
// complete: tmp = (C x T) / 2^14, then out = (T' x tmp) / 2^14. Products and
// sums wrap at 32 bits as the decoder's arithmetic does. Most coefficients of a
// block are zero, and so are the rows of tmp whose row of C is: both are
// skipped.
void mdec_idct(const std::int32_t* coefficients, const std::int32_t* t, const std::int32_t* t_transposed,
               std::int32_t* out)
{
    std::int32_t tmp[64];
    bool row_used[8];
    for (int r = 0; r < 8; ++r) {
        std::uint32_t sum[8];
        for (int c = 0; c < 8; ++c)
            sum[c] = 0x2000;
        bool used = false;
        for (int k = 0; k < 8; ++k) {
            std::uint32_t m = static_cast<std::uint32_t>(coefficients[r * 8 + k]);
            if (m == 0)
                continue;
            used = true;
            const std::int32_t* row = t + k * 8;
            for (int c = 0; c < 8; ++c)
                sum[c] += m * static_cast<std::uint32_t>(row[c]);
        }
        row_used[r] = used;
        for (int c = 0; c < 8; ++c)
            tmp[r * 8 + c] = static_cast<std::int32_t>(sum[c]) >> 14;
    }
    std::uint32_t sum[64];
    for (int i = 0; i < 64; ++i)
        sum[i] = 0x2000;
    for (int k = 0; k < 8; ++k) {
        // A row of C that is all zero leaves its row of tmp at 0 (the rounding
        // of a zero sum is 0).
        if (!row_used[k])
            continue;
        const std::int32_t* row = tmp + k * 8;
        for (int r = 0; r < 8; ++r) {
            std::uint32_t m = static_cast<std::uint32_t>(t_transposed[r * 8 + k]);
            for (int c = 0; c < 8; ++c)
                sum[r * 8 + c] += m * static_cast<std::uint32_t>(row[c]);
        }
    }
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<std::int32_t>(sum[i]) >> 14;
}

std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A colour term in 1/4096, limited to where it still decides the result: the
// luminance part lies within 0..2^20, so a term beyond 2^21 either way
// saturates the channel whatever its exact size.
std::int32_t colour_term(std::int64_t v)
{
    return static_cast<std::int32_t>(clamp64(v, -(1 << 21), 1 << 21));
}

std::uint32_t channel8(std::int32_t v)
{
    v = (v + 2048) >> 12;
    return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

std::uint32_t channel5(std::int32_t v)
{
    v = (v + 16384) >> 15;
    return static_cast<std::uint32_t>(v < 0 ? 0 : (v > 31 ? 31 : v));
}

// Converts one decoded macroblock. Each channel is computed once in 1/4096 and
// rounded once: to the byte for 24-bit output, to the 5-bit value (the 1/8 of
// the unrounded value) for 15-bit output. Luminance is clamped to -128..127
// before the colour terms are added.
void convert_macroblock(const std::int32_t (*blocks)[64], std::uint8_t* out, bool rgb15)
{
    std::int32_t red[64], green[64], blue[64];
    for (int i = 0; i < 64; ++i) {
        std::int64_t cr = blocks[0][i];
        std::int64_t cb = blocks[1][i];
        red[i] = colour_term(5742 * cr);
        green[i] = colour_term(-2925 * cr - 1407 * cb);
        blue[i] = colour_term(7258 * cb);
    }
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::int32_t l = blocks[2 + (y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)];
            l = l < -128 ? -128 : (l > 127 ? 127 : l);
            std::int32_t base = (l + 128) * 4096;
            int c = (y >> 1) * 8 + (x >> 1);
            int pixel = y * 16 + x;
            if (rgb15) {
                std::uint32_t word = channel5(base + red[c]) | channel5(base + green[c]) << 5 |
                                     channel5(base + blue[c]) << 10;
                out[pixel * 2] = static_cast<std::uint8_t>(word);
                out[pixel * 2 + 1] = static_cast<std::uint8_t>(word >> 8);
            } else {
                out[pixel * 3] = static_cast<std::uint8_t>(channel8(base + red[c]));
                out[pixel * 3 + 1] = static_cast<std::uint8_t>(channel8(base + green[c]));
                out[pixel * 3 + 2] = static_cast<std::uint8_t>(channel8(base + blue[c]));
            }
        }
    }
}

// A monochrome block: each value clamped to -128..127 and shifted to 0..255,
// one byte a pixel, or two pixels a byte (the first in the low nibble) at
// 4 bits, each rounded to the nearest sixteenth.
void convert_monochrome(const std::int32_t* block, std::uint8_t* out, bool four_bit)
{
    for (int i = 0; i < 64; ++i) {
        const std::int32_t v = (block[i] < -128 ? -128 : (block[i] > 127 ? 127 : block[i])) + 128;
        if (!four_bit) {
            out[i] = static_cast<std::uint8_t>(v);
        } else {
            const std::uint32_t nibble = std::min<std::uint32_t>(15, std::uint32_t(v + 8) >> 4);
            if (i & 1)
                out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | nibble << 4);
            else
                out[i / 2] = static_cast<std::uint8_t>(nibble);
        }
    }
}

// Copies up to `length` bytes of guest memory at `address` into `dst`; the
// rest of `dst` stays as it is. Answers the bytes copied.
std::uint64_t read_guest(cpu& memory, std::uint32_t address, std::uint8_t* dst, std::uint64_t length)
{
    std::uint64_t done = 0;
    return for_each_guest_span(memory, address, length, [&](const guest_span& span) {
        std::memcpy(dst + done, span.host, span.length);
        done += span.length;
    });
}

} // namespace

kel_mdec::kel_mdec(cpu& memory) : memory(memory), ring(new std::uint8_t[initial_ring_capacity]())
{
}

kel_mdec::~kel_mdec() = default;

std::uint8_t kel_mdec::read8(std::uint32_t)
{
    return 0;
}

std::uint16_t kel_mdec::read16(std::uint32_t)
{
    return 0;
}

std::uint32_t kel_mdec::read32(std::uint32_t address)
{
    switch (address & 7) {
    case 0:
        return register_read();
    case 4:
        return mdec_status_word();
    default:
        return 0;
    }
}

// Bit 31: no output word waiting and none can be made yet; 29: a command
// is taking or using data; 28 and 27: data-in and data-out requests, where
// enabled; 23-26: the command's bits 25-28; 16-18: the current block, which
// stays at the first one; 0-15: the parameter words still due, minus 1.
// Input is taken as fast as it comes, so the input-full bit 30 stays clear.
std::uint32_t kel_mdec::mdec_status_word() const
{
    const bool output_ready = output_read < output_size || unit_can_be_made();
    const bool busy = params_left != 0 || (is_decode(command) && (output_read < output_size || ring_has_data()));
    std::uint32_t status = (command >> 2) & 0x07800000;
    status |= 4u << 16;
    status |= (params_left - 1) & 0xFFFF;
    if (!output_ready)
        status |= 1u << 31;
    if (busy)
        status |= 1u << 29;
    if ((control & (1u << 30)) && params_left != 0)
        status |= 1u << 28;
    if ((control & (1u << 29)) && output_ready)
        status |= 1u << 27;
    return status;
}

// The next word of decoded output; a unit is decoded when the last one is
// used up and the ring holds what it needs. With nothing to give the read
// answers 0 and takes nothing.
std::uint32_t kel_mdec::register_read()
{
    if (output_read >= output_size) {
        if (!unit_can_be_made())
            return 0;
        decode_unit();
    }
    const std::uint32_t bytes_per_pixel = output_size == 768 ? 3 : 2;
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t at = output_read + i;
        if (output_size >= 512)
            at = area_order_offset(at, bytes_per_pixel);
        word |= std::uint32_t(output[at]) << (8 * i);
    }
    output_read += 4;
    if (output_read >= output_size)
        finish_unit();
    return word;
}

void kel_mdec::write8(std::uint32_t, std::uint8_t)
{
}

void kel_mdec::write16(std::uint32_t, std::uint16_t)
{
}

void kel_mdec::write32(std::uint32_t address, std::uint32_t value)
{
    if ((address & 7) == 0 && params_left == 0)
        KEL_LOG(log_mdec, "mdec: command %08x", value);
    switch (address & 7) {
    case 0:
        if (params_left != 0) {
            // A parameter of the running command, not a new command.
            --params_left;
            if (is_decode(command)) {
                std::uint8_t bytes[4];
                std::memcpy(bytes, &value, 4);
                mdec_status |= status_data_waiting;
                ring_append(bytes, 4);
                return;
            }
            param_words[params_taken++] = value;
            if (params_left == 0) {
                std::uint8_t bytes[table_words * 4];
                std::memcpy(bytes, param_words, sizeof bytes);
                if (command == command_idct)
                    load_idct(bytes);
                else
                    load_quant_tables(bytes);
            }
            return;
        }
        command = value;
        if (value >> 29 == 1) {
            ring_empty();
            mdec_status = 0;
            output_size = output_read = 0;
        }
        params_taken = 0;
        if (is_decode(value))
            params_left = value & 0xFFFF;
        else if (value == command_idct || value == command_quant)
            params_left = table_words;
        else
            params_left = 0;
        break;
    case 4:
        control = value & 0x60000000;
        if (value & 0x80000000) {
            ring_empty();
            mdec_status = 0;
            params_left = 0;
            output_size = output_read = 0;
        }
        break;
    default:
        break;
    }
}

void kel_mdec::ring_empty()
{
    ring_read = ring_write = ring_fill = 0;
}

std::uint16_t kel_mdec::ring_halfword()
{
    if (ring_fill < 2) {
        if (!underrun_reported) {
            std::printf("kel_mdec: rldata buffer underrun\n");
            underrun_reported = true;
        }
        return 0;
    }
    std::uint16_t h = static_cast<std::uint16_t>(ring[ring_read] | (ring[ring_read + 1] << 8));
    ring_fill -= 2;
    ring_read += 2;
    if (ring_read == ring_capacity)
        ring_read = 0;
    underrun_reported = false;
    return h;
}

std::uint16_t kel_mdec::ring_peek(std::uint32_t index) const
{
    const std::uint32_t at = static_cast<std::uint32_t>((std::uint64_t(ring_read) + 2 * std::uint64_t(index)) % ring_capacity);
    return static_cast<std::uint16_t>(ring[at] | (ring[at + 1] << 8));
}

// Whether the ring holds more than the end codes that pad a stream.
bool kel_mdec::ring_has_data() const
{
    for (std::uint32_t i = 0; i < ring_fill / 2; ++i)
        if (ring_peek(i) != end_of_block)
            return true;
    return false;
}

std::uint32_t kel_mdec::unit_bytes() const
{
    static constexpr std::uint32_t bytes[4] = {32, 64, 768, 512};
    return bytes[output_depth(command)];
}

// Once all of a command's words have come, whatever the ring holds decodes
// (a short stream ends in grey, as through channel 1); before, the ring must
// hold the whole unit, read as the decoder reads it.
bool kel_mdec::unit_can_be_made() const
{
    if (!is_decode(command) || !ring_has_data())
        return false;
    if (params_left == 0)
        return true;
    const std::uint32_t halfwords = ring_fill / 2;
    std::uint32_t i = 0;
    for (int b = output_depth(command) >= 2 ? 6 : 1; b > 0; --b) {
        while (i < halfwords && ring_peek(i) == end_of_block)
            ++i;
        if (i++ == halfwords)
            return false;
        for (std::uint32_t k = 0; k < 63;) {
            if (i == halfwords)
                return false;
            const std::uint16_t h = ring_peek(i++);
            if (h == end_of_block)
                break;
            k += (h >> 10) + 1;
            if (k > 63)
                break;
        }
    }
    return true;
}

void kel_mdec::decode_unit()
{
    const std::uint32_t depth = output_depth(command);
    if (depth >= 2) {
        mdec_decode_block(output, depth == 3);
    } else {
        std::int32_t block[64];
        decode_8x8(luma_tables, block);
        convert_monochrome(block, output, depth == 0);
    }
    output_size = unit_bytes();
    output_read = 0;
}

// A unit is used up: the end codes that pad the stream after it go too.
void kel_mdec::finish_unit()
{
    while (ring_fill != 0 && ring_peek(0) == end_of_block)
        ring_halfword();
    if (ring_fill == 0)
        mdec_status &= ~status_data_waiting;
}

void kel_mdec::ring_append(const std::uint8_t* data, std::uint32_t length)
{
    if (std::uint64_t(ring_fill) + length > max_ring_capacity) {
        std::printf("kel_mdec: rldata buffer full\n");
        length = max_ring_capacity - ring_fill;
    }
    if (ring_fill + length > ring_capacity) {
        std::uint32_t capacity = ring_capacity;
        while (ring_fill + length > capacity)
            capacity *= 2;
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]());
        std::uint32_t first = std::min(ring_fill, ring_capacity - ring_read);
        std::memcpy(grown.get(), ring.get() + ring_read, first);
        std::memcpy(grown.get() + first, ring.get(), ring_fill - first);
        ring = std::move(grown);
        ring_capacity = capacity;
        ring_read = 0;
        ring_write = ring_fill;
    }
    std::uint32_t first = std::min(length, ring_capacity - ring_write);
    std::memcpy(ring.get() + ring_write, data, first);
    std::memcpy(ring.get(), data + first, length - first);
    ring_fill += length;
    ring_write = (ring_write + length) % ring_capacity;
}

void kel_mdec::load_idct(const std::uint8_t* bytes)
{
    std::int16_t values[64];
    std::memcpy(values, bytes, sizeof values);
    if (values[0] == 0) {
        // The matrix is scaled by its first entry; without one it cannot be,
        // and the previous matrix stays.
        std::printf("kel_mdec: idct matrix with first entry 0 ignored\n");
        return;
    }
    double t0 = values[0];
    for (int i = 0; i < 64; ++i)
        idct_table[i] = static_cast<std::int32_t>(4096.0 * values[i] / t0);
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            idct_transposed[r * 8 + k] = idct_table[k * 8 + r];
}

void kel_mdec::load_quant_tables(const std::uint8_t* bytes)
{
    for (int s = 1; s < 64; ++s) {
        for (int j = 0; j < 64; ++j) {
            luma_tables[s][j] = s * bytes[j] * 1024;
            chroma_tables[s][j] = s * bytes[64 + j] * 1024;
        }
    }
}

void kel_mdec::mdec_dma_in(std::uint32_t bcr, std::uint32_t madr)
{
    std::uint64_t n = std::uint64_t(bcr >> 16) * (bcr & 0xFFFF) * 4;
    check_dma_breakpoints(madr & 0x7FFFFFF, (madr + static_cast<std::uint32_t>(n) - 1) & 0x7FFFFFF, 0);
    std::uint64_t room = guest_region_room(memory, madr);
    if (room == 0)
        return;
    if (command == command_idct || command == command_quant) {
        std::uint8_t bytes[table_words * 4] = {};
        read_guest(memory, madr, bytes, sizeof bytes);
        if (command == command_idct)
            load_idct(bytes);
        else
            load_quant_tables(bytes);
        params_left = 0;
    } else if (is_decode(command)) {
        mdec_status |= status_data_waiting;
        // Whole words only, so that the ring holds whole halfwords.
        std::uint64_t length = std::min(n, room) & ~std::uint64_t(3);
        std::uint64_t words = length / 4;
        for_each_guest_span(memory, madr, length,
                            [&](const guest_span& span) { ring_append(span.host, span.length); });
        params_left -= static_cast<std::uint32_t>(std::min<std::uint64_t>(params_left, words));
    }
}

void kel_mdec::mdec_dma_out(std::uint32_t bcr, std::uint32_t madr)
{
    std::uint64_t words = std::uint64_t(bcr >> 16) * (bcr & 0xFFFF);
    check_dma_breakpoints(madr & 0x7FFFFFF, (madr + static_cast<std::uint32_t>(4 * words) - 1) & 0x7FFFFFF, 1);
    if (ring_fill == 0 && output_read >= output_size) {
        std::printf("rldata buffer empty\n");
        return;
    }
    std::uint64_t bytes = std::min(4 * words, guest_region_room(memory, madr) & ~std::uint64_t(3));
    if (bytes != 0) {
        for_each_guest_span(memory, madr, bytes, [&](const guest_span& span) {
            invalidate_code_range(memory, span.address, span.address + span.length);
        });
        for (std::uint64_t done = 0; done < bytes;) {
            if (output_read >= output_size)
                decode_unit();
            std::uint64_t part = std::min<std::uint64_t>(output_size - output_read, bytes - done);
            std::uint32_t at = output_read;
            for_each_guest_span(memory, madr + static_cast<std::uint32_t>(done), part, [&](const guest_span& span) {
                std::memcpy(span.host, output + at, span.length);
                at += span.length;
            });
            output_read += static_cast<std::uint32_t>(part);
            done += part;
        }
    }
    finish_unit();
}

// Run-length decodes one block from the ring, dequantises it with `tables`
// and transforms it.
inline void kel_mdec::decode_8x8(const std::int32_t (*tables)[64], std::int32_t* out)
{
    std::int32_t coefficients[64] = {};
    // Streams pad blocks to whole words with end codes where a block's
    // first halfword would be; the ring answers 0 when it runs dry.
    std::uint32_t h;
    do
        h = ring_halfword();
    while (h == end_of_block);
    const std::int32_t* table = tables[h >> 10];
    coefficients[0] = signed10(h) * 4;
    // A block ends at its end code, at a run past the last position, or
    // as soon as the last position is written.
    for (std::uint32_t k = 0; k < 63;) {
        h = ring_halfword();
        if (h == end_of_block)
            break;
        k += (h >> 10) + 1;
        if (k > 63)
            break;
        coefficients[zigzag[k]] = static_cast<std::int32_t>((std::int64_t(signed10(h)) * table[k]) >> 12);
    }
    mdec_idct(coefficients, idct_table, idct_transposed, out);
}

void kel_mdec::mdec_decode_block(std::uint8_t* out, bool rgb15)
{
    std::int32_t blocks[6][64];
    for (int b = 0; b < 6; ++b)
        decode_8x8(b < 2 ? chroma_tables : luma_tables, blocks[b]);
    convert_macroblock(blocks, out, rgb15);
}

void kel_mdec::save_state(chunk_outfile& out)
{
    out.open_chunk(mdec_tag);
    out.write32(command);
    out.write32(mdec_status);
    out.write(luma_tables, sizeof luma_tables);
    out.write(chroma_tables, sizeof chroma_tables);
    out.write32(ring_capacity);
    out.write(ring.get(), ring_capacity);
    out.write32(ring_read);
    out.write32(ring_write);
    out.write32(ring_fill);
    out.write(idct_table, sizeof idct_table);
    out.write(idct_transposed, sizeof idct_transposed);
    out.write32(params_left);
    out.write32(params_taken);
    out.write(param_words, sizeof param_words);
    out.write32(control);
    out.write32(output_size);
    out.write32(output_read);
    out.write(output, sizeof output);
    out.close_chunk();
}

chunk_result kel_mdec::load_state(state_tag tag, chunk_infile& in, state_pass pass)
{
    if ((tag & 0xFFFFFF00) != (mdec_tag & 0xFFFFFF00))
        return chunk_result::not_mine;
    std::uint32_t version = tag & 0xFF;
    if (version > 3)
        return chunk_result::not_mine;

    // Everything but the tables and the ring is read into a copy first; the
    // decoder changes only when the whole chunk was read and every offset and
    // count in it makes sense. The tables' and the ring's bytes are any
    // bytes: they are passed over here and read only once the rest holds.
    struct loaded_state {
        std::uint32_t command, mdec_status, ring_capacity, ring_read, ring_write, ring_fill;
        std::int32_t idct_table[64], idct_transposed[64];
        std::uint32_t params_left = 0, params_taken = 0, param_words[32] = {};
        std::uint32_t control = 0, output_size = 0, output_read = 0;
        std::uint8_t output[768] = {};
    };
    auto s = std::make_unique<loaded_state>();
    std::memcpy(s->idct_table, idct_table, sizeof idct_table);
    std::memcpy(s->idct_transposed, idct_transposed, sizeof idct_transposed);
    bool ok = in.read32(&s->command) && in.read32(&s->mdec_status);
    const std::uint64_t tables_at = in.tell();
    ok = ok && in.seek_cur(std::int64_t(sizeof luma_tables + sizeof chroma_tables));
    // Older chunks do not record the ring's size: it is the decoder's own.
    s->ring_capacity = ring_capacity;
    if (ok && version >= 2)
        ok = in.read32(&s->ring_capacity) && s->ring_capacity >= 4 && s->ring_capacity % 4 == 0 &&
             s->ring_capacity <= max_ring_capacity;
    const std::uint64_t ring_at = in.tell();
    ok = ok && ring_at <= in.size() && in.size() - ring_at >= s->ring_capacity &&
         in.seek_cur(std::int64_t(s->ring_capacity)) && in.read32(&s->ring_read) && in.read32(&s->ring_write) &&
         in.read32(&s->ring_fill);
    if (ok && version >= 1)
        ok = in.read(s->idct_table, sizeof s->idct_table) && in.read(s->idct_transposed, sizeof s->idct_transposed);
    if (ok && version >= 2)
        ok = in.read32(&s->params_left) && in.read32(&s->params_taken) && in.read(s->param_words, sizeof s->param_words);
    if (ok && version >= 3)
        ok = in.read32(&s->control) && in.read32(&s->output_size) && in.read32(&s->output_read) &&
             in.read(s->output, sizeof s->output);
    if (ok) {
        std::uint32_t cap = s->ring_capacity;
        ok = s->ring_read < cap && s->ring_write < cap && s->ring_fill <= cap && s->ring_read % 2 == 0 &&
             s->ring_fill % 2 == 0 && (std::uint64_t(s->ring_read) + s->ring_fill) % cap == s->ring_write;
        bool table = s->command == command_idct || s->command == command_quant;
        if (table)
            ok = ok && s->params_taken <= table_words && s->params_left <= table_words - s->params_taken;
        else
            ok = ok && s->params_taken == 0 && s->params_left <= 0xFFFF;
        const std::uint32_t size = s->output_size;
        ok = ok && (size == 0 || size == 32 || size == 64 || size == 512 || size == 768) && s->output_read <= size;
    }
    if (!ok) {
        std::printf("kel_mdec: state chunk refused\n");
        return chunk_result::refused;
    }
    if (pass == state_pass::check)
        return chunk_result::accepted;
    // The chunk holds the tables and the ring, so their reads come up short
    // only when the medium fails under them. They go straight into place, a
    // ring of another capacity into new memory.
    std::unique_ptr<std::uint8_t[]> bytes;
    if (s->ring_capacity != ring_capacity)
        bytes.reset(new std::uint8_t[s->ring_capacity]);
    const std::uint64_t end_at = in.tell();
    if (!in.seek_begin(tables_at) || !in.read(luma_tables, sizeof luma_tables) ||
        !in.read(chroma_tables, sizeof chroma_tables) || !in.seek_begin(ring_at) ||
        !in.read(bytes ? bytes.get() : ring.get(), s->ring_capacity) || !in.seek_begin(end_at)) {
        std::printf("kel_mdec: state chunk refused\n");
        return chunk_result::refused;
    }
    command = s->command;
    mdec_status = s->mdec_status;
    ring_capacity = s->ring_capacity;
    if (bytes)
        ring = std::move(bytes);
    ring_read = s->ring_read;
    ring_write = s->ring_write;
    ring_fill = s->ring_fill;
    std::memcpy(idct_table, s->idct_table, sizeof idct_table);
    std::memcpy(idct_transposed, s->idct_transposed, sizeof idct_transposed);
    params_left = s->params_left;
    params_taken = s->params_taken;
    std::memcpy(param_words, s->param_words, sizeof param_words);
    control = s->control & 0x60000000;
    output_size = s->output_size;
    output_read = s->output_read;
    std::memcpy(output, s->output, sizeof output);
    return chunk_result::accepted;
}

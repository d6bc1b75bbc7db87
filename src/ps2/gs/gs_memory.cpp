// Local memory: the page, block and column layout of the 13 pixel formats.
#include "ps2/gs/gs.h"

#include <algorithm>
#include <cstring>

namespace {

// Block numbers of a page, row by row from the top.
constexpr uint8_t blocks_32[4][8] = {
    {0, 1, 4, 5, 16, 17, 20, 21},
    {2, 3, 6, 7, 18, 19, 22, 23},
    {8, 9, 12, 13, 24, 25, 28, 29},
    {10, 11, 14, 15, 26, 27, 30, 31},
};
constexpr uint8_t blocks_16[8][4] = {
    {0, 1, 8, 9}, {2, 3, 10, 11}, {4, 5, 12, 13}, {6, 7, 14, 15},
    {16, 17, 24, 25}, {18, 19, 26, 27}, {20, 21, 28, 29}, {22, 23, 30, 31},
};
constexpr uint8_t blocks_16s[8][4] = {
    {0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27},
    {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31},
};
constexpr uint8_t blocks_z16[8][4] = {
    {24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22}, {29, 31, 21, 23},
    {8, 10, 0, 2}, {9, 11, 1, 3}, {12, 14, 4, 6}, {13, 15, 5, 7},
};
constexpr uint8_t blocks_4[8][4] = {
    {0, 2, 8, 10}, {1, 3, 9, 11}, {4, 6, 12, 14}, {5, 7, 13, 15},
    {16, 18, 24, 26}, {17, 19, 25, 27}, {20, 22, 28, 30}, {21, 23, 29, 31},
};

// Layout is held as two independent choices: which block of the page a pixel falls in, and how
// bytes are ordered inside that block. Formats that differ only in which bits of a word they use,
// such as psmct32 and psmt8h, therefore share both, and the pixel accessors pick out the bits.
enum class arrangement { b32, z32, b16, b16s, z16, z16s, b8, b4 };
enum class inner { w32, w16, t8, t4 };

struct format {
    uint32_t psm;
    gs_psm_record record;
    arrangement blocks;
    inner bytes;
};

// The position of an entry here is its index in gs_swizzle_tables and the value stored in
// gs_psm_index. The length is repeated as 13 in that array and in build_tables, so a new format
// has to change all three.
constexpr format formats[] = {
    {gs_psm::psmct32, {1, 5, 6, 31, 0, 3, 3}, arrangement::b32, inner::w32},
    {gs_psm::psmct24, {1, 5, 6, 31, 0, 3, 3}, arrangement::b32, inner::w32},
    {gs_psm::psmct16, {3, 6, 6, 63, 0, 3, 4}, arrangement::b16, inner::w16},
    {gs_psm::psmct16s, {3, 6, 6, 63, 0, 3, 4}, arrangement::b16s, inner::w16},
    {gs_psm::psmt8, {5, 6, 7, 63, 1, 4, 4}, arrangement::b8, inner::t8},
    {gs_psm::psmt4, {6, 7, 7, 127, 1, 4, 5}, arrangement::b4, inner::t4},
    {gs_psm::psmt8h, {1, 5, 6, 31, 0, 3, 3}, arrangement::b32, inner::w32},
    {gs_psm::psmt4hl, {1, 5, 6, 31, 0, 3, 3}, arrangement::b32, inner::w32},
    {gs_psm::psmt4hh, {1, 5, 6, 31, 0, 3, 3}, arrangement::b32, inner::w32},
    {gs_psm::psmz32, {2, 5, 6, 31, 0, 3, 3}, arrangement::z32, inner::w32},
    {gs_psm::psmz24, {2, 5, 6, 31, 0, 3, 3}, arrangement::z32, inner::w32},
    {gs_psm::psmz16, {4, 6, 6, 63, 0, 3, 4}, arrangement::z16, inner::w16},
    {gs_psm::psmz16s, {4, 6, 6, 63, 0, 3, 4}, arrangement::z16s, inner::w16},
};

uint32_t block_number(arrangement a, uint32_t column, uint32_t row)
{
    switch (a) {
    case arrangement::b32:
    case arrangement::b8:
        return blocks_32[row][column];
    case arrangement::z32:
        // The XOR swaps blocks 0-7 with 24-31 and 8-15 with 16-23: block 0 becomes 24 and block 16
        // becomes 8. It also makes the offset of pixel (0, 0) nonzero, which build_tables has to
        // account for.
        return blocks_32[row][column] ^ 24;
    case arrangement::b16:
        return blocks_16[row][column];
    case arrangement::b16s:
        return blocks_16s[row][column];
    case arrangement::z16:
        return blocks_z16[row][column];
    case arrangement::z16s:
        return blocks_16s[row][column] ^ 24;
    case arrangement::b4:
        return blocks_4[row][column];
    }
    return 0;
}

// Byte position in a 64-byte column of words, where pixels lie in pairs: two neighbours in x fill
// 8 bytes, the row below fills the next 8, then the next pair follows. For x = 5, r = 1 this gives
// 32 + 4 + 8 = 44.
uint32_t column_bytes(uint32_t x, uint32_t r)
{
    return 16 * ((x % 8) / 2) + 4 * (x % 2) + 8 * r;
}

uint32_t in_block_offset(inner kind, uint32_t x, uint32_t y)
{
    switch (kind) {
    case inner::w32:
        return 64 * (y / 2) + column_bytes(x, y % 2);
    case inner::w16:
        return 64 * (y / 2) + column_bytes(x, y % 2) + 2 * ((x / 8) % 2);
    case inner::t8:
    case inner::t4: {
        uint32_t c = y / 4;
        uint32_t r = y % 4;
        // The upper and lower row pairs of a column swap their groups of four pixels, and odd
        // columns swap the other pair. For 8-bit pixels at x = 0, y = 2, x becomes 4, so the
        // offset is 32 from the column position plus 1 from r / 2, giving 33.
        uint32_t xs = (((r / 2) ^ (c % 2)) & 1) ? x ^ 4 : x;
        if (kind == inner::t8)
            return 64 * c + column_bytes(xs, r % 2) + 2 * ((xs / 8) % 2) + r / 2;
        // This is only the byte. Two 4-bit pixels share it, and the accessors choose the half from
        // bit 1 of y.
        return 64 * c + column_bytes(xs, r % 2) + xs / 8;
    }
    }
    return 0;
}

// The in-page byte offset of a pixel, straight from the arrangement.
uint32_t page_offset(const format& f, uint32_t x, uint32_t y)
{
    const gs_psm_record& p = f.record;
    // The masks keep the block lookup within its table, since build_tables asks for coordinates up
    // to 127 even where a page is only 64 pixels wide or 32 high.
    x &= (1u << p.page_width_log2) - 1;
    y &= p.page_height_mask;
    uint32_t bw = 1u << p.block_width_log2;
    uint32_t bh = 1u << p.block_height_log2;
    // For psmct32 at (9, 3), block 1 gives 256 and position (1, 3) within it gives 64 + 12, so the
    // result is 332.
    return 256 * block_number(f.blocks, x / bw, y / bh) + in_block_offset(f.bytes, x % bw, y % bh);
}

} // namespace

gs_swizzle gs_swizzle_tables[13];
int8_t gs_psm_index[64];

namespace {

bool build_tables()
{
    // Filling with -1 first marks each format number that has no entry in `formats`.
    std::memset(gs_psm_index, -1, sizeof gs_psm_index);
    for (int i = 0; i < 13; i++) {
        const format& f = formats[i];
        gs_swizzle& s = gs_swizzle_tables[i];
        s.psm = f.record;
        // Every layout is affine over XOR in the bits of x and y, so the
        // offset splits into a part from x and one from y. The constant part
        // (the Z formats' block XOR) goes with x only.
        uint32_t origin = page_offset(f, 0, 0);
        for (uint32_t v = 0; v < 128; v++) {
            s.x_table[v] = page_offset(f, v, 0);
            s.y_table[v] = page_offset(f, 0, v) ^ origin;
        }
        for (uint32_t j = 0; j < 8; j++) {
            s.x_parts[0][j] = s.x_table[j];
            // Only part 0 keeps the constant. XORing it out of parts 1 and 2 means that combining
            // the three brings it in once.
            s.x_parts[1][j] = s.x_table[j << 3] ^ origin;
            // Only bit 6 is left for the third part, so odd entries repeat one value and even
            // entries the other.
            s.x_parts[2][j] = s.x_table[(j & 1) << 6] ^ origin;
            s.y_parts[0][j] = s.y_table[j];
            s.y_parts[1][j] = s.y_table[j << 3];
            s.y_parts[2][j] = s.y_table[(j & 1) << 6];
        }
        s.word_pairs = true;
        // Eight pixels from an aligned x must sit at 0, 4, 16, 20, 32, 36, 48 and 52, which is
        // what lets the span writer store them as four 8-byte pairs 16 bytes apart.
        for (uint32_t k = 0; k < 8; k++)
            s.word_pairs = s.word_pairs && s.x_table[k] == 4 * (k % 2) + 16 * (k / 2);
        // The remaining bits of x and y must not disturb those positions. Bit 3 is left out of the
        // mask because it selects the row and shifts all eight pixels alike.
        for (uint32_t v = 0; v < 128; v++)
            s.word_pairs = s.word_pairs && ((s.x_table[v & ~7u] | s.y_table[v]) & 0x37) == 0;
        gs_psm_index[f.psm] = int8_t(i);
    }
    return true;
}

const bool tables_built = build_tables();

} // namespace

// The work is done by the initialiser of tables_built, once, during static initialisation; calling
// this does not rebuild anything.
void gs_build_swizzle_tables()
{
    (void)tables_built;
}

// An unknown format gives 0, which is also a valid address, so callers that must tell the two
// apart check gs_swizzle_of first, as the pixel accessors do.
uint32_t gs_pixel_address(uint32_t psm, uint32_t x, uint32_t y, uint32_t base, uint32_t width)
{
    const gs_swizzle* s = gs_swizzle_of(psm);
    return s ? gs_layout_address(*s, x, y, base, width) : 0;
}

namespace {

uint32_t load32(const uint8_t* mem, uint32_t address)
{
    uint32_t v;
    std::memcpy(&v, mem + (address & ~3u), 4);
    return v;
}

void store32(uint8_t* mem, uint32_t address, uint32_t v)
{
    std::memcpy(mem + (address & ~3u), &v, 4);
}

uint16_t load16(const uint8_t* mem, uint32_t address)
{
    uint16_t v;
    std::memcpy(&v, mem + (address & ~1u), 2);
    return v;
}

} // namespace

uint32_t gs_read_pixel(const ps2gs& gs, uint32_t psm, uint32_t x, uint32_t y, uint32_t base, uint32_t width,
                       bool write_back)
{
    if (!gs_swizzle_of(psm))
        return 0;
    uint32_t a = gs_pixel_address(psm, x, y, base, width);
    // This has to come before the load below, or the pixel could be stale. The whole 256-byte
    // block is stamped as written, whether or not the renderer changed it: address 0x2345 means
    // block 0x23, bytes 0x2300 to 0x23FF.
    if (write_back && gs.renderer) {
        // The renderer may bring the block up to date in local memory.
        gs.renderer->block_read(a >> 8);
        gs_memory_written(const_cast<ps2gs&>(gs), a & ~255u, 256);
    }
    const uint8_t* mem = gs.local_memory;
    switch (psm) {
    case gs_psm::psmct32:
    case gs_psm::psmct24:
    case gs_psm::psmz32:
    case gs_psm::psmz24:
        return load32(mem, a);
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
    case gs_psm::psmz16:
    case gs_psm::psmz16s:
        return load16(mem, a);
    case gs_psm::psmt8:
        return mem[a];
    case gs_psm::psmt4:
        return (y & 2) ? mem[a] >> 4 : mem[a] & 15;
    case gs_psm::psmt8h:
        return load32(mem, a) >> 24;
    case gs_psm::psmt4hl:
        return (load32(mem, a) >> 24) & 15;
    case gs_psm::psmt4hh:
        return load32(mem, a) >> 28;
    default:
        return 0;
    }
}

void gs_write_pixel(ps2gs& gs, uint32_t psm, uint32_t x, uint32_t y, uint32_t base, uint32_t width, uint32_t value,
                    bool stamp)
{
    if (!gs_swizzle_of(psm))
        return;
    uint32_t a = gs_pixel_address(psm, x, y, base, width);
    if (stamp && gs.renderer)
        gs.renderer->block_written(a >> 8);
    // One pixel lies in a single page, so its stamp is set directly, from the same counter that
    // gs_memory_written advances.
    gs.page_written[a >> 13] = ++gs.memory_writes;
    uint8_t* mem = gs.local_memory;
    switch (psm) {
    case gs_psm::psmct32:
    case gs_psm::psmct24:
    case gs_psm::psmz32:
    case gs_psm::psmz24:
        store32(mem, a, value);
        break;
    case gs_psm::psmct16:
    case gs_psm::psmct16s:
    case gs_psm::psmz16:
    case gs_psm::psmz16s: {
        uint16_t v = uint16_t(value);
        std::memcpy(mem + (a & ~1u), &v, 2);
        break;
    }
    case gs_psm::psmt8:
        mem[a] = uint8_t(value);
        break;
    case gs_psm::psmt4:
        mem[a] = (y & 2) ? uint8_t((mem[a] & 0x0F) | (value & 15) << 4) : uint8_t((mem[a] & 0xF0) | (value & 15));
        break;
    case gs_psm::psmt8h:
        // The high-byte formats share their word with other data, so the word is read, only their
        // own bits are replaced, and it is stored back.
        store32(mem, a, (load32(mem, a) & 0x00FFFFFF) | value << 24);
        break;
    case gs_psm::psmt4hl:
        store32(mem, a, (load32(mem, a) & 0xF0FFFFFF) | (value & 15) << 24);
        break;
    case gs_psm::psmt4hh:
        store32(mem, a, (load32(mem, a) & 0x0FFFFFFF) | (value & 15) << 28);
        break;
    default:
        break;
    }
}

void gs_memory_written(ps2gs& gs, uint32_t address, uint32_t bytes)
{
    // Zero must leave here: at address 0 the subtraction below would wrap to a huge last page.
    if (bytes == 0)
        return;
    const uint64_t count = ++gs.memory_writes;
    const uint32_t first = (address & gs_local_memory_mask) >> 13;
    // Widened to 64 bits so that a large byte count cannot overflow the sum. For address 8190 and
    // 4 bytes, first is 0 and last is 1, so both pages are stamped.
    const uint64_t last = (uint64_t(address & gs_local_memory_mask) + bytes - 1) >> 13;
    // The cap stops a range longer than memory from stamping a page twice; the modulo below
    // carries a range past the end round to page 0.
    const uint32_t pages = uint32_t(std::min<uint64_t>(last - first + 1, gs_page_count));
    for (uint32_t k = 0; k < pages; k++)
        gs.page_written[(first + k) % gs_page_count] = count;
}

void gs_all_memory_written(ps2gs& gs)
{
    gs_memory_written(gs, 0, gs_local_memory_size);
}

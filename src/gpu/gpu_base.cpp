#include "gpu/gpu_base.h"

#include "core/profile.h"
#include "gpu/gpu_capture.h"
#include "gpu/gpu_commands.h"
#include "log/log.h"
#include "win/chunk_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t vram_size = 1024 * 512;

uint16_t& vram_at(uint16_t* vram, uint32_t x, uint32_t y)
{
    return vram[(y & 0x1FF) * 1024 + (x & 0x3FF)];
}

int32_t sign_extend_11(uint32_t value)
{
    return int32_t(value << 21) >> 21;
}

// A width above 1024 or a height above 512 keeps only its low bits.
uint32_t reduce_width(uint32_t w) { return w > 1024 ? w & 0x3FF : w; }
uint32_t reduce_height(uint32_t h) { return h > 512 ? h & 0x1FF : h; }

}  // namespace

texture_window decode_texture_window(uint32_t word)
{
    texture_window t;
    t.x = ((word >> 10) & 0x1F) * 8;
    t.y = ((word >> 15) & 0x1F) * 8;
    t.w = 256 - (word & 0x1F) * 8;
    t.h = 256 - ((word >> 5) & 0x1F) * 8;
    // The window is the largest power of two the mask leaves, aligned.
    t.w &= -t.w;
    t.h &= -t.h;
    t.x &= ~(t.w - 1);
    t.y &= ~(t.h - 1);
    return t;
}

uint32_t gp0_packet_words(uint32_t word)
{
    const int n = gp0_class_table[word >> 29].length(word);
    return n >= 0 ? uint32_t(n) + 1 : 0;
}

gpu_base::gpu_base() : vram(new uint16_t[vram_size]()) {}

gpu_base::~gpu_base()
{
    gpu_capture_free(capture_head);
    delete[] vram;
}

uint32_t gpu_base::gpu_read32(uint32_t address)
{
    if ((address & 7) == 4) {
        // Bit 31 is the interlace field: the frame's parity, taken from the
        // previous frame during the first 32 lines; always set without interlace.
        if (gpustat & (1u << 22)) {
            uint32_t frame = link.frame_counter ? link.frame_counter() : 0;
            const uint32_t line = link.current_scanline ? link.current_scanline() : 0;
            if (line < 32)
                frame -= 1;
            gpustat = (gpustat & 0x7FFFFFFF) | (frame & 1) << 31;
        } else {
            gpustat |= 0x80000000u;
        }
        // Bit 27: a VRAM-to-CPU transfer has words ready. Bit 25 follows the
        // DMA direction: 0 never, 1 always, 2 bit 28 (ready for words), 3 bit
        // 27.
        uint32_t value = gpustat & ~((1u << 25) | (1u << 27));
        if (transfer_left != 0 && transfer_dir == 1)
            value |= 1u << 27;
        switch ((value >> 29) & 3) {
        case 1:
            value |= 1u << 25;
            break;
        case 2:
            value |= (value >> 28 & 1) << 25;
            break;
        case 3:
            value |= (value >> 27 & 1) << 25;
            break;
        default:
            break;
        }
        return value;
    }
    if (transfer_left != 0 && transfer_dir == 1)
        gpu_vram_read(&gpuread, 1);
    return gpuread;
}

void gpu_base::gpu_write32(uint32_t address, uint32_t value)
{
    if ((address & 7) == 0) {
        profile_scope drawing(profile.render);
        gp0_write(value);
    } else {
        gp1_write(value);
    }
}

void gpu_base::gp1_write(uint32_t word)
{
    KEL_LOG(log_gpu, "gpu: gp1 %08x", word);
    if (capturing)
        gpu_capture_add_value(*this, capture_kind::gp1, word);
    const uint32_t command = word >> 24;
    if (command <= 0x10)
        gp1_table[command].handler(*this, word);
}

void gpu_base::gp0_write(uint32_t word)
{
    if (transfer_left != 0 && transfer_dir == 0) {
        if (capturing)
            gpu_capture_add_value(*this, capture_kind::image_word, word);
        gpu_vram_write(&word, 1);
        return;
    }
    collect_word(word);
}

void gpu_base::collect_word(uint32_t word)
{
    if (packet_left == 0) {
        const int n = gp0_class_table[word >> 29].length(word);
        packet_left = n >= 0 ? n + 1 : -1;
        packet_pos = 0;
        long_packet.clear();
        polyline_dropping = false;
    }
    if (polyline_dropping) {
        // The polyline outgrew its buffer and was drawn; its remaining
        // vertices are passed over.
        if (is_polyline_terminator(word)) {
            packet_left = 0;
            polyline_dropping = false;
        }
        return;
    }
    if (packet_pos < 16) {
        packet[packet_pos] = word;
    } else {
        if (packet_pos == 16)
            long_packet.assign(packet, packet + 16);
        long_packet.push_back(word);
    }
    ++packet_pos;

    if (packet_left == -1) {
        // The command word is no vertex: whatever its bits, it ends nothing.
        if (packet_pos > 1 && is_polyline_terminator(word)) {
            packet_left = 0;
        } else if (packet_pos == polyline_limit - 1) {
            long_packet.push_back(0x55555555);
            ++packet_pos;
            run_collected_packet();
            polyline_dropping = true;
            return;
        }
    } else {
        --packet_left;
    }
    if (packet_left == 0)
        run_collected_packet();
}

void gpu_base::run_collected_packet()
{
    const uint32_t* words = packet_pos > 16 ? long_packet.data() : packet;
    if (capturing)
        gpu_capture_add_data(*this, capture_kind::packet, words, packet_pos * 4);
    gpu_execute_packet(words);
}

const uint32_t* gpu_base::gpu_execute_packet(const uint32_t* first)
{
    const uint32_t word = first[0];
    const uint32_t cls = word >> 29;
    KEL_LOG(log_gpu, "gpu: gp0 %08x", word);
    if (skip_drawing && cls < 4) {
        const int n = gp0_class_table[cls].length(word);
        if (n >= 0)
            return first + 1 + n;
        const uint32_t* p = first;
        while (!is_polyline_terminator(*p))
            ++p;
        return p + 1;
    }
    return gp0_class_table[cls].execute(*this, word, first);
}

const uint32_t* gpu_base::gpu_feed_words(const uint32_t* first, const uint32_t* end, const uint32_t* limit)
{
    while (first < end) {
        if (transfer_left != 0 && transfer_dir == 0) {
            const uint32_t n = uint32_t(std::min<ptrdiff_t>(end - first, transfer_left));
            gpu_vram_write(first, n);
            first += n;
            continue;
        }
        const ptrdiff_t available = limit - first;
        const int n = gp0_class_table[first[0] >> 29].length(first[0]);
        if (n >= 0) {
            if (available >= n + 1) {
                first = gpu_execute_packet(first);
            } else {
                // The packet runs past the memory it lies in: the missing
                // words read as zero.
                uint32_t whole[16] = {};
                std::copy(first, limit, whole);
                gpu_execute_packet(whole);
                first = limit;
            }
            continue;
        }
        // A polyline is looked for and drawn up to the length a GP0 write
        // collects; one without a terminator by then, or before the end of
        // the memory it lies in, is drawn with what fits and the words after
        // it are read as packets. Without the bound, every list node starting
        // a polyline in memory that holds no terminator draws half a million
        // vertices.
        const uint32_t* bound = first + std::min<ptrdiff_t>(available, polyline_limit - 1);
        const uint32_t* terminator = std::find_if(first + 1, bound, is_polyline_terminator);
        if (terminator != bound) {
            first = gpu_execute_packet(first);
        } else {
            std::vector<uint32_t> whole(first, bound);
            whole.push_back(0x55555555);
            gpu_execute_packet(whole.data());
            first = bound;
        }
    }
    return first;
}

void gpu_base::gpu_vram_write(const uint32_t* words, uint32_t count)
{
    count = std::min(count, transfer_left);
    dma_image_words += count;
    // The mask settings apply to loaded pixels as to drawn ones: bit 15 is
    // forced on, and a destination pixel with bit 15 is kept.
    const uint16_t set_mask = (gpustat & (1u << 11)) ? 0x8000 : 0;
    const bool check_mask = (gpustat & (1u << 12)) != 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t word = words[i];
        --transfer_left;
        const int pixels = (transfer_left == 0 && odd_pixel) ? 1 : 2;
        for (int p = 0; p < pixels; ++p) {
            uint16_t& dest = vram_at(vram, transfer_x + cursor_x, transfer_y + cursor_y);
            if (!check_mask || !(dest & 0x8000))
                dest = uint16_t(word >> (16 * p)) | set_mask;
            if (++cursor_x == transfer_w) {
                cursor_x = 0;
                ++cursor_y;
            }
        }
    }
    if (count != 0 && transfer_left == 0)
        vram_written(int(transfer_x), int(transfer_y), int(transfer_x + transfer_w), int(transfer_y + transfer_h));
}

void gpu_base::gpu_vram_read(uint32_t* words, uint32_t count)
{
    count = std::min(count, transfer_left);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        for (int p = 0; p < 2; ++p) {
            word |= uint32_t(vram_at(vram, transfer_x + cursor_x, transfer_y + cursor_y)) << (16 * p);
            if (++cursor_x == transfer_w) {
                cursor_x = 0;
                ++cursor_y;
            }
        }
        words[i] = word;
        --transfer_left;
    }
}

// A VRAM transfer of w x h pixels at (x, y), in the words of two pixels that
// carry them; dir 0 loads, 1 stores.
void gpu_base::start_transfer(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dir)
{
    const uint32_t pixels = w * h;
    transfer_left = pixels / 2 + (pixels & 1);
    transfer_x = x & 0x3FF;
    transfer_y = y & 0x1FF;
    transfer_w = reduce_width(w);
    transfer_h = reduce_height(h);
    cursor_x = cursor_y = 0;
    transfer_dir = dir;
}

void gpu_base::loadimage(const uint32_t* p)
{
    const uint32_t x = p[1] & 0xFFFF, y = p[1] >> 16, w = p[2] & 0xFFFF, h = p[2] >> 16;
    sync_vram(int(x), int(y), int(x + w), int(y + h));
    if (w == 0 || h == 0)
        return;
    start_transfer(x, y, w, h, 0);
    odd_pixel = ((w * h) & 1) != 0;
}

void gpu_base::storeimage(const uint32_t* p)
{
    const uint32_t x = p[1] & 0xFFFF, y = p[1] >> 16, w = p[2] & 0xFFFF, h = p[2] >> 16;
    if (w == 0 || h == 0)
        return;
    start_transfer(x, y, w, h, 1);
    sync_vram(int(transfer_x), int(transfer_y), int(transfer_x + transfer_w), int(transfer_y + transfer_h));
}

// Copies row by row from the top, each source row read whole before its
// destination row is written, as the console does: a copy to the side moves
// the block, while a copy one row down repeats the first row.
void gpu_base::moveimage(const uint32_t* p)
{
    const uint32_t sx = p[1] & 0x3FF, sy = (p[1] >> 16) & 0x1FF;
    const uint32_t dx = p[2] & 0x3FF, dy = (p[2] >> 16) & 0x1FF;
    const uint32_t w = reduce_width(p[3] & 0xFFFF), h = reduce_height(p[3] >> 16);
    sync_vram(int(sx), int(sy), int(sx + w), int(sy + h));
    sync_vram(int(dx), int(dy), int(dx + w), int(dy + h));
    uint16_t row[1024];
    for (uint32_t j = 0; j < h; ++j) {
        for (uint32_t i = 0; i < w; ++i)
            row[i] = vram_at(vram, sx + i, sy + j);
        for (uint32_t i = 0; i < w; ++i)
            vram_at(vram, dx + i, dy + j) = row[i];
    }
    vram_written(int(dx), int(dy), int(dx + w), int(dy + h));
}

void gpu_base::environment(uint32_t word)
{
    switch ((word >> 24) & 0x0F) {
    case 1:
        gpustat = (gpustat & ~0x7FFu) | (word & 0x7FF);
        draw_mode_changed();
        break;
    case 2: {
        const texture_window window = decode_texture_window(word);
        texwin_x = window.x;
        texwin_y = window.y;
        texwin_w = window.w;
        texwin_h = window.h;
        draw_mode_changed();
        break;
    }
    case 3:
        draw_x1 = int32_t(word & 0x3FF);
        draw_y1 = int32_t((word >> 10) & 0x1FF);
        draw_area_changed();
        break;
    case 4:
        draw_x2 = int32_t(word & 0x3FF) + 1;
        draw_y2 = int32_t((word >> 10) & 0x1FF) + 1;
        draw_area_changed();
        break;
    case 5:
        draw_offset_x = offset_x = sign_extend_11(word & 0x7FF);
        draw_offset_y = offset_y = sign_extend_11((word >> 11) & 0x7FF);
        break;
    case 6:
        gpustat = (gpustat & ~(3u << 11)) | (word & 3) << 11;
        draw_mode_changed();
        break;
    default:
        break;
    }
}

uint32_t gpu_base::gpu_dma(uint32_t madr, uint32_t bcr, uint32_t chcr)
{
    profile_scope drawing(profile.render);
    dma_image_words = 0;
    const uint64_t words = uint64_t(bcr & 0xFFFF) * (bcr >> 16);
    const uint32_t direction = (gpustat >> 29) & 3;
    auto breakpoints = [&](uint32_t first, uint64_t bytes, int kind) {
        if (link.check_dma_breakpoints)
            link.check_dma_breakpoints(first & 0x7FFFFFF, uint32_t(first + bytes - 1) & 0x7FFFFFF, kind);
    };
    if (!link.host_pointer)
        return 0;

    if (direction == 2) {
        uint32_t left = 0;
        uint8_t* start = link.host_pointer(madr & ~3u, &left);
        if (!start)
            return 0;
        // A capture records the transfer: the channel's registers, then the
        // words as the transfer took them.
        const uint32_t header[3] = {madr & 0x7FFFFFF, bcr, chcr};
        std::vector<const void*> pieces;
        std::vector<uint32_t> lengths;
        auto record = [&](const void* piece, uint32_t length) {
            if (capturing) {
                pieces.push_back(piece);
                lengths.push_back(length);
            }
        };
        record(header, sizeof header);
        if (chcr & (1u << 9)) {
            breakpoints(madr, words * 4, 2);
            const uint32_t* first = reinterpret_cast<const uint32_t*>(start);
            const uint32_t* limit = first + left / 4;
            const uint32_t count = uint32_t(std::min<uint64_t>(words, left / 4));
            record(first, count * 4);
            gpu_feed_words(first, first + count, limit);
        } else if (chcr & (1u << 10)) {
            // A list whose links never end is cut after as many nodes as RAM
            // has words, or once it has carried twice the words RAM holds
            // (packets reading on past their node included): a
            // list that ends takes each of its nodes once, and a loop of full
            // nodes would otherwise feed the GPU a hundred million words.
            constexpr uint32_t ram_words = 0x80000;
            uint64_t carried = 0;
            uint32_t address = madr & 0xFFFFFC;
            for (uint32_t nodes = 0; nodes <= ram_words; ++nodes) {
                uint8_t* node = link.host_pointer(address, &left);
                if (!node || left < 4) {
                    std::printf("illegal link address %08x\n", address);
                    break;
                }
                uint32_t header;
                std::memcpy(&header, node, 4);
                const uint32_t n = header >> 24;
                breakpoints(address, 4 + uint64_t(n) * 4, 2);
                const uint32_t* first = reinterpret_cast<const uint32_t*>(node + 4);
                const uint32_t* limit = first + (left - 4) / 4;
                const uint32_t count = std::min<uint32_t>(n, (left - 4) / 4);
                // A node cut off by the end of RAM is kept whole in the
                // record, its missing words zero, so the record's nodes follow
                // each other by their counts.
                static const uint32_t zeros[255] = {};
                record(node, 4);
                record(first, count * 4);
                record(zeros, (n - count) * 4);
                // Words a packet read past the node count as carried, so a
                // loop of nodes each starting a long polyline stays bounded
                // by the words the GPU took, not by the nodes walked.
                const uint32_t* stop = gpu_feed_words(first, first + count, limit);
                carried += 1 + std::max<uint64_t>(n, uint64_t(stop - first));
                const uint32_t next = header & 0xFFFFFF;
                if (next == 0xFFFFFF || next == 0 || carried >= 2 * uint64_t(ram_words))
                    break;
                address = next & ~3u;
            }
        }
        if (capturing)
            gpu_capture_add_dma(*this, capture_kind::dma, pieces.size(), pieces.data(), lengths.data());
    } else if (direction == 3) {
        breakpoints(madr, words * 4, 3);
        uint32_t left = 0;
        uint8_t* start = link.host_pointer(madr & ~3u, &left);
        if (start) {
            const uint32_t count = uint32_t(std::min<uint64_t>(words, left / 4));
            if (count != 0 && transfer_left != 0 && transfer_dir == 1) {
                std::vector<uint32_t> read(count);
                gpu_vram_read(read.data(), count);
                std::memcpy(start, read.data(), size_t(count) * 4);
            }
            if (link.invalidate_code_range)
                link.invalidate_code_range(madr, madr + count * 4);
        }
    }
    return dma_image_words;
}

gpu_base::display_size gpu_base::gpu_display_size() const
{
    display_size size;
    const bool pal = gpustat & (1u << 20);
    size.height = (gpustat & (1u << 19)) ? (pal ? 512 : 480) : (pal ? 256 : 240);
    static const int widths[4] = {256, 320, 512, 640};
    size.width = (gpustat & (1u << 16)) ? 384 : widths[(gpustat >> 17) & 3];
    size.depth = (gpustat & (1u << 21)) ? 24 : 16;
    return size;
}

std::unique_ptr<uint16_t[]> gpu_base::gpu_vram_snapshot() const
{
    std::unique_ptr<uint16_t[]> copy(new uint16_t[vram_size]);
    std::copy(vram, vram + vram_size, copy.get());
    return copy;
}

// The chunk: the registers in declaration order, then VRAM. A polyline that
// outgrew the packet buffer is not kept.
void gpu_base::save_state(chunk_outfile& out)
{
    sync_vram(0, 0, 1024, 512);
    const bool long_polyline = packet_pos > 16 || polyline_dropping;
    out.open_chunk(gpu_state_tag);
    out.write32(gpustat);
    out.write32(gpuread);
    out.write(packet, sizeof packet);
    out.write32(long_polyline ? 0 : uint32_t(packet_left));
    out.write32(long_polyline ? 0 : packet_pos);
    const uint32_t values[] = {transfer_left,
                               transfer_x,
                               transfer_y,
                               transfer_w,
                               transfer_h,
                               cursor_x,
                               cursor_y,
                               transfer_dir,
                               display_x,
                               display_y,
                               display_x1,
                               display_x2,
                               display_y1,
                               display_y2,
                               uint32_t(draw_x1),
                               uint32_t(draw_x2 - 1),
                               uint32_t(draw_y1),
                               uint32_t(draw_y2 - 1),
                               uint32_t(draw_offset_x),
                               uint32_t(draw_offset_y),
                               texwin_x,
                               texwin_y,
                               texwin_w,
                               texwin_h,
                               uint32_t(offset_x),
                               uint32_t(offset_y)};
    for (uint32_t v : values)
        out.write32(v);
    out.write16(reserved);
    out.write8(display_flag7);
    out.write(vram, vram_size * 2);
    out.close_chunk();
}

chunk_result gpu_base::load_state(state_tag t, chunk_infile& in, state_pass pass)
{
    if (t != gpu_state_tag)
        return chunk_result::not_mine;
    uint32_t stat, read, saved_packet[16], left, pos, v[26];
    uint16_t saved_reserved;
    uint8_t flag7;
    bool ok = in.read32(&stat) && in.read32(&read) && in.read(saved_packet, sizeof saved_packet) &&
              in.read32(&left) && in.read32(&pos);
    for (uint32_t& value : v)
        ok = ok && in.read32(&value);
    ok = ok && in.read16(&saved_reserved) && in.read8(&flag7);
    // VRAM follows the registers; it is read only once the rest is found good,
    // straight into place, so that a load copies the megabyte once.
    ok = ok && in.chunk_end() >= in.tell() && in.chunk_end() - in.tell() >= vram_size * 2;

    // Everything the drawing code indexes with must lie inside VRAM; a chunk
    // that says otherwise leaves the GPU as it was.
    auto power_of_two = [](uint32_t s) { return s >= 1 && s <= 256 && (s & (s - 1)) == 0; };
    ok = ok && (int32_t(left) >= -1 && int32_t(left) <= 16) && pos <= 16 && v[7] <= 2 &&  //
         v[14] < 1024 && v[15] < 1024 && v[16] < 512 && v[17] < 512 &&                       //
         v[20] < 256 && v[21] < 256 && power_of_two(v[22]) && power_of_two(v[23]) &&
         (v[0] == 0 || (v[3] != 0 && v[4] != 0 && v[3] <= 1024 && v[4] <= 512)) &&
         (int32_t(left) <= 0 || pos + left <= 16);
    // A packet being collected agrees with its command word: a polyline goes
    // on to its terminator, any other packet has its fixed length, so that
    // the drawing code finds the end of the words it is handed.
    const uint32_t words = gp0_packet_words(saved_packet[0]);
    ok = ok && (left == 0 || (pos >= 1 && (int32_t(left) == -1 ? words == 0 : pos + left == words)));
    for (int i : {18, 19, 24, 25})
        ok = ok && int32_t(v[i]) >= -1024 && int32_t(v[i]) < 1024;
    if (!ok) {
        std::printf("gpu: state chunk refused\n");
        return chunk_result::refused;
    }
    if (pass == state_pass::check)
        return chunk_result::accepted;
    // The chunk holds the image, so the read comes up short only when the
    // medium fails under it.
    if (!in.read(vram, vram_size * 2)) {
        std::printf("gpu: state chunk refused\n");
        return chunk_result::refused;
    }
    gpustat = stat;
    gpuread = read;
    std::copy(saved_packet, saved_packet + 16, packet);
    packet_left = int32_t(left);
    packet_pos = pos;
    long_packet.clear();
    polyline_dropping = false;
    transfer_left = v[0];
    transfer_x = v[1] & 0x3FF;
    transfer_y = v[2] & 0x1FF;
    transfer_w = v[3];
    transfer_h = v[4];
    cursor_x = v[5];
    cursor_y = v[6];
    transfer_dir = v[7];
    // The chunk does not keep whether a load's last word carries one pixel;
    // the rectangle tells, so a restored load ends where it began to.
    odd_pixel = transfer_dir == 0 && ((v[3] * v[4]) & 1) != 0;
    display_x = v[8] & 0x3FF;
    display_y = v[9] & 0x1FF;
    display_x1 = v[10] & 0xFFF;
    display_x2 = v[11] & 0xFFF;
    display_y1 = v[12] & 0x3FF;
    display_y2 = v[13] & 0x3FF;
    draw_x1 = int32_t(v[14]);
    draw_x2 = int32_t(v[15]) + 1;
    draw_y1 = int32_t(v[16]);
    draw_y2 = int32_t(v[17]) + 1;
    draw_offset_x = int32_t(v[18]);
    draw_offset_y = int32_t(v[19]);
    texwin_x = v[20];
    texwin_y = v[21];
    texwin_w = v[22];
    texwin_h = v[23];
    offset_x = int32_t(v[24]);
    offset_y = int32_t(v[25]);
    reserved = saved_reserved;
    display_flag7 = flag7;
    vram_written(0, 0, 1024, 512);
    return chunk_result::accepted;
}

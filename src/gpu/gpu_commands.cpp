/*
 * Maps GPU command words to the code that runs, measures and describes them. A GP0 packet is
 * looked up by the top three bits of its first word; `length` tells how many words must follow
 * before `execute` may run, and `execute` passes the work to the drawing methods of gpu_base. A
 * GP1 word is looked up by its top byte, and its handler changes the status and display fields
 * directly. For packets of fixed size the length, the execute step and the describer must agree,
 * or the words after the packet would be read as the wrong commands.
 */
#include "gpu/gpu_commands.h"

#include "gpu/gpu_base.h"
#include "gpu/gpu_command_text.h"

#include <cstdio>

namespace {

uint32_t command_of(uint32_t word) { return word >> 24; }

// Class 0: 0x02 fills a rectangle; 0x05 only takes its six words.
int misc_length(uint32_t word)
{
    switch (command_of(word)) {
    case 0x02:
        return 2;
    case 0x05:
        return 5;
    default:
        return 0;
    }
}

// fillrect returns its own end, while other commands are stepped over by their length: one word,
// or six for 0x05.
const uint32_t* misc_execute(gpu_base& gpu, uint32_t word, const uint32_t* packet)
{
    if (command_of(word) == 0x02)
        return gpu.fillrect(packet);
    return packet + 1 + misc_length(word);
}

// Class 1: 3 or 4 vertices (bit 27), each with a texture word (bit 26), and a
// colour per vertex after the first (bit 28).
int polygon_length(uint32_t word)
{
    // A textured gouraud quad has 4 vertices with 4 texture words and 3 further colours, so 11
    // words follow. The first colour is in the command word and isn't counted.
    const int vertices = (word & (1u << 27)) ? 4 : 3;
    int length = (word & (1u << 26)) ? 2 * vertices : vertices;
    if (word & (1u << 28))
        length += vertices - 1;
    return length;
}

const uint32_t* polygon_execute(gpu_base& gpu, uint32_t word, const uint32_t* packet)
{
    // The mask drops bit 25 (blending) and bit 24 (raw texture), which the drawing method reads
    // from the packet itself. The class covers 0x20 to 0x3F, so 0x3C is what remains for the
    // default case.
    switch (command_of(word) & 0xFC) {
    case 0x20:
        return gpu.poly3(packet);
    case 0x24:
        return gpu.polyt3(packet);
    case 0x28:
        return gpu.poly4(packet);
    case 0x2C:
        return gpu.polyt4(packet);
    case 0x30:
        return gpu.polyg3(packet);
    case 0x34:
        return gpu.polygt3(packet);
    case 0x38:
        return gpu.polyg4(packet);
    default:
        return gpu.polygt4(packet);
    }
}

// Class 2: polylines (bit 27) run to their terminator; a line has two
// vertices and, gouraud (bit 28), a second colour.
int line_length(uint32_t word)
{
    // The number of vertices isn't in the command word, so a caller has to look for the
    // terminator.
    if (word & (1u << 27))
        return -1;
    return (word & (1u << 28)) ? 3 : 2;
}

const uint32_t* line_execute(gpu_base& gpu, uint32_t word, const uint32_t* packet)
{
    // Bits 24-26 don't choose the kind of line. The default case is 0x58, the gouraud polyline.
    switch (command_of(word) & 0xF8) {
    case 0x40:
        return gpu.line2(packet);
    case 0x48:
        return gpu.linen(packet);
    case 0x50:
        return gpu.lineg2(packet);
    default:
        return gpu.linegn(packet);
    }
}

// Class 3: a vertex, a texture word when textured (bit 26), and a size word
// when bits 27-28 leave the size to the packet.
int sprite_length(uint32_t word)
{
    // A textured sprite with its own size has 3 words after the first: vertex, texture word and
    // size. One of a preset size has 2.
    int length = 1;
    if (word & (1u << 26))
        ++length;
    if ((word & (3u << 27)) == 0)
        ++length;
    return length;
}

const uint32_t* sprite_execute(gpu_base& gpu, uint32_t word, const uint32_t* packet)
{
    return (word & (1u << 26)) ? gpu.sprite(packet) : gpu.rect(packet);
}

// Classes 4-6: the VRAM-to-VRAM copy, the image load and the image store.
int transfer_length(uint32_t word)
{
    switch (command_of(word)) {
    case 0x80:
        return 3;
    case 0xA0:
    case 0xC0:
        return 2;
    default:
        return 0;
    }
}

const uint32_t* transfer_execute(gpu_base& gpu, uint32_t word, const uint32_t* packet)
{
    switch (command_of(word)) {
    case 0x80:
        gpu.moveimage(packet);
        break;
    case 0xA0:
        gpu.loadimage(packet);
        break;
    case 0xC0:
        gpu.storeimage(packet);
        break;
    default:
        std::printf("illegal transfer command: %08x\n", word);
        break;
    }
    // The step comes from the length and not from the transfer methods. An illegal command thus
    // moves on by one word, and the image words of a load are not part of the packet.
    return packet + 1 + transfer_length(word);
}

// Class 7: the drawing environment.
int environment_length(uint32_t) { return 0; }

const uint32_t* environment_execute(gpu_base& gpu, uint32_t word, const uint32_t* packet)
{
    gpu.environment(word);
    return packet + 1;
}

// GP1.
void gp1_reset(gpu_base& gpu, uint32_t)
{
    // Besides the status register, the reset drops whatever was half received: the rest of a
    // packet, the rest of a transfer and the collected words of a long packet. Otherwise the next
    // GP0 word would be taken as a continuation.
    gpu.gpustat = gpustat_reset;
    gpu.packet_left = 0;
    gpu.transfer_left = 0;
    gpu.long_packet.clear();
    gpu.polyline_dropping = false;
}

// Fills the table entries of commands that have no effect here, so a handler can be called without
// a null check.
void gp1_nothing(gpu_base&, uint32_t) {}

void gp1_display_enable(gpu_base& gpu, uint32_t word)
{
    if (word & 1)
        gpu.gpustat &= ~(1u << 23);
    else
        gpu.gpustat |= 1u << 23;
}

void gp1_dma_setup(gpu_base& gpu, uint32_t word)
{
    // The two direction bits go to bits 29-30 of GPUSTAT; the others are kept.
    gpu.gpustat = (gpu.gpustat & ~(3u << 29)) | (word & 3) << 29;
}

// A new display start also moves the frame-skip decision on: the frame now
// shown was drawn under the old one.
void gp1_display_ptr(gpu_base& gpu, uint32_t word)
{
    gpu.display_x = word & 0x3FF;
    gpu.display_y = (word >> 10) & 0x1FF;
    // The decisions move along one place, from next to drawing to shown. The order matters:
    // assigning skip_drawing first would lose the decision for the frame that is now shown.
    gpu.skip_shown = gpu.skip_drawing;
    gpu.skip_drawing = gpu.skip_next;
    gpu.skip_next = 0;
    gpu.display_moved = 1;
}

void gp1_display_range_x(gpu_base& gpu, uint32_t word)
{
    gpu.display_x1 = word & 0xFFF;
    gpu.display_x2 = (word >> 12) & 0xFFF;
}

void gp1_display_range_y(gpu_base& gpu, uint32_t word)
{
    gpu.display_y1 = word & 0x3FF;
    gpu.display_y2 = (word >> 10) & 0x3FF;
}

void gp1_display_mode(gpu_base& gpu, uint32_t word)
{
    // Bits 16-22 are cleared together and rebuilt. Bits 0-5 of the command move up by 17, but bit
    // 6 goes below them to bit 16: 0x41 sets bits 17 and 16.
    uint32_t stat = gpu.gpustat & ~(0x7Fu << 16);
    stat |= (word & 3) << 17;
    stat |= ((word >> 2) & 1) << 19;
    stat |= ((word >> 3) & 1) << 20;
    stat |= ((word >> 4) & 1) << 21;
    stat |= ((word >> 5) & 1) << 22;
    stat |= ((word >> 6) & 1) << 16;
    gpu.gpustat = stat;
    gpu.display_flag7 = (word >> 7) & 1;
}

void gp1_gpu_info(gpu_base& gpu, uint32_t word)
{
    switch (word & 7) {
    case 3:
        gpu.gpuread = uint32_t(gpu.draw_x1) | uint32_t(gpu.draw_y1) << 10;
        break;
    case 4:
        // The drawing area is kept with exclusive right and lower bounds, so 1 is taken off for
        // the answer: bounds of 320 and 240 read back as 319 and 239.
        gpu.gpuread = uint32_t(gpu.draw_x2 - 1) | uint32_t(gpu.draw_y2 - 1) << 10;
        break;
    case 5:
        // Negative offsets are cut to 11 bits, so -1 reads as 0x7FF and doesn't spill into the
        // neighbouring field.
        gpu.gpuread = (uint32_t(gpu.draw_offset_x) & 0x7FF) | (uint32_t(gpu.draw_offset_y) & 0x7FF) << 11;
        break;
    case 7:
        gpu.gpuread = 2;
        break;
    default:
        gpu.gpuread = 0;
        break;
    }
}

}  // namespace

// The position is the class number, so the order is fixed. Classes 4, 5 and 6 share one set of
// functions, which tell the copy, the load and the store apart by the whole command byte.
const gp0_class gp0_class_table[8] = {
    {misc_execute, misc_length, "gpucmd", misc_text},
    {polygon_execute, polygon_length, "polygon", polygon_text},
    {line_execute, line_length, "line", line_text},
    {sprite_execute, sprite_length, "sprite", sprite_text},
    {transfer_execute, transfer_length, "transfer", transfer_text},
    {transfer_execute, transfer_length, "transfer", transfer_text},
    {transfer_execute, transfer_length, "transfer", transfer_text},
    {environment_execute, environment_length, "environment", environment_text},
};

// Indexed by command, with 0x10 as the last entry. Entries 9 to 15 have a handler but no
// description, so `text` must be checked before it is called.
const gp1_command gp1_table[17] = {
    {gp1_reset, "reset", gp1_reset_text},
    {gp1_nothing, "resetcmdbuf", gp1_resetcmdbuf_text},
    {gp1_nothing, "resetirq", gp1_resetirq_text},
    {gp1_display_enable, "displayenable", gp1_display_enable_text},
    {gp1_dma_setup, "dmasetup", gp1_dma_setup_text},
    {gp1_display_ptr, "displayptr", gp1_display_ptr_text},
    {gp1_display_range_x, "displayrangex", gp1_display_range_x_text},
    {gp1_display_range_y, "displayrangey", gp1_display_range_y_text},
    {gp1_display_mode, "displaymode", gp1_display_mode_text},
    {gp1_nothing, "illegal", nullptr},
    {gp1_nothing, "illegal", nullptr},
    {gp1_nothing, "illegal", nullptr},
    {gp1_nothing, "illegal", nullptr},
    {gp1_nothing, "illegal", nullptr},
    {gp1_nothing, "illegal", nullptr},
    {gp1_nothing, "illegal", nullptr},
    {gp1_gpu_info, "gpuinfo", gp1_gpu_info_text},
};

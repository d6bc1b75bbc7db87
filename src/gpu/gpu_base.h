#pragma once

#include "core/bus_device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The PS1 GPU as the machine sees it: GP0 and GP1 at 0x1F801810-0x1F801817,
// GPUSTAT, GPUREAD, the 1 MB VRAM, image transfers between the CPU side and
// VRAM, the drawing and display state, and the GPU side of DMA channel 2. It
// decodes every GP0 packet and hands the drawing ones to the driver operations
// that a drawing back end implements.

constexpr uint32_t gpustat_reset = 0x1C802000;
constexpr state_tag gpu_state_tag = 0x47505500;  // 'GPU' version 0

// A polyline ends at the first word whose two halves both have 5 in their top
// four bits (0x55555555 is the usual one). The front end and every back end
// use this one test, so a back end never looks past the words it was given.
constexpr bool is_polyline_terminator(uint32_t word)
{
    return (word & 0xF000F000) == 0x50005000;
}

// Bits 27-28 of a rectangle's command: its size (1, 8 or 16 square), or 0 when
// a size word follows, which is taken and stepped over. Every back end reads
// rectangles through this one decoder.
inline void rectangle_size(uint32_t command, const uint32_t*& word, int32_t& width, int32_t& height)
{
    switch ((command >> 27) & 3) {
    case 0:
        width = int32_t(*word & 0xFFFF);
        height = int32_t(*word >> 16);
        ++word;
        break;
    case 1:
        width = height = 1;
        break;
    case 2:
        width = height = 8;
        break;
    default:
        width = height = 16;
        break;
    }
}

// What the GPU needs of the machine around it; the machine assembly fills it
// in. Without it DMA moves nothing and the interlace field reads as frame 0.
struct gpu_machine_link {
    // Host pointer for a guest address inside a RAM buffer, with the bytes of
    // that buffer from there on; null when the address has none.
    std::function<uint8_t*(uint32_t address, uint32_t* bytes_left)> host_pointer;
    // Guest RAM [start, end) was written by DMA.
    std::function<void(uint32_t start, uint32_t end)> invalidate_code_range;
    // Every DMA transfer: first and last byte address (27 bits) and its kind
    // (2 GPU in, 3 GPU out).
    std::function<void(uint32_t first, uint32_t last, int kind)> check_dma_breakpoints;
    // The count of emulated frames and the scan line of the current frame.
    std::function<uint32_t()> frame_counter;
    std::function<uint32_t()> current_scanline;
};

struct gpu_capture_node;
class gpu_capture_listener;

class gpu_base : public bus_device {
public:
    gpu_base();
    ~gpu_base() override;

    // Bus: 32-bit only. A read at offset 4 is GPUSTAT, any other GPUREAD; a
    // write at offset 0 goes to GP0, any other to GP1.
    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override { return gpu_read32(address); }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override { gpu_write32(address, value); }
    state_tag tag() const override { return gpu_state_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // The drawing back end. Packet operations take the packet's first word
    // and return the pointer just past the packet (for polylines, past the
    // terminator); the words stay where they lie.
    virtual const uint32_t* fillrect(const uint32_t* packet) = 0;
    virtual const uint32_t* poly3(const uint32_t* packet) = 0;
    virtual const uint32_t* polyt3(const uint32_t* packet) = 0;
    virtual const uint32_t* poly4(const uint32_t* packet) = 0;
    virtual const uint32_t* polyt4(const uint32_t* packet) = 0;
    virtual const uint32_t* polyg3(const uint32_t* packet) = 0;
    virtual const uint32_t* polygt3(const uint32_t* packet) = 0;
    virtual const uint32_t* polyg4(const uint32_t* packet) = 0;
    virtual const uint32_t* polygt4(const uint32_t* packet) = 0;
    virtual const uint32_t* line2(const uint32_t* packet) = 0;
    virtual const uint32_t* linen(const uint32_t* packet) = 0;
    virtual const uint32_t* lineg2(const uint32_t* packet) = 0;
    virtual const uint32_t* linegn(const uint32_t* packet) = 0;
    virtual const uint32_t* sprite(const uint32_t* packet) = 0;
    virtual const uint32_t* rect(const uint32_t* packet) = 0;
    // Once per frame at vblank: show the display area.
    virtual void update_display() = 0;
    // The CPU side wrote a VRAM rectangle (right and bottom exclusive).
    virtual void vram_written(int x0, int y0, int x1, int y1) = 0;
    // The CPU side is about to read or overwrite a rectangle: vram must hold
    // its current pixels afterwards.
    virtual void sync_vram(int x0, int y0, int x1, int y1) = 0;
    virtual void draw_area_changed() = 0;
    virtual void draw_mode_changed() = 0;
    // Shows the current frame on the window again.
    virtual void present() = 0;

    uint32_t gpu_read32(uint32_t address);
    void gpu_write32(uint32_t address, uint32_t value);
    void gp0_write(uint32_t word);
    void gp1_write(uint32_t word);
    // Runs words lying in guest memory through GP0: image-load data, or whole
    // packets executed in place. A packet that starts before `end` runs whole;
    // words are never read at or past `limit` (the end of the memory they lie
    // in), a packet cut off there is completed with zero words. Returns where
    // it stopped.
    const uint32_t* gpu_feed_words(const uint32_t* first, const uint32_t* end, const uint32_t* limit);
    const uint32_t* gpu_execute_packet(const uint32_t* packet);
    void gpu_vram_write(const uint32_t* words, uint32_t count);
    void gpu_vram_read(uint32_t* words, uint32_t count);
    // DMA channel 2: moves the whole transfer at once and returns the words
    // that image loads stored into VRAM.
    uint32_t gpu_dma(uint32_t madr, uint32_t bcr, uint32_t chcr);
    struct display_size {
        int height, width, depth;
    };
    display_size gpu_display_size() const;
    std::unique_ptr<uint16_t[]> gpu_vram_snapshot() const;

    // The handlers of the command tables.
    void moveimage(const uint32_t* packet);
    void loadimage(const uint32_t* packet);
    void storeimage(const uint32_t* packet);
    void environment(uint32_t word);

    gpu_machine_link link;

    uint32_t gpustat = gpustat_reset;
    uint32_t gpuread = 0;
    uint32_t packet[16] = {};
    int32_t packet_left = 0;   // 0 none; -1 a polyline collected until its terminator
    uint32_t packet_pos = 0;   // word index of the next packet word
    uint32_t transfer_left = 0;
    uint32_t transfer_x = 0, transfer_y = 0, transfer_w = 0, transfer_h = 0;
    uint32_t cursor_x = 0, cursor_y = 0;
    uint32_t transfer_dir = 2;  // 0 load, 1 store, 2 none
    bool odd_pixel = false;
    uint32_t display_x = 0, display_y = 0;
    uint32_t display_x1 = 0, display_x2 = 0, display_y1 = 0, display_y2 = 0;
    int32_t draw_x1 = 0, draw_x2 = 640, draw_y1 = 0, draw_y2 = 480;
    int32_t draw_offset_x = 0, draw_offset_y = 0;
    uint32_t texwin_x = 0, texwin_y = 0, texwin_w = 256, texwin_h = 256;
    int32_t offset_x = 0, offset_y = 0;
    uint16_t reserved = 0;
    uint8_t display_flag7 = 0;
    uint8_t picture_changed = 0;
    uint8_t skip_drawing = 0;
    uint8_t skip_shown = 0;
    uint8_t skip_next = 0;
    uint8_t display_moved = 1;
    uint16_t* vram;  // 1024 x 512, pixel (x, y) at y x 1024 + x
    uint16_t clut_key = 0xFFFF;
    uint32_t dma_image_words = 0;

    // A polyline written through GP0 that outgrows `packet` goes on here, up
    // to polyline_limit words; the words beyond are dropped up to the
    // terminator, and the polyline is drawn with what fits.
    static constexpr uint32_t polyline_limit = 4096;
    std::vector<uint32_t> long_packet;
    bool polyline_dropping = false;

    // The GPU debugger's capture (gpu_capture.h). A request names its frames
    // and listener, then sets the flag; the next vblank starts recording.
    std::atomic<bool> capture_requested{false};
    uint32_t capture_frames = 0;
    gpu_capture_listener* capture_listener = nullptr;
    // The capture being recorded: vblanks still to record, who receives it.
    bool capturing = false;
    uint32_t frames_left = 0;
    gpu_capture_listener* receiver = nullptr;
    gpu_capture_node* capture_head = nullptr;
    gpu_capture_node* capture_tail = nullptr;
    // Scratch of the command texts: image data words the last image load
    // described announced.
    uint32_t text_owed_words = 0;

private:
    void start_transfer(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t dir);
    void collect_word(uint32_t word);
    void run_collected_packet();
    uint32_t transfer_word_count() const;
};

// The texture window of an E2 word: offsets and sizes in texels.
struct texture_window {
    uint32_t x, y, w, h;
};
texture_window decode_texture_window(uint32_t word);

// The words of the packet whose first word is `word`, first word included; 0
// for a polyline (open until its terminator).
uint32_t gp0_packet_words(uint32_t word);

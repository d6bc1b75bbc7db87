#pragma once

#include "core/bus_device.h"

#include <cstdint>

class ps2gs;

constexpr state_tag gif_tag = make_state_tag('G', 'I', 'F', 1);
// Payload of the GIF's chunk.
constexpr uint32_t gif_state_size = 92;

// GIF_STAT bits.
namespace gif_stat {
constexpr uint32_t m3r = 1u << 0;
constexpr uint32_t imt = 1u << 2;
constexpr uint32_t pse = 1u << 3;
} // namespace gif_stat

// The one entrance of the GS: GIF packets (a GIFtag and its data) from VU1's
// XGKICK (path 1), VIF1's DIRECT (path 2) and DMA channel 2 or the FIFO port
// (path 3) all go through one unpacker into GS register writes and image
// words. A path that starts inside another path's packet continues it, and
// every quadword offered is taken.
class gif : public bus_device {
public:
    explicit gif(ps2gs& gs);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}

    state_tag tag() const override { return gif_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    ps2gs& gs;
    // CTRL, MODE, STAT, an unnamed word, TAG0-TAG3, CNT, P3CNT.
    uint32_t regs[10] = {};
    uint32_t pos = 0;  // 64-bit words of the open packet consumed, its tag included
    uint32_t end = 0;  // 64-bit words of the open packet, 0 when none is open
    uint32_t skip = 0; // REGLIST padding words to drop before the next GIFtag
    uint32_t q = 0;    // the Q of the last PACKED ST
    uint32_t path = 0; // path of the open packet, 0 when none
    uint64_t gif_tag_words[2] = {};
    uint64_t packed[2] = {};
};

// One 64-bit word into the unpacker.
void gif_process(gif& g, uint64_t word, uint32_t path);
// Feeds `count` quadwords, low half first; answers count.
uint32_t gif_transfer(gif& g, const uint8_t* data, uint32_t count, uint32_t path);
// Path 1: packets from VU1 data memory at `start` up to the one whose tag has
// EOP, reading on at `ring_start` on reaching `ring_end`. One kick reads at
// most the memory's worth of words.
void gif_xgkick(gif& g, const uint8_t* start, const uint8_t* ring_end, const uint8_t* ring_start);

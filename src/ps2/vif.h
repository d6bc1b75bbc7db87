#pragma once

#include "core/bus_device.h"
#include "ps2/vu/vu_host.h"

#include <atomic>
#include <cstdint>
#include <memory>

class vu;
class gif;
class ps2dmac;

// Register numbers (bus offset / 16 within a unit's window).
namespace vif_reg {
enum : uint32_t {
    stat = 0, fbrst = 1, err = 2, mark = 3, cycle = 4, mode = 5, num = 6, mask = 7, code = 8, itops = 9,
    base = 10, ofst = 11, tops = 12, itop = 13, top = 14, r0 = 16, c0 = 20,
};
constexpr uint32_t count = 24;
} // namespace vif_reg

namespace vif_stat {
constexpr uint32_t vew = 1u << 2;
constexpr uint32_t dbf = 1u << 7;
constexpr uint32_t fqc_shift = 24;
constexpr uint32_t fqc_mask = 0x1Fu << 24;
} // namespace vif_stat

// What the decoder expects next.
namespace vif_state {
enum : uint32_t { idle = 0, stmask = 1, strow = 2, stcol = 3, mpg = 4, direct = 5, unpack = 6 };
}

// A VIF: the data path from the EE into a vector unit. It decodes the VIF
// packet stream from its DMA channel or FIFO port (VIFcodes and their data),
// loads microprograms and unpacked vectors into its VU, starts and waits for
// microprograms, keeps VIF1's double buffer and passes DIRECT data to the GIF.
// It is its VU's host, and saves its VU's state with its own.
class vif : public bus_device, public vu_host {
public:
    explicit vif(uint32_t index);

    uint8_t read8(uint32_t) override { return 0; }
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t, uint8_t) override {}
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}

    state_tag tag() const override { return make_state_tag('V', 'F', char('0' + index), 1); }
    state_tag vu_tag() const { return make_state_tag('V', 'U', char('0' + index), 1); }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    void xgkick(const uint8_t* packet, const uint8_t* end, const uint8_t* begin) override;
    uint32_t xtop() override { return regs[vif_reg::top]; }
    uint32_t xitop() override { return regs[vif_reg::itop]; }
    void vu_interrupt() override {}
    void vif_vu_stopped() override;

    const uint32_t index;
    uint32_t transfer_address = 0;
    const uint32_t vu_mask;   // one VU memory, micro or data, less one
    uint32_t vu_offset = 0;   // of the current transfer's memory in the VU's block
    uint32_t decoder_state = vif_state::idle;
    uint32_t remaining = 0;
    uint32_t unpack_code = 0;
    uint32_t vectors_written = 0;
    uint32_t element_index = 0;
    uint32_t direct_position = 0;
    uint32_t buffer[4] = {};
    uint32_t regs[vif_reg::count] = {};
    // Words that arrived while a VIFcode had to wait for the VU.
    const uint32_t ring_size;
    std::unique_ptr<uint32_t[]> ring;
    uint32_t ring_read = 0, ring_write = 0, ring_count = 0;
    // Set by the VU debugger: every microprogram start holds the VU.
    std::atomic<bool> break_on_run{false};

    // Connected by the machine.
    vu* unit = nullptr;
    gif* gif_unit = nullptr;
    ps2dmac* dmac = nullptr;
    // The command line's "-V": hold the VU at every microprogram start.
    bool break_at_start = false;
    // Holds processor 2 + index for its debugger (while the emulation runs).
    void (*request_break)(int processor) = nullptr;

    uint32_t data_offset() const { return vu_mask + 1; }
};

// Quadwords of `count` at `data` taken: executed, or kept in the ring.
uint32_t vif_receive(vif& v, const uint8_t* data, uint32_t count);
// One word of the stream; false when it must wait and be offered again.
bool vif_command(vif& v, uint32_t word);
// One word of UNPACK data; false when the UNPACK has ended.
bool vif_unpack_element(vif& v, uint32_t word);
// Writes the vector assembled in the buffer; false when the UNPACK has ended.
bool vif_unpack_write(vif& v);
void vif_mscal_prepare(vif& v);

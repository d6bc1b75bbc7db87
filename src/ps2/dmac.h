#pragma once

#include "core/bus_device.h"

#include <cstdint>

class r5900;
class vif;
class gif;

constexpr state_tag dmac_tag = make_state_tag('D', 'M', '2', 1);
constexpr int dmac_channel_count = 10;
// Tags one run of a chain reads at most. A chain that goes on beyond them (a
// loop of next tags, a device that delivers tags for ever) continues after
// dmac_continue_cycles, so that the emulation is not held inside it.
constexpr uint32_t dmac_tags_per_run = 16384;
constexpr uint64_t dmac_continue_cycles = 1000;

// D_STAT bits the controller sets, and the masks.
namespace dmac_stat {
constexpr uint32_t cis_mask = 0x3FF;
constexpr uint32_t sis = 1u << 13;
constexpr uint32_t meis = 1u << 14;
constexpr uint32_t beis = 1u << 15;
constexpr uint32_t sim = 1u << 29;
constexpr uint32_t meim = 1u << 30;
} // namespace dmac_stat

namespace dmac_chcr {
constexpr uint32_t dir = 1u << 0;
constexpr uint32_t tte = 1u << 6;
constexpr uint32_t tie = 1u << 7;
constexpr uint32_t str = 1u << 8;
} // namespace dmac_chcr

// The IOP's side of the three SIF channels, which the PS2 machine connects to
// the IOP's DMA controller and the SIF registers.
class dmac_iop_link {
public:
    virtual ~dmac_iop_link() = default;
    // The IOP's channel 9 (SIF0) is busy.
    virtual bool sif0_busy() = 0;
    // The IOP writes up to `room` words at `destination`; answers the words used.
    virtual uint32_t sif0_send(uint8_t* destination, uint32_t room) = 0;
    // The IOP takes up to `count` quadwords of SIF1 data; answers how many.
    virtual uint32_t sif1_receive(uint32_t count, const uint8_t* data) = 0;
    // SIF channel 5, 6 or 7 ended: the SIF clears that channel's pair of
    // control bits.
    virtual void sif_channel_end(int channel) = 0;
};

// One channel's registers in block order; a save state stores them so.
struct dmac_channel_regs {
    uint32_t chcr, madr, qwc, tadr, asr0, asr1, reserved0, reserved1, sadr;
};
static_assert(sizeof(dmac_channel_regs) == 36);

// The EE DMA controller: ten channels between EE memory (RAM and the
// scratchpad) and the VIFs, the GIF, the IPU, the SIF and the scratchpad. A
// channel runs at once inside the register write that starts it, block after
// block, until it ends or its device takes fewer quadwords than offered; then
// it stays started, and its device resumes it when it can take more.
class ps2dmac : public bus_device {
public:
    // The processor may be given later, before the first access.
    explicit ps2dmac(r5900* processor = nullptr);
    ~ps2dmac() override;

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t address) override;
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t address, uint32_t value) override;
    void write64(uint32_t, uint64_t) override {}

    // The continuation of a chain that used up its run (payload[0]: the channel).
    void on_event(event_node& node) override;
    state_tag tag() const override { return dmac_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    r5900* processor;
    // The far ends; a missing peer takes everything it is offered.
    vif* vifs[2] = {nullptr, nullptr};
    gif* gif_unit = nullptr;
    dmac_iop_link* iop = nullptr;

    dmac_channel_regs channels[dmac_channel_count] = {};
    uint32_t ctrl = 0, stat = 0, pcr = 0, sqwc = 0, rbsr = 0, rbor = 0, stadr = 0;
    uint32_t enabler = 0, enablew = 0;
    // Per channel: bit 0 an end condition met, bit 1 a tag's IRQ with TIE.
    uint32_t chain_flags[dmac_channel_count] = {};
};

namespace dmac_flag {
constexpr uint32_t end = 1;
constexpr uint32_t irq = 2;
} // namespace dmac_flag

void dmac_start_channel(ps2dmac& d, int channel);
// Runs the channel again when it is still started.
void dmac_resume_channel(ps2dmac& d, int channel);
void dmac_channel_end(ps2dmac& d, int channel);
void dmac_update_interrupt(ps2dmac& d);
// The two sides of the contract with a channel's device: quadwords taken or
// delivered, fewer than `count` meaning the device stalls the channel.
uint32_t dmac_write_device(ps2dmac& d, int channel, uint32_t count, const uint8_t* data);
uint32_t dmac_read_device(ps2dmac& d, int channel, uint32_t count, uint8_t* destination);

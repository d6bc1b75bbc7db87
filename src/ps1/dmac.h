#pragma once

#include "core/bus_device.h"

#include <cstdint>
#include <functional>
#include <memory>

class cpu;
class intc;

// One channel's registers.
struct dma_channel {
    std::uint32_t madr; // RAM address
    std::uint32_t bcr;  // block size in words (bits 0-15), block count (bits 16-31)
    std::uint32_t chcr; // bit 24 busy/start, bit 0 direction from RAM
    std::uint32_t tadr; // stored; channel 9 keeps the address of its next tag here
};
static_assert(sizeof(dma_channel) == 16);

// The DMA controller of the PS1 (channels 0-6 at 0x1F801080-0x1F8010FF) and, in
// PS2 mode, of the IOP (channels 7-12 at 0x1F801500-0x1F8015FF). Writing a
// channel's CHCR with bit 24 runs the whole transfer at once through the
// channel's device entry; the channel then stays busy for a fixed or computed
// number of cycles, after which a completion event clears the busy bit and, when
// the channel's interrupt is enabled, flags it in DICR and raises line 3.
class ps1dmac : public bus_device {
public:
    static constexpr state_tag dmac_tag = make_state_tag('D', 'M', 'A', 1);
    static constexpr int channel_count = 13;

    // A device's DMA entry: moves the channel's whole transfer and answers the
    // words it moved (only the GPU's answer sets a busy time).
    using dma_entry = std::function<std::uint32_t(std::uint32_t madr, std::uint32_t bcr, std::uint32_t chcr)>;

    // What channel 3 talks to in PS2 mode: the CDVD controller copies its ready
    // sector into IOP memory and answers the bytes copied; it is told when the
    // channel completes.
    struct cdvd_port {
        std::function<std::uint32_t(std::uint8_t* destination, std::uint32_t room)> dma_read;
        std::function<void()> dma_end;
    };

    // The machine builds the controller before the interrupt controller and
    // connects the two afterwards.
    explicit ps1dmac(cpu& memory);
    ~ps1dmac() override;

    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t address, std::uint16_t value) override;
    void write32(std::uint32_t address, std::uint32_t value) override;
    void write_lane(std::uint32_t address, std::uint32_t value, std::uint32_t width) override;

    void on_event(event_node& node) override;
    state_tag tag() const override { return dmac_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    void ps1dmac_start_channel(int channel);
    void ps1dmac_resume_channel(int channel);
    void ps1dmac_channel_done(int channel);

    // The IOP side of SIF0: the EE side sets sif0_dst and sif0_room (words it
    // can take) and calls this while channel 9 is busy; sif0_room then holds
    // the room left.
    void sif0_iop_send();
    // The IOP side of SIF1: takes EE data quadwords while channel 10 is busy and
    // answers the quadwords taken.
    std::uint32_t sif1_iop_receive(std::uint32_t quadwords, const std::uint8_t* data);

    cpu& memory;
    intc* interrupts = nullptr; // line 3 is raised here

    // Device entries by channel (0, 1 MDEC; 2 GPU; 3 CD-ROM; 4 SPU; 11, 12 SIO2).
    dma_entry entries[channel_count];
    // PS2 mode: channel 3 goes to the CDVD when it has a dma_read, channels 4
    // and 7 tell the SPU2 register file's core 0 or 1 that its DMA is done, and
    // channels 9 and 10 resume EE channels 5 and 6 (the EE DMA controller's
    // dmac_resume_channel).
    bool ps2_mode = false;
    cdvd_port cdvd;
    std::function<void(int core)> spu2_dma_done;
    std::function<void(int ee_channel)> resume_ee_channel;

    std::uint32_t dpcr = 0;
    std::uint32_t dicr = 0;
    std::uint32_t dpcr2 = 0;
    std::uint32_t dicr2 = 0;
    dma_channel channels[16] = {};
    std::uint32_t sif0_room = 0;
    std::uint32_t sif0_block_left = 0;
    std::uint32_t sif0_tag = 0;
    std::uint32_t sif0_source = 0;
    std::uint32_t sif1_available = 0;
    std::uint32_t sif1_block_left = 0;
    std::uint32_t sif1_tag = 0;
    std::uint32_t sif1_dest = 0;
    // Where SIF0 writes next on the EE side (set by the EE side before each call).
    std::uint8_t* sif0_dst = nullptr;
    // Guest addresses in IOP memory of the next word and of the start of the
    // current SIF0 block and SIF1 block. Every word goes through the region that
    // holds it, so a block never runs outside IOP memory.
    std::uint32_t sif0_src = 0;
    std::uint32_t sif0_src_start = 0;
    std::uint32_t sif1_dst = 0;
    std::uint32_t sif1_dst_start = 0;
    // The EE data SIF1 is taking (set by each sif1_iop_receive).
    const std::uint8_t* sif1_src = nullptr;

private:
    int channel_of(std::uint32_t address) const;
    // The channel's DPCR enable is set (always for the IOP's channels).
    bool enabled(int channel) const;
    void set_dicr(std::uint32_t value);
    void note_running();
    // Channels 0-6 that started and have not completed.
    std::uint32_t running = 0;
    std::uint32_t channel_bit(int channel) const { return channel < 7 ? channel : channel - 7; }
    void raise_dma_interrupt();
    void complete_after(int channel, std::uint32_t cycles);
    void ordering_table(dma_channel& ch);
    // Answers false when the channel stays busy without a completion event.
    bool cdvd_transfer(dma_channel& ch);
    void sif0_end_chain(const char* why);
    bool sif_block_done(int channel, std::uint32_t tag);
    void sif1_process();

    // Buffers that hold the SIF data a loaded state carried.
    std::unique_ptr<std::uint8_t[]> loaded_sif0;
    std::unique_ptr<std::uint8_t[]> loaded_sif1;
};

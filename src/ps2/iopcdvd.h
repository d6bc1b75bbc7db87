#pragma once

#include "cd/cd_media.h"
#include "core/bus_device.h"

#include <cstdint>
#include <functional>
#include <string>

class intc;
class ps1dmac;

// The register block, stored raw in the "DVD" chunk: 128 bytes.
#pragma pack(push, 1)
struct iopcdvd_registers {
    uint8_t n_status;         // 0x4E; bit 7 while a sector read runs
    uint8_t s_command;        // the last S-command
    uint8_t n_command;        // the last N-command
    uint8_t s_status;         // 0x40; bit 6 while no result byte waits
    uint8_t parameter[32];    // shared by N- and S-commands
    uint8_t config_access[3]; // mode, block, entry count (S-command 0x40)
    uint8_t result[16];
    uint8_t reserved0[32];
    uint8_t interrupt_status; // as the IOP last wrote it
    uint8_t drive_status;
    uint8_t reserved1[3];
    uint32_t parameter_count;
    uint32_t entry_counter;
    uint32_t result_index;
    uint32_t result_length;
    uint32_t lsn;          // of the running read; none after a table of contents
    uint32_t remaining;    // sectors
    uint32_t speed;        // 1, 2, 4, 12 or 24
    uint32_t sector_size;  // delivered to DMA: 2048, 2064, 2328 or 2340
    uint32_t buffered_lsn; // of the sector waiting in the buffer, or none
};
#pragma pack(pop)
static_assert(sizeof(iopcdvd_registers) == 128);

// The PS2's disc controller on the IOP's bus at 0x1F402000-0x1F4020FF, byte
// registers only. N-commands read CD and DVD sectors at the pace of a
// spinning disc and the table of contents; each sector waits in one buffer
// for IOP DMA channel 3, in one of four layouts, while the IOP keeps the
// channel busy. S-commands answer the clock, small identity queries and the
// configuration memory, kept in "cmos.bin". Every delay is an event on the
// IOP's queue; completions raise IOP interrupt line 2.
class iopcdvd : public bus_device {
public:
    static constexpr state_tag iopcdvd_tag = make_state_tag('D', 'V', 'D', 1);
    static constexpr uint32_t none = 0xFFFFFFFF;
    static constexpr uint32_t cmos_size = 1024;

    // `clock` is the IOP's in Hz; the configuration memory comes from the
    // file `cmos_name` found along the search path.
    iopcdvd(intc* interrupts, ps1dmac* dma, uint32_t clock, std::string cmos_name = "cmos.bin");
    ~iopcdvd() override;

    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t) override { return 0; }
    uint32_t read32(uint32_t) override { return 0; }
    uint64_t read64(uint32_t) override { return 0; }
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t, uint16_t) override {}
    void write32(uint32_t, uint32_t) override {}
    void write64(uint32_t, uint64_t) override {}

    void on_event(event_node& node) override;
    state_tag tag() const override { return iopcdvd_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // DMA channel 3: copies the waiting sector in the configured layout when
    // `room` bytes hold it and answers its size; 0 when none waits or it
    // does not fit.
    uint32_t iopcdvd_dma_read(uint8_t* destination, uint32_t room);
    // DMA channel 3 completed: the end-of-transfer event 500 cycles later.
    void iopcdvd_dma_end();

    intc* interrupts;
    ps1dmac* dma;
    // The disc, not owned; none without one.
    cd_media* medium = nullptr;
    // The frame counter the clock command reads.
    std::function<uint32_t()> frame_counter;

    iopcdvd_registers regs{};
    uint8_t cmos[cmos_size] = {};
    raw_sector buffer{};
    event_node* pending = nullptr; // the running read's next step
    uint64_t next_sector_time = 0;
    // One sector at speed 1: the clock / 75.
    uint32_t period;
    // Where "cmos.bin" was found, and is written back; the name itself when
    // it was not found.
    std::string cmos_path;

private:
    void n_command(uint8_t command);
    void s_command(uint8_t command);
    void start_read(uint32_t size);
    void read_table_of_contents();
    void read_sector();
    void complete();
    void queue(uint32_t kind, uint64_t due);
    void drop_pending();
    void answer(const uint8_t* bytes, uint32_t length);
    bool usable_medium();
    void write_cmos();
    uint64_t interval() const;
};

// Per-sector progress lines ("cdread:", "read_sector:", "stop" ...) go to
// stdout only when set.
extern bool iopcdvd_log_verbose;

#pragma once

#include "cd/cd_media.h"
#include "cd/msf.h"
#include "core/bus_device.h"

#include <cstdint>
#include <deque>

class cpu;
class intc;

// "-A": a sector tick whose sector has not arrived yet waits for it instead of
// trying again at the next tick.
extern bool cdrom_wait_for_sectors;
// The "StatusIcons" setting: the controller draws its activity indicators.
extern bool cdrom_status_icons;

// The SPU's two CD-audio queues as the controller feeds them.
enum class cd_audio_stream { xa, cdda };

// What the controller needs of the SPU: the XA queue that play_xa decodes
// into and the CD-audio queue of raw sectors. The SPU implements it; the
// controller has none (and streams no audio) until one is attached.
class cdrom_spu_port {
public:
    virtual ~cdrom_spu_port() = default;
    // capacity - fill of the queue.
    virtual std::uint32_t queue_room(cd_audio_stream queue) = 0;
    // The mixer is consuming the queue.
    virtual bool queue_started(cd_audio_stream queue) = 0;
    // cd_audio_queue_push: a block stamped with the LBA for the caller to fill.
    virtual std::uint8_t* queue_push(cd_audio_stream queue, std::uint32_t lba) = 0;
    virtual void queue_discard_from(cd_audio_stream queue, std::uint32_t lba) = 0;
    // cd_audio_queue_reset, then the queue's playback position = 0.
    virtual void queue_reset(cd_audio_stream queue) = 0;
    virtual bool play_xa(std::uint32_t lba, const std::uint8_t* subheader) = 0;
};

// One answer of the controller: up to 32 bytes and an interrupt type (low 4
// bits: 1 data ready, 2 complete, 3 acknowledge, 4 data end, 5 error; 0x10:
// delivered without an interrupt).
struct cdrom_response {
    std::uint8_t bytes[32];
    std::uint8_t length; // 1-32
    std::uint8_t type;
};

// The PS1 CD-ROM controller at 0x1F801800-0x1F801803. The program writes
// parameter bytes and a command byte; answers come back as response records
// announced on interrupt line 2, and data sectors come out of a data FIFO, a
// byte at a time through register 2 or in words through DMA channel 3.
// Positions on the bus are BCD; the controller keeps binary msf values.
class cdrom_controller : public bus_device {
public:
    static constexpr state_tag cdrom_tag = make_state_tag('C', 'D', 'R', 4);
    static constexpr int slots = 16;
    static constexpr std::uint32_t buffer_bytes = slots * 2352;
    static constexpr int param_bytes = 64;

    // Event kinds.
    enum : std::uint32_t { event_response = 0, event_read_start = 1, event_sector = 2, event_cdda = 3 };

    cdrom_controller(cpu& memory, intc* interrupts, std::uint32_t clock);
    // Takes the controller's events out of the queue.
    ~cdrom_controller() override;

    std::uint8_t read8(std::uint32_t address) override;
    std::uint16_t read16(std::uint32_t) override { return 0; }
    std::uint32_t read32(std::uint32_t) override { return 0; }
    std::uint64_t read64(std::uint32_t) override { return 0; }
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t, std::uint16_t) override {}
    void write32(std::uint32_t, std::uint32_t) override {}
    void write64(std::uint32_t, std::uint64_t) override {}

    void on_event(event_node& node) override;
    state_tag tag() const override { return cdrom_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // Raises line 2 unless the type has 0x10, then queues the answer.
    void cdrom_queue_response(const cdrom_response& response);
    // An answer due `delay` cycles from now; length 0 answers the drive status.
    event_node* cdrom_schedule_response(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length,
                                        std::uint32_t delay);
    // DMA channel 3: copies the FIFO's data into RAM.
    void cdrom_dma_read(std::uint32_t bcr, std::uint32_t madr, std::uint32_t chcr);

    void cdrom_start_read();
    void cdrom_stop();
    void cdrom_play_start();
    void cdrom_read_start();
    void cdrom_sector_tick();
    void cdrom_cdda_tick();
    bool cdrom_read_sector(bool wait);
    bool cdda_queue_sector(const std::uint8_t* stored, std::uint32_t lba);
    // Answers whether the controller took the disc (none always is); an
    // unusable disc is refused with a message and the controller keeps the
    // one it had.
    bool cdrom_insert_disc(cd_media* medium);

    // cdrom_command_table: the handlers and names by command byte; entry 31
    // has neither.
    struct command_entry {
        void (cdrom_controller::*handler)();
        const char* name;
    };
    static const command_entry command_table[32];

    cpu& memory;
    intc* interrupts;
    // Null until the SPU exists.
    cdrom_spu_port* spu_port = nullptr;

    std::uint8_t status = 0x09;
    std::uint8_t response_latch = 0;
    std::uint8_t int_type = 0;
    std::uint8_t index = 0;
    std::uint8_t params[param_bytes] = {};
    std::uint32_t param_pos = 0;
    std::uint8_t mode = 0;
    msf setloc_msf{0, 2, 0};
    msf position_msf{0, 2, 0};
    raw_sector sector_buffer[slots] = {};
    std::uint32_t data_start = 0;
    std::uint32_t data_read = 0;
    std::uint8_t filter_file = 0;
    std::uint8_t filter_channel = 0;
    std::uint8_t loc_bytes[8] = {};
    std::uint8_t drive_status = 0x02;
    std::uint32_t response_pos = 0;
    std::uint32_t data_size = 2048;
    std::int32_t data_count = 0;
    std::uint32_t data_offset = 24;
    std::uint32_t write_slot = 0;
    std::uint32_t read_slot = 0;
    std::uint32_t buffered = 0;
    std::deque<cdrom_response> response_queue;
    bool has_current = false;
    cdrom_response current_response{};
    bool disc_ready = false;
    bool streaming = false;
    bool first_insert = true;
    event_node* pending_event = nullptr;
    std::uint64_t next_sector_time = 0;
    std::uint32_t autopause_end = 0;
    std::int32_t xa_next = -1;
    std::int32_t cdda_next = -1;
    cd_media* disc = nullptr;
    std::uint32_t retry_period;
    std::uint32_t sector_period;
    std::uint32_t start_delay;
    char disc_name[256] = "none";
    // nop commands still answering "no disc ready" after a disc change.
    std::uint32_t change_countdown = 0;

private:
    void drive_status_for_answer();
    void answer(std::uint8_t type) { cdrom_schedule_response(type, nullptr, 0, command_delay); }
    void empty_queue(cd_audio_stream queue, std::uint32_t lba);
    void queue_event(std::uint32_t kind, std::uint64_t due);
    // Data reads run at twice the speed with mode bit 0x80; CD audio never does.
    std::uint32_t read_period() const { return mode & 0x80 ? sector_period >> 1 : sector_period; }
    void indicator(const char* text, int x, std::uint32_t counter, int bit);

    static constexpr std::uint32_t command_delay = 16000;

    void cmd_sync();
    void cmd_nop();
    void cmd_setloc();
    void cmd_play();
    void cmd_nothing() {}
    void cmd_readn();
    void cmd_stop();
    void cmd_init();
    void cmd_mute();
    void cmd_setfilter();
    void cmd_setmode();
    void cmd_getparam();
    void cmd_getlocl();
    void cmd_getlocp();
    void cmd_gettn();
    void cmd_gettd();
    void cmd_seekl();
    void cmd_test();
    void cmd_reads();
    void cmd_readtoc();

    // The 16 slots as one run of bytes, as the FIFO positions count them.
    std::uint8_t* buffer() { return reinterpret_cast<std::uint8_t*>(sector_buffer); }

    std::uint32_t cd_ticks = 0;
    std::uint32_t xa_ticks = 0;
    std::uint32_t cdda_ticks = 0;

};

// The command names by command byte; null for bytes without a command.
const char* cdrom_command_name(std::uint8_t command);

// Reads the BOOT line of the disc's "system.cnf;1" into text.
bool read_boot_name(cd_media* medium, char* text, std::uint32_t size);

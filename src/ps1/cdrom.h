#pragma once

#include "cd/cd_media.h"
#include "cd/msf.h"
#include "core/bus_device.h"

#include <cstdint>
#include <deque>
#include <initializer_list>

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
    static constexpr state_tag cdrom_tag = make_state_tag('C', 'D', 'R', 5);
    static constexpr int slots = 16;
    static constexpr std::uint32_t buffer_bytes = slots * 2352;
    static constexpr int param_bytes = 64;

    // Event kinds.
    // event_deliver makes the oldest queued answer current once the program
    // has acknowledged the one before it.
    enum : std::uint32_t {
        event_response = 0,
        event_read_start = 1,
        event_sector = 2,
        event_cdda = 3,
        event_deliver = 4,
    };

    cdrom_controller(cpu& memory, intc* interrupts, std::uint32_t clock);
    // Takes the controller's events out of the queue.
    ~cdrom_controller() override;

    std::uint8_t read8(std::uint32_t address) override;
    // The registers are a byte wide: a wider read of the data register takes
    // that many FIFO bytes, the first in the low byte; any other register
    // answers its byte in every lane.
    std::uint16_t read16(std::uint32_t address) override;
    std::uint32_t read32(std::uint32_t address) override;
    std::uint64_t read64(std::uint32_t) override { return 0; }
    void write8(std::uint32_t address, std::uint8_t value) override;
    void write16(std::uint32_t, std::uint16_t) override {}
    void write32(std::uint32_t, std::uint32_t) override {}
    void write64(std::uint32_t, std::uint64_t) override {}

    void on_event(event_node& node) override;
    state_tag tag() const override { return cdrom_tag; }
    void save_state(chunk_outfile& out) override;
    chunk_result load_state(state_tag tag, chunk_infile& in, state_pass pass) override;

    // An answer arrives: it becomes current at once when none is, otherwise
    // it waits behind the current one until the program acknowledges that.
    void cdrom_queue_response(const cdrom_response& response);
    // An answer due `delay` cycles from now; length 0 answers the drive status.
    // A first answer holds back a sector tick due before it; a second answer
    // (`second` set) does not.
    event_node* cdrom_schedule_response(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length,
                                        std::uint32_t delay, bool second = false);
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

    // The region letter that GetID answers for a licensed disc: 'I' (Japan),
    // 'A' (America) or 'E' (Europe), from the licence text in sector 4, or 0
    // when the sector holds none.
    static char licence_letter(const std::uint8_t* sector_data, std::uint32_t length);
    // The region letter of a BIOS image, from its "System ROM Version" text;
    // 'I' when the image has none (the first Japanese BIOS).
    static char bios_region_letter(const std::uint8_t* image, std::uint32_t size);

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

    // Bits 0x20 (answer bytes to read) and 0x40 (data in the FIFO); a read
    // adds the index and the parameter FIFO's bits.
    std::uint8_t status = 0x18;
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
    std::uint32_t clock_rate;
    std::uint32_t retry_period;
    std::uint32_t sector_period;
    std::uint32_t start_delay;
    char disc_name[256] = "none";
    // nop commands still answering "no disc ready" after a disc change.
    std::uint32_t change_countdown = 0;
    // The interrupt enable (index 1, register 2): line 2 is raised while the
    // current answer's type AND this mask is not 0.
    std::uint8_t hint_mask = 0;
    // Index 0, register 3: the request register (stored; the data FIFO is
    // filled by every sector whatever it holds).
    std::uint8_t request = 0;
    // The CD-audio volumes (left to left, right to left, left to right, right
    // to right) and the audio-volume apply register, as the program wrote them.
    std::uint8_t cd_volume[4] = {};
    std::uint8_t adpctl = 0;
    // The lid is open (after an eject, until a disc is inserted).
    bool shell_open = false;
    // A sector header has been taken in since the last seek, so GetlocL has
    // one to answer.
    bool loc_valid = false;
    // Where the data FIFO keeps answering once its sector's data is read.
    std::uint32_t data_repeat = 0;
    // The inserted disc's licence letter (0 for none), read at insertion.
    char disc_licence = 0;
    // The configured BIOS's region letter (bios_region_letter), which a disc
    // without a licence text is answered with; 0 answers 'A'.
    char bios_region = 0;

private:
    void drive_status_for_answer();
    void answer(std::uint8_t type) { cdrom_schedule_response(type, nullptr, 0, command_delay); }
    // The second answer of a command that finishes later, `delay` cycles after
    // its first.
    void answer_later(std::uint8_t type, std::uint32_t delay)
    {
        cdrom_schedule_response(type, nullptr, 0, command_delay + delay, true);
    }
    void answer_bytes(std::uint8_t type, std::initializer_list<std::uint8_t> bytes, std::uint32_t delay = 0)
    {
        cdrom_schedule_response(type, bytes.begin(), std::uint32_t(bytes.size()), command_delay + delay, delay != 0);
    }
    // Makes the answer current and raises line 2 when its type is enabled.
    void deliver(const cdrom_response& response);
    void acknowledge(std::uint8_t bits);
    void raise_if_enabled(std::uint8_t enabled_before);
    // A read of the status register.
    std::uint8_t status_register() const;
    std::uint8_t data_byte();
    // Gets a disc ready when it is inserted and no change countdown is running.
    void ready_disc();
    void empty_queue(cd_audio_stream queue, std::uint32_t lba);
    // A read, sector or CD-audio event, which becomes pending_event.
    void queue_event(std::uint32_t kind, std::uint64_t due);
    // An untracked event of the controller `delay` cycles from now.
    void queue_event_after(std::uint32_t kind, std::uint32_t delay);
    // Data reads run at twice the speed with mode bit 0x80; CD audio never does.
    std::uint32_t read_period() const { return mode & 0x80 ? sector_period >> 1 : sector_period; }
    void indicator(const char* text, int x, std::uint32_t counter, int bit);

    static constexpr std::uint32_t command_delay = 16000;

    void cmd_nop();
    void cmd_setloc();
    void cmd_play();
    void cmd_readn();
    void cmd_standby();
    void cmd_stop();
    void cmd_pause();
    void cmd_init();
    void cmd_unknown();
    void cmd_getid();
    void cmd_answer3();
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

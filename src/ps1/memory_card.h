#pragma once

#include "ps1/card_file.h"
#include "ps1/sio.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>

// On-screen activity texts "MR" and "MW" (the StatusIcons setting).
extern bool memory_card_status_icons;
// Shows a line of text to the user for a while; the shell sets it (the
// console alone when it is not set).
extern void (*memory_card_notice)(const char* text);

// A memory card on the serial port: it answers the address byte 0x81 and
// reads ('R') or writes ('W') one frame of 128 bytes per exchange, with the
// card protocol's acknowledge bytes and XOR checksum, or tells its identity
// ('S'). Every frame written goes straight into its file; a write that
// cannot reach the file stays in memory, marked unsaved, and is tried again
// at the next write, at eject and at exit.
class memory_card : public sio_device {
public:
    // The card of a file, or null, with the reason on the console, when the
    // file is refused or cannot be read or created. other is the card of the
    // other slot: the same file is never open in both.
    static memory_card* open(const std::string& path, const memory_card* other = nullptr);
    ~memory_card() override;

    bool select(std::uint8_t byte) override;
    bool exchange(std::uint8_t byte, std::uint8_t& reply) override;
    void deselect() override { state = 0; }
    // Contents and protocol state are not part of a save state: a loaded
    // state counts as the card being inserted again.
    void state_loaded() override;
    std::uint32_t ack_delay() override { return 700; }
    // Puts written frames on the disk once the card has been idle for a second.
    void poll() override;

    void memory_card_read_frame(std::uint8_t* destination, std::uint32_t frame);
    // Stores a frame; false when it could not reach the file.
    bool memory_card_write_frame(const std::uint8_t* source, std::uint32_t frame);
    // Writes the frames not yet in the file, and with to_disk puts them on
    // the disk; false while some are still unsaved.
    bool save_pending(bool to_disk);

    bool same_file(const memory_card& other) const { return file->same_file(*other.file); }
    std::size_t unsaved_frames() const { return unsaved.count(); }

    std::string file_name;
    std::unique_ptr<std::uint8_t[]> image;
    std::uint32_t state = 0;
    std::uint8_t command = 0;
    std::uint16_t address = 0;
    std::uint8_t buffer[134];
    std::uint8_t buffer_pos = 0;
    std::uint8_t buffer_len = 0;
    // Bit 3 set until the first write: how the BIOS and games notice a card
    // that was changed.
    std::uint8_t flag = 0x08;

private:
    memory_card() = default;
    void report(const std::string& error);
    void fill_read_buffer();

    std::unique_ptr<card_file> file;
    std::bitset<card_frame_count> unsaved;
    bool told = false;      // the user was told of the unsaved frames
    int idle_frames = -1;   // frames since the last write, -1 with nothing to put on the disk
};

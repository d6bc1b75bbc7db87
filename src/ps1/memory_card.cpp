/*
 * Answers the serial port one byte at a time as a memory card would, and keeps a RAM image of the
 * card in step with its file. After select() accepts 0x81, exchange() walks the state through
 * command, address and data. Reads are served from the buffer, filled out of the image, while
 * written data gathers in the buffer and reaches the image once its checksum matches. Written
 * frames are marked unsaved until save_pending() gets them into the file. poll() flushes after a
 * pause in writing, and the destructor makes the last attempt.
 */
#include "ps1/memory_card.h"

#include "log/log.h"
#include "win/osd.h"
#include "win/video.h"

#include <cstdio>
#include <cstring>

bool memory_card_status_icons = false;
void (*memory_card_notice)(const char* text) = nullptr;

namespace {

// idle must stay 0, because deselect() resets the state by storing a plain 0.
enum card_state : std::uint32_t {
    idle,
    command_byte,
    id_1,         // 0x5A
    id_2,         // 0x5D
    address_high, // answered 0x00
    address_low,  // answered with the high byte
    sending,      // buffer out, the last byte unacknowledged
    receiving,    // data and checksum in, each answered with the byte before
    ack_1,        // 0x5C
    ack_2,        // 0x5D
    end_byte,     // 'G', 'N' or 0xFF; the last byte
};

// A frame past the card's end is answered with this address, and nothing else.
constexpr std::uint8_t no_frame = 0xFF;

void notice(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    if (memory_card_notice)
        memory_card_notice(text.c_str());
}

void status_icon(const char* text, int x)
{
    if (!memory_card_status_icons)
        return;
    std::uint32_t width = 0, height = 0;
    video_backbuffer_size(&width, &height);
    osd_printf(x, int(height) - 10, "%s", text);
}

// XOR over both address bytes and the 128 data bytes, used for building a read reply and for
// checking a write. Frame 0x0123 with all-zero data gives 0x01 ^ 0x23 = 0x22.
std::uint8_t checksum(std::uint8_t high, std::uint8_t low, const std::uint8_t* data)
{
    std::uint8_t sum = high ^ low;
    for (std::uint32_t i = 0; i < card_frame_size; i++)
        sum ^= data[i];
    return sum;
}

} // namespace

memory_card* memory_card::open(const std::string& path, const memory_card* other)
{
    // The unique_ptr deletes the half-built card on each early return; on success release() makes
    // the caller its owner.
    auto card = std::unique_ptr<memory_card>(new memory_card());
    card->file_name = path;
    card->image = std::make_unique<std::uint8_t[]>(card_image_size);
    std::string error;
    bool created = false;
    card->file.reset(card_file::open(path, card->image.get(), error, created));
    if (!card->file) {
        notice("memory card: " + error);
        return nullptr;
    }
    if (created)
        std::printf("fname=%s\n", path.c_str());
    if (other && card->same_file(*other)) {
        notice("memory card: " + path + " is already in the other slot");
        return nullptr;
    }
    if (card->file->format_read_only())
        notice("memory card: " + path + " is read only (" + card->file->contents.layout->name +
               "); saves on it will not be kept");
    return card.release();
}

memory_card::~memory_card()
{
    // A card whose open failed has no file, and save_pending() would dereference it.
    if (!file || save_pending(true))
        return;
    std::printf("memory card: the saves of %s are not on disk\n", file_name.c_str());
    if (file->format_read_only())
        return;
    // The image is not lost: a copy goes beside the card, or into the
    // current folder when the card's folder cannot take it.
    std::string name = file_name.substr(file_name.rfind('/') + 1);
    // For "cards/a.mcr" this tries "cards/a.mcr.unsaved", then "a.mcr.unsaved". In a name without
    // a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    for (const std::string& rescue : {file_name + ".unsaved", name + ".unsaved"}) {
        std::string error;
        if (card_write_file(rescue, image.get(), card_image_size, false, error)) {
            std::printf("memory card: its image is in %s\n", rescue.c_str());
            return;
        }
    }
}

void memory_card::report(const std::string& error)
{
    std::printf("memory card: %s\n", error.c_str());
    // The console gets every failure, the screen one per run of failures; save_pending() clears
    // told once a save gets through.
    if (!told) {
        told = true;
        if (memory_card_notice)
            memory_card_notice(("Memory card not saved: " + file_name).c_str());
    }
}

bool memory_card::save_pending(bool to_disk)
{
    if (file->format_read_only())
        return unsaved.none();
    std::string error;
    if (unsaved.any() && file->read_only && !file->make_writable(error)) {
        report(error);
        return false;
    }
    // A short file grows to the full size, and a removed one comes back,
    // through one whole rewrite.
    if (unsaved.any() && (file->gone() || file->contents.data_size < card_image_size)) {
        // The rewrite takes the whole image, so all marks can be dropped at once and the loop
        // below finds nothing to do.
        if (!file->rewrite(image.get(), error)) {
            report(error);
            return false;
        }
        unsaved.reset();
    }
    for (std::uint32_t frame = 0; frame < card_frame_count && unsaved.any(); frame++) {
        if (!unsaved.test(frame))
            continue;
        if (!file->write_frame(frame, image.get(), error)) {
            report(error);
            return false;
        }
        // Cleared only after its write succeeded: if frame 5 fails, frame 5 and the marked ones
        // after it stay marked for the next call.
        unsaved.reset(frame);
    }
    // Runs even with no frame marked, since earlier calls without to_disk may have written frames
    // that were not flushed yet.
    if (to_disk && !file->flush(error)) {
        report(error);
        return false;
    }
    if (told) {
        told = false;
        notice("memory card: " + file_name + " saved");
    }
    return true;
}

void memory_card::memory_card_read_frame(std::uint8_t* destination, std::uint32_t frame)
{
    status_icon("MR", 40);
    if (frame < card_frame_count)
        std::memcpy(destination, image.get() + frame * card_frame_size, card_frame_size);
    else
        std::memset(destination, 0, card_frame_size);
}

bool memory_card::memory_card_write_frame(const std::uint8_t* source, std::uint32_t frame)
{
    status_icon("MW", 60);
    if (frame >= card_frame_count)
        return false;
    std::memcpy(image.get() + frame * card_frame_size, source, card_frame_size);
    // Marked before the file is tried, so a failed write leaves the frame pending.
    unsaved.set(frame);
    idle_frames = 0;
    if (file->format_read_only())
        return false;
    return save_pending(false);
}

void memory_card::poll()
{
    if (idle_frames < 0)
        return;
    // About a second without writes: what was written goes to the disk.
    if (++idle_frames >= 60) {
        // One attempt per pause: the count is switched off whatever the result, and the next write
        // starts it again from 0.
        save_pending(true);
        idle_frames = -1;
    }
}

void memory_card::state_loaded()
{
    state = idle;
    flag = 0x08;
}

bool memory_card::select(std::uint8_t byte)
{
    if (byte != 0x81)
        return false;
    state = command_byte;
    return true;
}

// Lays out the whole rest of a read reply: two acknowledge bytes, two address bytes, 128 data
// bytes, checksum and 'G', 134 in all, which exactly fills the buffer. A frame out of range gets
// only 0x5C, 0x5D, 0xFF, 0xFF.
void memory_card::fill_read_buffer()
{
    std::uint8_t high = std::uint8_t(address >> 8), low = std::uint8_t(address);
    buffer[0] = 0x5C;
    buffer[1] = 0x5D;
    buffer_pos = 0;
    if (address >= card_frame_count) {
        buffer[2] = no_frame;
        buffer[3] = no_frame;
        buffer_len = 4;
        return;
    }
    buffer[2] = high;
    buffer[3] = low;
    memory_card_read_frame(buffer + 4, address);
    buffer[4 + card_frame_size] = checksum(high, low, buffer + 4);
    buffer[5 + card_frame_size] = 'G';
    buffer_len = 6 + card_frame_size;
}

// Returns true while the exchange goes on and false with its last reply. The state names the step
// whose byte is now arriving.
bool memory_card::exchange(std::uint8_t byte, std::uint8_t& reply)
{
    KEL_LOG(log_card, "card: state %d in %02x", int(state), byte);
    switch (state) {
    case command_byte:
        reply = flag;
        command = byte;
        if (byte == 'S') {
            static const std::uint8_t identity[8] = {0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
            std::memcpy(buffer, identity, sizeof identity);
            buffer_pos = 0;
            buffer_len = sizeof identity;
            state = sending;
            return true;
        }
        if (byte != 'R' && byte != 'W') {
            state = idle;
            return false;
        }
        state = id_1;
        return true;
    case id_1:
        reply = 0x5A;
        state = id_2;
        return true;
    case id_2:
        reply = 0x5D;
        state = address_high;
        return true;
    case address_high:
        reply = 0x00;
        address = std::uint16_t(byte << 8);
        state = address_low;
        return true;
    case address_low:
        reply = std::uint8_t(address >> 8);
        address = std::uint16_t(address | byte);
        if (command == 'R') {
            fill_read_buffer();
            state = sending;
        } else {
            // The address goes in front of the data so that the checksum can be taken from the
            // buffer later. Data then fills positions 2 to 129 and the received checksum lands at
            // 130.
            buffer[0] = std::uint8_t(address >> 8);
            buffer[1] = byte;
            buffer_pos = 2;
            buffer_len = 3 + card_frame_size;
            state = receiving;
        }
        return true;
    case sending:
        reply = buffer[buffer_pos++];
        if (buffer_pos < buffer_len)
            return true;
        state = idle;
        return false;
    case receiving:
        // The echo runs one byte behind, so the first data byte is answered with the low address
        // byte in buffer[1].
        reply = buffer[buffer_pos - 1];
        buffer[buffer_pos++] = byte;
        if (buffer_pos == buffer_len)
            state = ack_1;
        return true;
    case ack_1:
        reply = 0x5C;
        state = ack_2;
        return true;
    case ack_2:
        reply = 0x5D;
        state = end_byte;
        return true;
    case end_byte: {
        state = idle;
        // Comes before the checks, so a write refused for its address or checksum clears the flag
        // too.
        flag = 0x00;
        // A write to a frame out of range still runs its full length and is turned down only here.
        if (address >= card_frame_count) {
            reply = no_frame;
            return false;
        }
        const std::uint8_t* data = buffer + 2;
        if (checksum(buffer[0], buffer[1], data) != buffer[2 + card_frame_size]) {
            reply = 'N';
            return false;
        }
        // The frame is in memory whatever the file does; a failed write is
        // reported and tried again later.
        memory_card_write_frame(data, address);
        reply = 'G';
        return false;
    }
    default:
        // Reached when a byte arrives while idle, with no select() before it.
        reply = 0xFF;
        state = idle;
        return false;
    }
}

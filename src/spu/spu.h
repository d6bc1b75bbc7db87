#pragma once

#include "core/bus_device.h"

#include <cstdint>

// What the rest of the machine sees of the sound processor. The SPU itself
// (voices, mixing, its registers and state) is built in this folder; until
// then only these declarations exist, and nothing may call them from src/.

// One of the SPU's CD-audio queues: blocks of decoded XA audio (16 of 8064
// bytes) or of CD audio sectors (16 of 2352 bytes), each stamped with the LBA
// of its sector. The room for a new block is capacity - fill.
struct cd_audio_queue {
    std::uint32_t capacity; // bytes
    std::uint32_t fill;     // bytes queued
};

class spu : public bus_device {
public:
    spu();
    ~spu() override;

    cd_audio_queue xa_queue;
    cd_audio_queue cdda_queue;
    // Set by the mixer while it consumes the queue, cleared when it runs dry.
    std::uint8_t xa_started;
    std::uint8_t cdda_started;
    // Where the mixer plays within the queue; set to 0 after a reset while the
    // started flag is clear.
    std::uint32_t xa_position;
    std::uint32_t cdda_position;
};

// Reserves the next block, stamps it with the LBA, advances the write offset
// and adds the block size to fill; answers the block for the caller to fill.
// The caller has checked the room.
std::uint8_t* cd_audio_queue_push(cd_audio_queue* queue, std::uint32_t lba);
// Drops the newest blocks whose LBA is not below lba (lba 0: every block).
void cd_audio_queue_discard_from(cd_audio_queue* queue, std::uint32_t lba);
// Empties the queue.
void cd_audio_queue_reset(cd_audio_queue* queue);
// Decodes one XA ADPCM sector (its 8-byte subheader, then its data) into a
// block of the XA queue; false, with nothing queued, when the queue has less
// than one block of room.
bool play_xa(spu* device, std::uint32_t lba, const std::uint8_t* subheader);

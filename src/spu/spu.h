#pragma once

#include "core/bus_device.h"
#include "spu/cd_audio_queue.h"

#include <cstdint>

// What the rest of the machine sees of the sound processor. The SPU itself
// (voices, mixing, its registers and state) is built in this folder; until
// then only these declarations exist, and nothing may call them from src/.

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

// Decodes one XA ADPCM sector (its 8-byte subheader, then its data) into a
// block of the XA queue; false, with nothing queued, when the queue has less
// than one block of room.
bool play_xa(spu* device, std::uint32_t lba, const std::uint8_t* subheader);

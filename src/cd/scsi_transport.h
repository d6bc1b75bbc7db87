#pragma once

#include <cstdint>

// Which way a SCSI command moves its data.
enum class scsi_direction { none, from_device, to_device };

// What became of one SCSI command.
struct scsi_result {
    // The system's error number when the command never reached the drive,
    // else 0.
    int error = 0;
    // The drive's SCSI status (2 CHECK CONDITION), the host adapter's and the
    // driver's status.
    std::uint8_t status = 0;
    std::uint8_t host_status = 0;
    std::uint8_t driver_status = 0;
    std::uint8_t sense[32] = {};
    std::uint8_t sense_length = 0;
    // Bytes the data phase moved.
    std::uint32_t transferred = 0;

    bool ok() const
    {
        return error == 0 && (status & 0x7E) == 0 && host_status == 0 && (driver_status & 0x0F) == 0;
    }
    // Sense key, additional sense code and qualifier, from fixed or
    // descriptor format sense data; 0 when there is none.
    std::uint8_t sense_key() const;
    std::uint8_t sense_code() const;
    std::uint8_t sense_qualifier() const;
};

// Sends SCSI command blocks to one drive and waits for each; a command that
// the drive does not finish within the timeout is given up by the transport.
class scsi_transport {
public:
    virtual ~scsi_transport() = default;
    virtual scsi_result execute(const std::uint8_t* cdb, int cdb_length, scsi_direction direction, void* buffer,
                                std::uint32_t length, std::uint32_t timeout_ms) = 0;
};

// Every command a drive sends waits this long (30 s) before the drive counts
// as hung; tests shorten it.
extern std::uint32_t scsi_timeout_ms;

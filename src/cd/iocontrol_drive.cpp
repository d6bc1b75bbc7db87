/*
 * Reads a physical CD drive through the system's CD-ROM controls or SCSI pass-through. The
 * constructor opens the device, finds by trial which read method works and only then allows reads;
 * read_sectors queues the request type for that method, which calls back into this class for each
 * sector. If construction fails, error_text says why and read_sectors answers null. The table of
 * contents is read separately, and the track lookups work from the stored copy.
 */
#include "cd/iocontrol_drive.h"

#include "cd/aspi_drive.h"
#include "cd/device_opener.h"

#include <cstdio>
#include <cstring>

namespace {

using raw_read_request = drive_sector_request<iocontrol_drive, &iocontrol_drive::raw_read_one>;
using spti_read_request = drive_sector_request<iocontrol_drive, &iocontrol_drive::pass_through_one>;

} // namespace

cd_media* create_iocontrol_drive(const std::string& path)
{
    return new iocontrol_drive(path);
}

iocontrol_drive::iocontrol_drive(const std::string& path)
{
    opened_device device = cd_device_opener->open(path, false);
    if (device.error) {
        error_text = std::string("Failed to open drive: ") + std::strerror(device.error);
        return;
    }
    port = std::move(device.ioctl);
    scsi = std::move(device.scsi);
    if (port->capability() != 0) {
        error_text = "Failed to open drive";
        return;
    }

    std::uint8_t probe[event_request::sector_bytes];
    if (port->read_raw(0, probe) == 0) {
        std::printf("IoControl: Using raw read\n");
        read_method = method_raw_read;
    } else {
        // The known pattern lets has_fill_left catch a command that reports success without having
        // filled the buffer.
        std::memset(probe, 0xAA, sizeof probe);
        std::uint8_t cdb[12];
        make_read_cd(cdb, 4);
        scsi_result r = scsi->execute(cdb, 12, scsi_direction::from_device, probe, sizeof probe, scsi_timeout_ms);
        if (r.ok() && !has_fill_left(probe, sizeof probe)) {
            std::printf("IoControl: Using SPTI\n");
            read_method = method_pass_through;
        }
    }
    if (read_method == method_none) {
        error_text = "Drive does not support IoControl";
        return;
    }
    allow_reads();
}

iocontrol_drive::~iocontrol_drive()
{
    // Has to happen here and not in a base destructor: requests being served call this class's
    // read functions, which use port and scsi, and those are destroyed as soon as this body ends.
    stop();
}

bool iocontrol_drive::raw_read_one(std::int32_t lba, std::uint8_t* destination)
{
    // A sector the drive did not deliver ends the request there: the bytes
    // in its place are not the sector's.
    if (int error = port->read_raw(lba, destination)) {
        std::printf("IoControl: raw read of sector %d failed: %s\n", lba, std::strerror(error));
        return false;
    }
    return true;
}

bool iocontrol_drive::pass_through_one(std::int32_t lba, std::uint8_t* destination)
{
    std::uint8_t cdb[12];
    make_read_cd(cdb, lba);
    scsi_result r = scsi->execute(cdb, 12, scsi_direction::from_device, destination, event_request::sector_bytes,
                                  scsi_timeout_ms);
    if (r.ok())
        return true;
    // A nonzero error means the system call itself failed, and there are no statuses worth
    // printing; otherwise the drive or host adapter reported the failure.
    if (r.error)
        std::printf("SPTI Error: %s\n", std::strerror(r.error));
    else
        std::printf("SPTI Error: SCSI status %02x, host status %02x, sense key %x (%02x/%02x/%02x)\n", r.status,
                    r.host_status, r.sense_key(), r.sense_key(), r.sense_code(), r.sense_qualifier());
    return false;
}

async_request* iocontrol_drive::read_sectors(std::int32_t lba, std::int32_t count, void* destination)
{
    if (read_method == method_raw_read && usable())
        return serve(new raw_read_request(this, lba, count, destination));
    if (read_method == method_pass_through && usable())
        return serve(new spti_read_request(this, lba, count, destination));
    return nullptr;
}

bool iocontrol_drive::read_toc()
{
    if (!port)
        return false;
    // Filled as a local and stored only when complete, so a failure halfway keeps the previous
    // table.
    drive_toc answer;
    if (port->read_toc_header(&answer.data[2], &answer.data[3]) != 0 || !answer.plausible())
        return false;
    // Runs one past the last track to fetch the lead-out. With at most 99 tracks that makes 100
    // records, which with the 4-byte header exactly fill the 804 bytes.
    for (int i = 0; i <= answer.count(); ++i) {
        std::uint8_t track = i == answer.count() ? cd_leadout_track : std::uint8_t(answer.first() + i);
        cd_toc_entry entry{};
        if (port->read_toc_entry(track, &entry) != 0)
            return false;
        std::uint8_t* record = answer.record(i);
        record[1] = entry.control_adr;
        record[2] = track;
        record[4] = 0;
        record[5] = entry.minute;
        record[6] = entry.second;
        record[7] = entry.frame;
    }
    // The length does not count its own two bytes: 12 tracks give 2 + 8 * 13 = 106. It is stored
    // high byte first.
    std::uint16_t length = std::uint16_t(2 + 8 * (answer.count() + 1));
    answer.data[0] = std::uint8_t(length >> 8);
    answer.data[1] = std::uint8_t(length);
    toc = answer;
    return true;
}

bool iocontrol_drive::track_start(std::int32_t track, msf* out)
{
    // first() is 0 as long as no table has been read.
    if (toc.first() == 0 || track < toc.first() || track > toc.last()) {
        *out = msf{0, 0, 0};
        return false;
    }
    // Records are indexed from the first track, not from track 1. The address begins at byte 4
    // with an unused zero, so the minute is a[1].
    const std::uint8_t* a = toc.record(track - toc.first()) + 4;
    *out = msf{a[1], a[2], a[3]};
    return true;
}

std::int32_t iocontrol_drive::record_lba(int index) const
{
    // The index is not checked here, so callers must keep it from 0 to toc.count(), the latter
    // being the lead-out.
    const std::uint8_t* a = toc.record(index) + 4;
    return msf_to_lba(msf{a[1], a[2], a[3]});
}

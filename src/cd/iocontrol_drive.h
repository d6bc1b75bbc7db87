#pragma once

#include "cd/cd_drive.h"
#include "cd/cdrom_ioctl_port.h"
#include "cd/scsi_transport.h"

#include <cstdint>
#include <memory>
#include <string>

// A physical CD drive read through the system's own CD-ROM controls: whole
// raw sectors with the raw read control, or, when the drive refuses that,
// with READ CD sent through the SCSI pass-through; the table of contents with
// the table-of-contents controls. One control per sector on the drive's
// worker thread.
class iocontrol_drive : public cd_drive {
public:
    // read_method: 0 none (unusable), 1 raw read, 2 SCSI pass-through.
    enum { method_none = 0, method_raw_read = 1, method_pass_through = 2 };

    explicit iocontrol_drive(const std::string& path);
    ~iocontrol_drive() override;

    async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) override;
    bool read_toc() override;
    bool track_start(std::int32_t track, msf* out) override;

    int read_method = method_none;

    bool raw_read_one(std::int32_t lba, std::uint8_t* destination);
    bool pass_through_one(std::int32_t lba, std::uint8_t* destination);

private:
    std::int32_t record_lba(int index) const override;

    std::unique_ptr<cdrom_ioctl_port> port;
    std::unique_ptr<scsi_transport> scsi;
};

cd_media* create_iocontrol_drive(const std::string& path);

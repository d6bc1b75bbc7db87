#pragma once

#include "cd/cd_drive.h"
#include "cd/scsi_transport.h"

#include <cstdint>
#include <memory>
#include <string>

// A physical CD drive read with SCSI commands through the generic SCSI
// transport: READ CD when the drive delivers whole 2352-byte sectors that
// way, else READ(10) after MODE SELECT has set the block length to 2352; the
// table of contents with READ TOC. One command per sector on the drive's
// worker thread.
class aspi_drive : public cd_drive {
public:
    explicit aspi_drive(const std::string& path);
    ~aspi_drive() override;

    async_request* read_sectors(std::int32_t lba, std::int32_t count, void* destination) override;
    bool read_toc() override;

    // Runs one command on the calling thread; true when the drive completed
    // it with GOOD status. The result, when asked for, says how it went.
    bool aspi_exec(const std::uint8_t* cdb, int cdb_length, void* buffer, std::uint32_t length,
                   scsi_direction direction, scsi_result* result = nullptr);
    // Reads one sector with the command the probe chose; prints why it failed.
    bool read_one(std::int32_t lba, std::uint8_t* destination);

    bool reads_with_read_cd() const { return read_cd; }

private:
    bool open_drive(const std::string& path);
    std::int32_t record_lba(int index) const override;

    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    bool read_cd = false;
    bool opened = false;
    std::unique_ptr<scsi_transport> scsi;
};

// The generic SCSI interface is part of the kernel: always there.
bool aspi_available();
cd_media* create_aspi_drive(const std::string& path);

// The 12-byte READ CD of one whole sector (sync, headers, user data and
// error-correction bytes) at lba.
void make_read_cd(std::uint8_t* cdb, std::int32_t lba);
// "failed: ..." and "sense: ..." lines for a command the drive refused.
void print_scsi_failure(const scsi_result& result);
// Whether the probe's AA fill is still in some aligned 4-byte group.
bool has_fill_left(const std::uint8_t* buffer, std::uint32_t length);

#pragma once

// A CD drive for tests, backed by a real disc image: it answers the SCSI
// commands (INQUIRY, READ TOC, READ CD, MODE SELECT, READ(10)) and the CD-ROM
// controls as a drive does, counts them, and takes faults from the test.

#include "cd/device_opener.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct drive_faults {
    // Reads of this LBA end in CHECK CONDITION, sense 03/11/00.
    std::int32_t check_condition_lba = -1;
    // READ CD delivers only the 2048 bytes of user data.
    bool read_cd_short = false;
    // The raw read control is refused (EINVAL) / fails with EIO at one LBA.
    bool refuse_raw_read = false;
    std::int32_t raw_read_error_lba = -1;
    // A read of this LBA waits until release_hold.
    std::int32_t hold_lba = -1;
    // Every SCSI command hangs until its timeout.
    bool hang = false;
    // Every SCSI command fails in the kernel with this error (ENOTTY: the
    // device takes no SCSI commands; EIO).
    int scsi_error = 0;
    // Opening fails with this error; opening for writing fails with EACCES.
    int open_error = 0;
    bool write_refused = false;
    // The device is no CD-ROM drive.
    bool not_cdrom = false;
};

class image_backed_drive {
public:
    explicit image_backed_drive(const std::string& image_path);

    bool loaded() const { return sector_count > 0; }
    const std::uint8_t* sector(std::int32_t lba) const { return sectors.data() + std::size_t(lba) * 2352; }

    scsi_result execute(const std::uint8_t* cdb, int cdb_length, scsi_direction direction, void* buffer,
                        std::uint32_t length, std::uint32_t timeout_ms, bool writable);
    int capability();
    int read_toc_header(std::uint8_t* first, std::uint8_t* last);
    int read_toc_entry(std::uint8_t track, cd_toc_entry* out);
    int read_raw(std::int32_t lba, std::uint8_t* buffer);

    // The commands so far (their CDBs) and the LBAs of the raw reads.
    std::vector<std::vector<std::uint8_t>> commands();
    std::vector<std::int32_t> raw_reads();
    // Blocks until a read of hold_lba is being held; lets it go on.
    void wait_until_held();
    void release_hold();
    bool released();

    // Set before the drive is used or while no command runs.
    drive_faults faults;

    std::int32_t sector_count = 0;
    std::vector<std::int32_t> track_lbas;  // track 1 first
    std::vector<std::uint8_t> mode_select_data;

private:
    void load(const std::string& image_path);
    void hold(std::unique_lock<std::mutex>& lock, std::int32_t lba);

    std::vector<std::uint8_t> sectors;
    std::uint32_t block_length = 2048;

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<std::uint8_t>> commands_;
    std::vector<std::int32_t> raw_reads_;
    bool held_ = false;
    bool released_ = false;
};

// Opens the fake drive under one device path; every other path is no drive.
class fake_device_opener : public device_opener {
public:
    fake_device_opener(image_backed_drive& drive, std::string path) : drive_(drive), path_(std::move(path)) {}

    bool is_drive(const std::string& path) override { return path == path_; }
    opened_device open(const std::string& path, bool write) override;

    std::vector<bool> opened_for_writing;

private:
    image_backed_drive& drive_;
    std::string path_;
};

// Puts a fake opener in place of the system's for as long as it lives.
struct use_device_opener {
    explicit use_device_opener(device_opener& opener) : saved(cd_device_opener) { cd_device_opener = &opener; }
    ~use_device_opener() { cd_device_opener = saved; }
    device_opener* saved;
};

/*
 * Opens a CD drive, finds out which read command gives whole raw sectors, and then reads sectors
 * and the table of contents with it. The constructor does the probing through open_drive and
 * allows reads only if that succeeds; otherwise error_text holds the reason. The outcome is kept
 * in read_cd, which read_one consults for each sector. Every command, from the probe to the table
 * of contents, passes through aspi_exec, which needs the transport that open_drive stores.
 */
#include "cd/aspi_drive.h"

#include "cd/cd_device_catalog.h"
#include "cd/device_opener.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Most significant byte first, as SCSI wants it: 150 becomes 00 00 00 96. The unsigned copy keeps
// the shifts free of the sign.
void put_be32(std::uint8_t* at, std::int32_t value)
{
    std::uint32_t v = std::uint32_t(value);
    at[0] = std::uint8_t(v >> 24);
    at[1] = std::uint8_t(v >> 16);
    at[2] = std::uint8_t(v >> 8);
    at[3] = std::uint8_t(v);
}

// SCSI errors that mean the device does not take SCSI commands at all.
bool no_scsi_interface(int error)
{
    return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

using aspi_read_request = drive_sector_request<aspi_drive, &aspi_drive::read_one>;

} // namespace

// The caller's buffer must hold 12 bytes. The address fills bytes 2 to 5, and the 1 in byte 8 asks
// for a single sector.
void make_read_cd(std::uint8_t* cdb, std::int32_t lba)
{
    const std::uint8_t read_cd[12] = {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0};
    std::memcpy(cdb, read_cd, sizeof read_cd);
    put_be32(cdb + 2, lba);
}

void print_scsi_failure(const scsi_result& r)
{
    // The first number is the system's error when the command never reached
    // the drive, else 4 (completed with an error).
    std::printf("failed: %d hastat: %d targstat:%d\n", r.error ? r.error : 4, r.host_status, r.status);
    std::printf("sense: ");
    for (int i = 0; i < 14; ++i)
        std::printf("%02x ", r.sense[i]);
    std::printf("\n");
}

// Steps through whole groups of four and stops at the first match; a tail shorter than four bytes
// is not looked at.
bool has_fill_left(const std::uint8_t* buffer, std::uint32_t length)
{
    static const std::uint8_t fill[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    for (std::uint32_t i = 0; i + 4 <= length; i += 4)
        if (std::memcmp(buffer + i, fill, 4) == 0)
            return true;
    return false;
}

bool aspi_available()
{
    return true;
}

cd_media* create_aspi_drive(const std::string& path)
{
    return new aspi_drive(path);
}

aspi_drive::aspi_drive(const std::string& path)
{
    if (open_drive(path))
        allow_reads();
}

aspi_drive::~aspi_drive()
{
    // The worker stops before the transport it uses goes.
    stop();
}

bool aspi_drive::open_drive(const std::string& path)
{
    // The device path itself reaches the drive; its SCSI address, when the
    // kernel lists it, gives the LUN the commands name.
    std::int32_t address = std::max(find_scsi_address(path), 0);
    // MODE SELECT passes the kernel's command filter only with write access;
    // a drive the user may only read still reads when READ CD works.
    opened_device device = cd_device_opener->open(path, true);
    if (device.error == EACCES || device.error == EPERM || device.error == EROFS) {
        std::printf("ASPI: %s: %s; opened read-only\n", path.c_str(), std::strerror(device.error));
        device = cd_device_opener->open(path, false);
    }
    if (device.error) {
        error_text = std::string("Failed to open CD drive: ") + std::strerror(device.error);
        return false;
    }
    scsi = std::move(device.scsi);
    // The address packs one number per byte: 0x010200 gives adapter 1, target 2, LUN 0. An
    // unlisted drive was raised to 0 above, so all three are 0.
    adapter = std::uint8_t(address >> 16);
    target = std::uint8_t(address >> 8);
    lun = std::uint8_t(address);
    // Set as soon as the transport is in place, before the checks below; read_toc relies on it to
    // know that commands can be sent.
    opened = true;

    std::uint8_t inquiry[36] = {};
    const std::uint8_t inquiry_cdb[6] = {0x12, 0, 0, 0, 36, 0};
    scsi_result r;
    if (!aspi_exec(inquiry_cdb, 6, inquiry, sizeof inquiry, scsi_direction::from_device, &r)) {
        error_text = no_scsi_interface(r.error) ? "Failed to initialize ASPI driver" : "Not a CD drive";
        return false;
    }
    // The low five bits of the first INQUIRY byte are the device type, 5 for CD and DVD drives;
    // the upper three are masked off because they describe something else.
    if ((inquiry[0] & 0x1F) != 5) {
        error_text = "Not a CD drive";
        return false;
    }

    // A drive can report success and still deliver less than a full sector. Filling the buffer
    // first makes the missing part show, and such a drive falls through to MODE SELECT.
    std::uint8_t probe[event_request::sector_bytes];
    std::memset(probe, 0xAA, sizeof probe);
    std::uint8_t cdb[12];
    make_read_cd(cdb, 0);
    if (aspi_exec(cdb, 12, probe, sizeof probe, scsi_direction::from_device) && !has_fill_left(probe, sizeof probe)) {
        read_cd = true;
        return true;
    }
    read_cd = false;
    // The LUN sits in the top three bits of byte 1, so LUN 1 gives 0x30. The 16 parameter bytes
    // are an 8-byte header and one 8-byte block descriptor, whose last three bytes 00 09 30 are
    // the block length, 2352.
    const std::uint8_t mode_select[10] = {0x55, std::uint8_t(lun << 5 | 0x10), 0, 0, 0, 0, 0, 0, 16, 0};
    std::uint8_t parameters[16] = {0, 0, 0, 0, 0, 0, 0, 8, 0x04, 0, 0, 0, 0, 0x00, 0x09, 0x30};
    if (!aspi_exec(mode_select, 10, parameters, sizeof parameters, scsi_direction::to_device)) {
        error_text = "Failed to set required sector mode";
        return false;
    }
    return true;
}

bool aspi_drive::aspi_exec(const std::uint8_t* cdb, int cdb_length, void* buffer, std::uint32_t length,
                           scsi_direction direction, scsi_result* result)
{
    // The result is copied out on failure too, so that callers can read the error and sense data.
    scsi_result r = scsi->execute(cdb, cdb_length, direction, buffer, length, scsi_timeout_ms);
    if (result)
        *result = r;
    return r.ok();
}

bool aspi_drive::read_one(std::int32_t lba, std::uint8_t* destination)
{
    std::uint8_t cdb[12] = {};
    int length = 12;
    if (read_cd) {
        make_read_cd(cdb, lba);
    } else {
        // READ(10) counts in blocks, so its count of 1 fills the 2352-byte destination only
        // because open_drive has changed the block length.
        cdb[0] = 0x28;
        put_be32(cdb + 2, lba);
        cdb[8] = 1;
        length = 10;
    }
    scsi_result r;
    if (aspi_exec(cdb, length, destination, event_request::sector_bytes, scsi_direction::from_device, &r))
        return true;
    print_scsi_failure(r);
    return false;
}

async_request* aspi_drive::read_sectors(std::int32_t lba, std::int32_t count, void* destination)
{
    if (!usable())
        return nullptr;
    return serve(new aspi_read_request(this, lba, count, destination));
}

bool aspi_drive::read_toc()
{
    if (!opened)
        return false;
    // Read into a local first, so a failed or implausible answer leaves the previous table
    // untouched. The length 0x0324 is 804 bytes: a 4-byte header and 100 descriptors of 8 bytes,
    // enough for 99 tracks and the lead-out.
    drive_toc answer;
    const std::uint8_t cdb[10] = {0x43, std::uint8_t(lun << 5), 0, 0, 0, 0, 0, 0x03, 0x24, 0};
    if (!aspi_exec(cdb, 10, answer.data, drive_toc::bytes, scsi_direction::from_device) || !answer.plausible()) {
        std::printf("ASPI: failed to read TOC\n");
        return false;
    }
    toc = answer;
    return true;
}

std::int32_t aspi_drive::record_lba(int index) const
{
    // The start address is the last four bytes of the 8-byte descriptor, most significant first,
    // the reverse of put_be32.
    const std::uint8_t* a = toc.record(index) + 4;
    return std::int32_t(std::uint32_t(a[0]) << 24 | std::uint32_t(a[1]) << 16 | std::uint32_t(a[2]) << 8 | a[3]);
}

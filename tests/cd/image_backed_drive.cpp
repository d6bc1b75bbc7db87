/*
 * Answers SCSI commands and CD-ROM controls from sectors that are copied out of a disc image once,
 * when the drive is constructed. fake_device_opener::open hands out a transport and a port that
 * only forward to the one drive, so the command log, the faults and the block length set by MODE
 * SELECT are shared by every handle. SCSI commands and raw reads run under one mutex. A read can
 * be parked in hold on one thread while the test waits in wait_until_held on another and then
 * calls release_hold.
 */
#include "image_backed_drive.h"

#include "cd/cd_media.h"
#include "cd/cuebin.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>

namespace {

std::int32_t be32(const std::uint8_t* at)
{
    // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would
    // not fit a shifted int. FF FF FF FF comes out as -1, which the range check of the read
    // commands rejects.
    return std::int32_t(std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3]);
}

void put_be32(std::uint8_t* at, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = std::uint8_t(std::uint32_t(value) >> (24 - 8 * i));
}

// Builds fixed-format sense data (0x70). Byte 7 counts the bytes after itself: 8 + 10 = 18, the
// sense length reported.
scsi_result check_condition(std::uint8_t key, std::uint8_t code, std::uint8_t qualifier)
{
    scsi_result r;
    r.status = 2;
    r.driver_status = 8; // DRIVER_SENSE
    r.sense[0] = 0x70;
    r.sense[2] = key;
    r.sense[7] = 10;
    r.sense[12] = code;
    r.sense[13] = qualifier;
    r.sense_length = 18;
    return r;
}

// Remembers how the device was opened, because the drive allows MODE SELECT only through a handle
// opened for writing. It holds a reference, so the drive must outlive it.
class fake_transport : public scsi_transport {
public:
    fake_transport(image_backed_drive& drive, bool writable) : drive_(drive), writable_(writable) {}

    scsi_result execute(const std::uint8_t* cdb, int cdb_length, scsi_direction direction, void* buffer,
                        std::uint32_t length, std::uint32_t timeout_ms) override
    {
        return drive_.execute(cdb, cdb_length, direction, buffer, length, timeout_ms, writable_);
    }

private:
    image_backed_drive& drive_;
    bool writable_;
};

class fake_port : public cdrom_ioctl_port {
public:
    explicit fake_port(image_backed_drive& drive) : drive_(drive) {}
    int capability() override { return drive_.capability(); }
    int read_toc_header(std::uint8_t* first, std::uint8_t* last) override { return drive_.read_toc_header(first, last); }
    int read_toc_entry(std::uint8_t track, cd_toc_entry* out) override { return drive_.read_toc_entry(track, out); }
    int read_raw(std::int32_t lba, std::uint8_t* buffer) override { return drive_.read_raw(lba, buffer); }

private:
    image_backed_drive& drive_;
};

} // namespace

image_backed_drive::image_backed_drive(const std::string& image_path)
{
    // The image's read-ahead runs past its end and says so on the console;
    // that is no news for a test.
    std::fflush(stdout);
    // Keeps the real console so it can be put back. The flush above sends text that is already
    // buffered there first; otherwise it would end up in /dev/null.
    int console = dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    load(image_path);
    // Must come before the console is restored, or output still buffered from load would appear on
    // it.
    std::fflush(stdout);
    dup2(console, 1);
    close(console);
}

void image_backed_drive::load(const std::string& image_path)
{
    std::unique_ptr<cd_media> image(open_cd_image(image_path.c_str()));
    // bin is a second view of the object that image owns. It is null when the image is of another
    // type, and the drive then stays empty.
    auto* bin = dynamic_cast<cuebin*>(image.get());
    if (!bin || !image->get_error(nullptr, 0))
        return;
    sectors.resize(std::size_t(bin->sector_count) * 2352);
    raw_sector raw;
    for (std::int32_t lba = 0; lba < bin->sector_count; ++lba) {
        if (!cd_media_read_raw(&raw, image.get(), lba, true))
            return;
        std::memcpy(sectors.data() + std::size_t(lba) * 2352, raw.bytes, 2352);
    }
    for (int t = 1; t <= image->track_count(); ++t) {
        msf start;
        image->track_start(t, &start);
        track_lbas.push_back(msf_to_lba(start));
    }
    // Set last, so that loaded() stays false when any step above gave up early.
    sector_count = bin->sector_count;
}

// The caller must hold the lock. The wait gives it up meanwhile, which lets release_hold and the
// log readers in. released_ is not reset, so later reads of this LBA pass without stopping.
void image_backed_drive::hold(std::unique_lock<std::mutex>& lock, std::int32_t lba)
{
    if (lba != faults.hold_lba)
        return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
}

scsi_result image_backed_drive::execute(const std::uint8_t* cdb, int cdb_length, scsi_direction, void* buffer,
                                        std::uint32_t length, std::uint32_t timeout_ms, bool writable)
{
    std::unique_lock<std::mutex> lock(lock_);
    // Logged before any fault is applied, so failed and hanging commands count as well.
    commands_.emplace_back(cdb, cdb + cdb_length);
    scsi_result r;
    if (faults.scsi_error) {
        r.error = faults.scsi_error;
        return r;
    }
    if (faults.hang) {
        // What the kernel does with a command the drive never answers.
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return released_; });
        r.host_status = 3; // DID_TIME_OUT
        r.driver_status = 6; // DRIVER_TIMEOUT
        return r;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    switch (cdb[0]) {
    case 0x12: { // INQUIRY
        // The fifth byte counts those that follow it: 5 + 31 = 36. Shorter buffers get the answer
        // cut to their length.
        std::uint8_t answer[36] = {5, 0x80, 5, 2, 31};
        std::memcpy(answer + 8, "KEL     ", 8);
        std::memcpy(answer + 16, "IMAGE DRIVE     ", 16);
        r.transferred = std::min<std::uint32_t>(length, sizeof answer);
        std::memcpy(out, answer, r.transferred);
        return r;
    }
    case 0x43: { // READ TOC, format 0, LBA addresses
        std::vector<std::uint8_t> answer(4);
        std::int32_t count = std::int32_t(track_lbas.size());
        // Runs one step past the last track to add the lead-out, track 0xAA, whose address is the
        // sector count. Two tracks give 4 + 3 * 8 = 28 bytes.
        for (std::int32_t i = 0; i <= count; ++i) {
            std::uint8_t d[8] = {0, 0x14, std::uint8_t(i == count ? 0xAA : i + 1), 0};
            put_be32(d + 4, i == count ? sector_count : track_lbas[std::size_t(i)]);
            answer.insert(answer.end(), d, d + 8);
        }
        // The length field leaves out its own two bytes, so 28 bytes are announced as 26.
        std::uint16_t data_length = std::uint16_t(answer.size() - 2);
        answer[0] = std::uint8_t(data_length >> 8);
        answer[1] = std::uint8_t(data_length);
        answer[2] = 1;
        answer[3] = std::uint8_t(count);
        r.transferred = std::min<std::uint32_t>(length, std::uint32_t(answer.size()));
        std::memcpy(out, answer.data(), r.transferred);
        return r;
    }
    case 0x55: { // MODE SELECT(10)
        if (!writable) {
            r.error = EPERM; // the kernel's command filter
            return r;
        }
        // Recorded before the check, so a test can also look at data that was rejected.
        mode_select_data.assign(out, out + length);
        // An 8-byte header whose last byte gives the length of the block descriptor, then that
        // descriptor. It ends in the block length 0x000930 = 2352.
        static const std::uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0, 0, 0, 0x00, 0x09, 0x30};
        if (length != 16 || std::memcmp(out, expected, 16) != 0)
            return check_condition(5, 0x26, 0);
        block_length = 2352;
        r.transferred = 16;
        return r;
    }
    case 0xBE:   // READ CD
    case 0x28: { // READ(10)
        // Both commands carry the LBA in bytes 2 to 5. The transfer length in the CDB is not used:
        // one command delivers at most one sector.
        std::int32_t lba = be32(cdb + 2);
        hold(lock, lba);
        // Comes before sector(), which does no range check of its own. It follows hold, so a held
        // read can still end in an error.
        if (lba < 0 || lba >= sector_count)
            return check_condition(5, 0x21, 0);
        if (lba == faults.check_condition_lba)
            return check_condition(3, 0x11, 0);
        // READ CD with user data only, or READ(10) at the drive's 2048-byte
        // blocks: the user data of a mode 1 or mode 2 form 1 sector.
        bool user_data = cdb[0] == 0xBE ? faults.read_cd_short : block_length != 2352;
        const std::uint8_t* s = sector(lba);
        if (user_data) {
            // Byte 15 is the mode. Mode 1 data follows the 16 bytes of sync and header; otherwise
            // an 8-byte subheader comes in between.
            std::uint32_t offset = s[15] == 1 ? 16 : 24;
            r.transferred = std::min<std::uint32_t>(length, 2048);
            std::memcpy(out, s + offset, r.transferred);
        } else {
            r.transferred = std::min<std::uint32_t>(length, 2352);
            std::memcpy(out, s, r.transferred);
        }
        return r;
    }
    default:
        return check_condition(5, 0x20, 0);
    }
}

int image_backed_drive::capability()
{
    return faults.not_cdrom ? ENOTTY : 0;
}

int image_backed_drive::read_toc_header(std::uint8_t* first, std::uint8_t* last)
{
    *first = 1;
    *last = std::uint8_t(track_lbas.size());
    return 0;
}

// Returns 0 or an errno value. Track 0 and numbers above the last track give EINVAL, except 0xAA,
// the lead-out. The address goes out as disc time, so LBA 0 becomes 00:02:00.
int image_backed_drive::read_toc_entry(std::uint8_t track, cd_toc_entry* out)
{
    std::int32_t lba;
    if (track == 0xAA)
        lba = sector_count;
    else if (track >= 1 && track <= track_lbas.size())
        lba = track_lbas[track - 1u];
    else
        return EINVAL;
    msf at = lba_to_msf(lba);
    *out = cd_toc_entry{0x14, at.minute, at.second, at.frame};
    return 0;
}

int image_backed_drive::read_raw(std::int32_t lba, std::uint8_t* buffer)
{
    std::unique_lock<std::mutex> lock(lock_);
    // Refused reads are logged too. The refusal comes before hold, so a refused read never blocks.
    raw_reads_.push_back(lba);
    if (faults.refuse_raw_read)
        return EINVAL;
    hold(lock, lba);
    if (lba < 0 || lba >= sector_count || lba == faults.raw_read_error_lba)
        return EIO;
    std::memcpy(buffer, sector(lba), 2352);
    return 0;
}

// Returns a copy made under the lock, so a test may look while another thread is still issuing
// commands.
std::vector<std::vector<std::uint8_t>> image_backed_drive::commands()
{
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

std::vector<std::int32_t> image_backed_drive::raw_reads()
{
    std::lock_guard<std::mutex> hold(lock_);
    return raw_reads_;
}

// held_ stays set, so this returns at once if the read arrived before the call.
void image_backed_drive::wait_until_held()
{
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return held_; });
}

void image_backed_drive::release_hold()
{
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    // Wakes all waiters, since held reads, hanging commands and wait_until_held share this
    // condition variable.
    changed_.notify_all();
}

bool image_backed_drive::released()
{
    std::lock_guard<std::mutex> hold(lock_);
    return released_;
}

opened_device fake_device_opener::open(const std::string& path, bool write)
{
    opened_device d;
    if (path != path_) {
        d.error = ENOENT;
        return d;
    }
    // Noted before the faults are applied, so refused attempts count; a wrong path does not. When
    // both faults are set, open_error wins over EACCES.
    opened_for_writing.push_back(write);
    if (drive_.faults.open_error || (write && drive_.faults.write_refused)) {
        d.error = drive_.faults.open_error ? drive_.faults.open_error : EACCES;
        return d;
    }
    d.scsi = std::make_unique<fake_transport>(drive_, write);
    d.ioctl = std::make_unique<fake_port>(drive_);
    return d;
}

/*
 * Opens a block device as a CD drive and gives two ways to talk to it: SCSI commands through
 * SG_IO, and the kernel's CD-ROM ioctls. Both objects from one open share a single descriptor, so
 * either may outlive the other. Failures come back as errno values, with 0 for success; a SCSI
 * result also carries the statuses and sense bytes of the command.
 */
#include "cd/device_opener.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The open device, shared by its SCSI transport and its CD-ROM controls and
// closed with the last of them.
struct device_fd {
    explicit device_fd(int f) : fd(f) {}
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused for another file.
    device_fd(const device_fd&) = delete;
    device_fd& operator=(const device_fd&) = delete;
    ~device_fd() { close(fd); }
    int fd;
};

class sg_io_transport : public scsi_transport {
public:
    explicit sg_io_transport(std::shared_ptr<device_fd> fd) : fd_(std::move(fd)) {}

    scsi_result execute(const std::uint8_t* cdb, int cdb_length, scsi_direction direction, void* buffer,
                        std::uint32_t length, std::uint32_t timeout_ms) override
    {
        scsi_result r;
        sg_io_hdr_t h;
        // The fields not set below must be zero; a nonzero iovec_count, for one, would make the
        // kernel take dxferp for a scatter list.
        std::memset(&h, 0, sizeof h);
        h.interface_id = 'S';
        h.dxfer_direction = direction == scsi_direction::from_device ? SG_DXFER_FROM_DEV
                            : direction == scsi_direction::to_device ? SG_DXFER_TO_DEV
                                                                     : SG_DXFER_NONE;
        h.cmd_len = std::uint8_t(cdb_length);
        h.cmdp = const_cast<std::uint8_t*>(cdb);
        h.dxfer_len = length;
        h.dxferp = buffer;
        h.mx_sb_len = sizeof r.sense;
        h.sbp = r.sense;
        h.timeout = timeout_ms;
        // This fails only when the command could not be passed on. A command the drive rejects
        // still returns normally, so the caller must also look at the statuses copied below.
        if (ioctl(fd_->fd, SG_IO, &h) < 0) {
            r.error = errno;
            return r;
        }
        r.status = h.status;
        r.host_status = std::uint8_t(h.host_status);
        r.driver_status = std::uint8_t(h.driver_status);
        r.sense_length = h.sb_len_wr;
        // resid is the part of the request that was not transferred: 2352 bytes asked for with a
        // resid of 304 gives 2048.
        r.transferred = std::uint32_t(int(length) - h.resid);
        return r;
    }

private:
    std::shared_ptr<device_fd> fd_;
};

class linux_cdrom_port : public cdrom_ioctl_port {
public:
    explicit linux_cdrom_port(std::shared_ptr<device_fd> fd) : fd_(std::move(fd)) {}

    int capability() override { return call(CDROM_GET_CAPABILITY, nullptr); }

    int read_toc_header(std::uint8_t* first_track, std::uint8_t* last_track) override
    {
        cdrom_tochdr h{};
        int e = call(CDROMREADTOCHDR, &h);
        *first_track = h.cdth_trk0;
        *last_track = h.cdth_trk1;
        return e;
    }

    int read_toc_entry(std::uint8_t track, cd_toc_entry* out) override
    {
        cdrom_tocentry t{};
        t.cdte_track = track;
        // Asks for the address as minute, second and frame, which is why the msf member of the
        // address union is the one read below.
        t.cdte_format = CDROM_MSF;
        int e = call(CDROMREADTOCENTRY, &t);
        // Control goes in the low four bits and ADR in the high four: control 4 with ADR 1 gives
        // 0x14.
        out->control_adr = std::uint8_t(t.cdte_ctrl | t.cdte_adr << 4);
        out->minute = t.cdte_addr.msf.minute;
        out->second = t.cdte_addr.msf.second;
        out->frame = t.cdte_addr.msf.frame;
        return e;
    }

    int read_raw(std::int32_t lba, std::uint8_t* buffer) override
    {
        // The address goes in at the start of the buffer that the sector
        // comes back in.
        std::int32_t a = lba + 150;
        // Sector 0 lies at 00:02:00, hence the 150 frames added. Sector 16 becomes 166, which
        // splits into 0 minutes, 2 seconds, 16 frames.
        cdrom_msf at{};
        at.cdmsf_min0 = std::uint8_t(a / 4500);
        at.cdmsf_sec0 = std::uint8_t(a / 75 % 60);
        at.cdmsf_frame0 = std::uint8_t(a % 75);
        std::memcpy(buffer, &at, sizeof at);
        return call(CDROMREADRAW, buffer);
    }

private:
    int call(unsigned long request, void* arg) { return ioctl(fd_->fd, request, arg) < 0 ? errno : 0; }

    std::shared_ptr<device_fd> fd_;
};

class linux_device_opener : public device_opener {
public:
    bool is_drive(const std::string& path) override
    {
        struct stat s;
        // stat follows symbolic links, so a link to a drive's device counts as a drive; a path
        // that does not exist does not.
        return stat(path.c_str(), &s) == 0 && S_ISBLK(s.st_mode);
    }

    opened_device open(const std::string& path, bool write) override
    {
        opened_device d;
        // Without O_NONBLOCK the open waits for a disc and fails on an empty
        // tray.
        int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            d.error = errno;
            return d;
        }
        auto shared = std::make_shared<device_fd>(fd);
        d.scsi = std::make_unique<sg_io_transport>(shared);
        d.ioctl = std::make_unique<linux_cdrom_port>(shared);
        return d;
    }
};

} // namespace

device_opener& system_device_opener()
{
    // Built on the first call, so the pointer below can be initialised from it whatever the order
    // of static initialisation.
    static linux_device_opener opener;
    return opener;
}

device_opener* cd_device_opener = &system_device_opener();

// A CD drive's table of contents as the drive answers it: the READ TOC answer
// of the generic SCSI drive, or the table-of-contents controls of the CD-ROM
// controls drive (byte 0 chooses), then every track asked for.
// links: kel_cd

#include "cd/aspi_drive.h"
#include "cd/cd_device_catalog.h"
#include "cd/device_opener.h"
#include "cd/iocontrol_drive.h"
#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A drive whose READ TOC answer, or whose table-of-contents controls, are the
// given bytes; every sector reads as zeros.
struct answering_drive {
    const std::uint8_t* data;
    std::size_t size;

    std::uint8_t at(std::size_t i) const { return i < size ? data[i] : 0; }
};

class answering_transport : public scsi_transport {
public:
    explicit answering_transport(answering_drive d) : d_(d) {}
    scsi_result execute(const std::uint8_t* cdb, int, scsi_direction, void* buffer, std::uint32_t length,
                        std::uint32_t) override
    {
        scsi_result r;
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::memset(out, 0, length);
        if (cdb[0] == 0x12)
            out[0] = 5;
        if (cdb[0] == 0x43)
            std::memcpy(out, d_.data, std::min<std::size_t>(length, d_.size));
        r.transferred = length;
        return r;
    }

private:
    answering_drive d_;
};

class answering_port : public cdrom_ioctl_port {
public:
    explicit answering_port(answering_drive d) : d_(d) {}
    int capability() override { return 0; }
    int read_toc_header(std::uint8_t* first, std::uint8_t* last) override
    {
        *first = d_.at(0);
        *last = d_.at(1);
        return 0;
    }
    int read_toc_entry(std::uint8_t track, cd_toc_entry* out) override
    {
        std::size_t i = 2 + 3 * std::size_t(track == cd_leadout_track ? 100 : track % 100);
        *out = cd_toc_entry{0x14, d_.at(i), d_.at(i + 1), d_.at(i + 2)};
        return 0;
    }
    int read_raw(std::int32_t, std::uint8_t* buffer) override
    {
        std::memset(buffer, 0, 2352);
        return 0;
    }

private:
    answering_drive d_;
};

class answering_opener : public device_opener {
public:
    explicit answering_opener(answering_drive d) : d_(d) {}
    bool is_drive(const std::string&) override { return true; }
    opened_device open(const std::string&, bool) override
    {
        opened_device o;
        o.scsi = std::make_unique<answering_transport>(d_);
        o.ioctl = std::make_unique<answering_port>(d_);
        return o;
    }

private:
    answering_drive d_;
};

} // namespace

KEL_FUZZ_TARGET(drive_toc)
{
    if (size < 1)
        return;
    answering_opener opener(answering_drive{data + 1, size - 1});
    device_opener* saved = cd_device_opener;
    cd_device_opener = &opener;
    // The host's own drives play no part: the catalogue of devices is empty.
    std::string saved_root = cd_sysfs_root;
    cd_sysfs_root = "/nonexistent";
    std::unique_ptr<cd_media> medium(data[0] & 1 ? create_iocontrol_drive("/dev/fuzz")
                                                 : create_aspi_drive("/dev/fuzz"));
    cd_sysfs_root = saved_root;
    cd_device_opener = saved;
    if (!medium->read_toc())
        return;
    if (medium->track_count() < 1 || medium->track_count() > 99)
        std::abort();
    for (std::int32_t t = -1; t <= 101; ++t) {
        msf start;
        medium->track_start(t, &start);
        medium->track_type(t);
    }
    for (std::uint32_t lba : {0u, 1u, 150u, 4500u, 333000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::uint32_t first = 0, last = 0;
        medium->track_range(lba, &first, &last);
        if (first > last)
            std::abort();
    }
}

KEL_FUZZ_SEEDS(drive_toc)
{
    return {
        // READ TOC: two tracks at LBA 0 and 600, the lead-out at 738.
        {0, 0x00, 0x1A, 1, 2, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 2, 0, 0, 0, 0x02, 0x58, 0, 0x14, 0xAA, 0, 0, 0,
         0x02, 0xE2},
        // The controls: tracks 1 to 2 at 00:02:00 and 00:10:00.
        {1, 1, 2, 0, 0, 0, 0, 2, 0, 0, 10, 0},
    };
}

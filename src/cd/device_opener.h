#pragma once

#include "cd/cdrom_ioctl_port.h"
#include "cd/scsi_transport.h"

#include <memory>
#include <string>

// A drive's device, opened: both ways of talking to it, or the system's error
// number when it could not be opened.
struct opened_device {
    std::unique_ptr<scsi_transport> scsi;
    std::unique_ptr<cdrom_ioctl_port> ioctl;
    int error = 0;
};

// Opens CD drives by their device path (/dev/sr0).
class device_opener {
public:
    virtual ~device_opener() = default;
    // Whether a disc path names a drive rather than an image file.
    virtual bool is_drive(const std::string& path) = 0;
    virtual opened_device open(const std::string& path, bool write) = 0;
};

// The system's devices: a path is a drive when it is a block device.
device_opener& system_device_opener();
// The opener the drives use; tests put a fake drive here.
extern device_opener* cd_device_opener;

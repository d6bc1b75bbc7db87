#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One CD device as the kernel lists it: its device path and SCSI address
// (host, channel, target, LUN), its peripheral type (5 for CD-ROM) and its
// INQUIRY vendor and model.
struct cd_device {
    std::string path;
    int host = 0;
    int channel = 0;
    int target = 0;
    int lun = 0;
    int type = -1;
    std::string vendor;
    std::string model;
};

// The CD-ROM devices under a sysfs root: every class/block/<name> whose
// device folder (named H:C:T:L) has type 5, as /dev/<name>, sorted by name.
std::vector<cd_device> read_cd_device_catalog(const std::string& sysfs_root);

// Where the catalogue is read ("/sys"; tests point it at a tree of their own)
// and the profile whose "SCSI%d:%d" keys of section "CDROM" name the device
// of a host and target (empty: no profile).
extern std::string cd_sysfs_root;
extern std::string cd_settings_path;

// The SCSI address of the CD drive with that device path, host << 16 |
// target << 8 | LUN, or -1. An empty path prints the list of CD devices
// instead, one "%s %d:%d %s %s\n" line each (the device its key names, host,
// target, vendor, model), and answers -1.
std::int32_t find_scsi_address(const std::string& path);

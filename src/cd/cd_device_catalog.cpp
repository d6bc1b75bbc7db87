#include "cd/cd_device_catalog.h"

#include "win/ini_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

std::string cd_sysfs_root = "/sys";
std::string cd_settings_path;

namespace {

// The first line of a sysfs attribute, without its line break.
std::string attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool parse_address(const std::string& name, cd_device& d)
{
    return std::sscanf(name.c_str(), "%d:%d:%d:%d", &d.host, &d.channel, &d.target, &d.lun) == 4;
}

// The same device by another name (/dev/cdrom for /dev/sr0) counts as the same.
bool same_device(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    std::error_code e1, e2;
    fs::path ca = fs::canonical(a, e1), cb = fs::canonical(b, e2);
    return !e1 && !e2 && ca == cb;
}

} // namespace

std::vector<cd_device> read_cd_device_catalog(const std::string& sysfs_root)
{
    std::vector<cd_device> devices;
    std::error_code error;
    for (const fs::directory_entry& block : fs::directory_iterator(fs::path(sysfs_root) / "class" / "block", error)) {
        // The type is read through the link first: most block devices (disks,
        // loop devices) are no CD drive, and resolving the link costs a
        // lookup per path component.
        std::string type = attribute(block.path() / "device" / "type");
        if (type.empty() || std::atoi(type.c_str()) != 5)
            continue;
        std::error_code e;
        fs::path device = fs::canonical(block.path() / "device", e);
        if (e)
            continue;
        cd_device d;
        if (!parse_address(device.filename().string(), d))
            continue;
        d.type = 5;
        d.path = "/dev/" + block.path().filename().string();
        d.vendor = attribute(device / "vendor");
        d.model = attribute(device / "model");
        devices.push_back(std::move(d));
    }
    std::sort(devices.begin(), devices.end(), [](const cd_device& a, const cd_device& b) { return a.path < b.path; });
    return devices;
}

std::int32_t find_scsi_address(const std::string& path)
{
    std::vector<cd_device> devices = read_cd_device_catalog(cd_sysfs_root);
    // The kernel knows the device's own address.
    if (!path.empty()) {
        for (const cd_device& d : devices)
            if (same_device(d.path, path))
                return d.host << 16 | d.target << 8 | d.lun;
    }

    // Otherwise a "SCSI<host>:<target>" key may name the device; without a
    // key each device stands for itself.
    ini_file settings;
    if (!cd_settings_path.empty())
        settings.load(cd_settings_path);
    std::int32_t result = -1;
    for (const cd_device& d : devices) {
        char key[32];
        std::snprintf(key, sizeof key, "SCSI%d:%d", d.host, d.target);
        std::string value = settings.read_string("CDROM", key, d.path);
        if (path.empty())
            std::printf("%s %d:%d %s %s\n", value.c_str(), d.host, d.target, d.vendor.c_str(), d.model.c_str());
        else if (!value.empty() && same_device(value, path))
            result = d.host << 16 | d.target << 8;
    }
    return path.empty() ? -1 : result;
}

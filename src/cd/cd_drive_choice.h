#pragma once

#include <string>

class cd_media;

// Whether a disc path names a CD drive (a block device) rather than an image.
bool is_cd_drive_path(const std::string& path);

// The medium of the drive at path by the CDROM "Driver" setting: -1 the
// CD-ROM controls when they can read the drive, else the generic SCSI drive;
// 0 the CD-ROM controls; 1 the generic SCSI drive; any other value none. In
// automatic mode a drive neither can read gives the "CD not usable" box and
// none.
cd_media* open_cd_drive(const std::string& path, int driver);

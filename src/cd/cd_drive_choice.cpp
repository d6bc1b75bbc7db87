/*
 * Tells drive paths from image paths and picks the driver that reads a drive. A fixed setting
 * returns that driver's medium without asking whether it works; automatic mode tries the CD-ROM
 * controls, then ASPI, and keeps only a medium that reports itself usable.
 */
#include "cd/cd_drive_choice.h"

#include "cd/aspi_drive.h"
#include "cd/device_opener.h"
#include "cd/iocontrol_drive.h"
#include "win/message_box.h"

#include <cstdio>

bool is_cd_drive_path(const std::string& path)
{
    return cd_device_opener->is_drive(path);
}

cd_media* open_cd_drive(const std::string& path, int driver)
{
    if (driver == 0)
        return create_iocontrol_drive(path);
    if (driver == 1)
        return create_aspi_drive(path);
    if (driver != -1)
        return nullptr;

    cd_media* medium = create_iocontrol_drive(path);
    // get_error answers true when there is no error, so this is the branch for success.
    if (medium->get_error(nullptr, 0)) {
        std::printf("CDROM: Using IoControl\n");
        return medium;
    }
    delete medium;
    medium = nullptr;
    if (aspi_available()) {
        std::printf("CDROM: Using ASPI\n");
        medium = create_aspi_drive(path);
        // A drive that cannot be read either way is no disc at all.
        char reason[256];
        if (!medium->get_error(reason, sizeof reason)) {
            std::printf("CDROM: %s\n", reason);
            delete medium;
            medium = nullptr;
        }
    }
    if (!medium)
        message_box("Error", "CD not usable: unable to read CD with any driver", message_icon::warning);
    return medium;
}

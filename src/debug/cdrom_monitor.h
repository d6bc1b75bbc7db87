#pragma once

#include "debug/memview_source.h"
#include "debug/monitor_window.h"

#include <cstdint>

class cd_media;
class hexedit;
class QSpinBox;

// One raw 2352-byte sector of the disc in the emulated drive, shown in a
// HEXEDIT over a 4 KB buffer, with the sector number to type and its
// minute, second and frame. Edits change only the buffer.
class cdrom_monitor : public monitor_window {
public:
    explicit cdrom_monitor(debugger& d);

    void refresh() override;
    void go_to(uint32_t address) override;

    // Reads the sector of the sector number into the buffer.
    void cdrom_monitor_read();

    class source : public memview_source {
    public:
        explicit source(cdrom_monitor& m) : monitor(m) {}
        uint32_t address_mask() override { return buffer_size - 1; }
        uint32_t read32(uint32_t address) override;
        uint16_t read16(uint32_t address) override;
        uint8_t read8(uint32_t address) override;
        void write32(uint32_t address, uint32_t value) override;
        void write16(uint32_t address, uint16_t value) override;
        void write8(uint32_t address, uint8_t value) override;
        void cursor_moved(uint32_t address) override;

        static constexpr uint32_t buffer_size = 4096;
        uint8_t buffer[buffer_size];

    private:
        cdrom_monitor& monitor;
    };

    source data{*this};
    uint32_t sector_number = 0;
    hexedit* edit;
    QSpinBox* sector;
    QSpinBox* minute;
    QSpinBox* second;
    QSpinBox* frame;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The medium in the emulated CD-ROM drive, or none; the program installs it.
extern cd_media* (*cdrom_monitor_medium)();

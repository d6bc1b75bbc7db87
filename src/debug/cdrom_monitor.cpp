/*
 * Shows one raw disc sector in a hex editor that works on a private buffer. A change of the sector
 * field stores the number and runs cdrom_monitor_read, which fills the buffer, repaints the editor
 * and derives minute, second and frame. The editor reaches the bytes through the nested source,
 * whose wider reads and writes are built from single bytes. Writes end in the buffer, so the next
 * successful read of a sector replaces edits within the sector's bytes.
 */
#include "debug/cdrom_monitor.h"

#include "cd/cd_media.h"
#include "debug/hexedit.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>

#include <climits>
#include <cstring>

// While this is null, cdrom_monitor_read behaves as with an empty drive and fills the buffer with
// 0xFF.
cd_media* (*cdrom_monitor_medium)() = nullptr;

monitor_factory& cdrom_monitor_factory()
{
    static monitor_kind<cdrom_monitor> factory(6, "CDROM", "KELCDROM");
    return factory;
}

namespace {

QSpinBox* number_field(const char* id, int maximum)
{
    auto* box = new QSpinBox;
    box->setObjectName(id);
    box->setRange(0, maximum);
    box->setFont(debugger_font());
    return box;
}

} // namespace

cdrom_monitor::cdrom_monitor(debugger& d) : monitor_window(d)
{
    std::memset(data.buffer, 0xFF, sizeof data.buffer);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    sector = number_field("1046", 0xFFFFFF);
    // The wide range keeps setValue from clamping: sector 0xFFFFFF gives minute 3728, far above a
    // spin box's default maximum of 99.
    minute = number_field("1047", INT_MAX);
    second = number_field("1048", INT_MAX);
    frame = number_field("1051", INT_MAX);
    grid->addWidget(new QLabel("Sector"), 0, 0);
    grid->addWidget(sector, 0, 1);
    grid->addWidget(new QLabel("M"), 0, 2);
    grid->addWidget(minute, 0, 3);
    grid->addWidget(new QLabel("S"), 0, 4);
    grid->addWidget(second, 0, 5);
    grid->addWidget(new QLabel("F"), 0, 6);
    grid->addWidget(frame, 0, 7);
    edit = new hexedit(this, &data);
    edit->setObjectName("1049");
    grid->addWidget(edit, 1, 0, 1, 8);
    grid->setRowStretch(1, 1);
    // The first read needs the editor and the three time fields to exist, since it updates them
    // all.
    cdrom_monitor_read();
    connect(sector, &QSpinBox::valueChanged, this, [this](int v) {
        sector_number = uint32_t(v);
        cdrom_monitor_read();
    });
    resize(320, 240);
}

// A successful read replaces just the sector's bytes at the start of the buffer; those behind them
// keep their contents. A failed one sets the whole buffer to 0xFF.
void cdrom_monitor::cdrom_monitor_read()
{
    cd_media* medium = cdrom_monitor_medium ? cdrom_monitor_medium() : nullptr;
    raw_sector raw;
    // Sectors outside the disc's tracks are never asked of the medium: its
    // read would wait for a sector that never comes.
    if (medium && cd_media_on_track(medium, sector_number) && cd_media_read_raw(&raw, medium, int32_t(sector_number), true))
        std::memcpy(data.buffer, raw.bytes, sizeof raw.bytes);
    else
        std::memset(data.buffer, 0xFF, sizeof data.buffer);
    edit->update();
    // Disc time runs 150 frames (two seconds) ahead of the sector number, at 75 frames a second.
    // Sector 16 gives 166, shown as 0, 2, 16.
    uint32_t p = sector_number + 150;
    QSignalBlocker m(minute), s(second), f(frame);
    minute->setValue(int(p / 4500));
    second->setValue(int(p / 75 % 60));
    frame->setValue(int(p % 75));
}

void cdrom_monitor::refresh()
{
    edit->refresh();
}

void cdrom_monitor::go_to(uint32_t address)
{
    edit->go_to(address);
}

void cdrom_monitor::keyPressEvent(QKeyEvent* event)
{
    QCoreApplication::sendEvent(edit, event);
}

uint32_t cdrom_monitor::source::read32(uint32_t a)
{
    // Little-endian: bytes 11 22 33 44 read as 0x44332211.
    return read16(a) | uint32_t(read16(a + 2)) << 16;
}

uint16_t cdrom_monitor::source::read16(uint32_t a)
{
    return uint16_t(read8(a) | read8(a + 1) << 8);
}

uint8_t cdrom_monitor::source::read8(uint32_t a)
{
    // The mask wraps addresses into the buffer and needs a power-of-two size: 0x1005 reads byte 5,
    // and a 32-bit read at 0xFFE continues at byte 0.
    return buffer[a & (buffer_size - 1)];
}

void cdrom_monitor::source::write32(uint32_t a, uint32_t v)
{
    write16(a, uint16_t(v));
    write16(a + 2, uint16_t(v >> 16));
}

void cdrom_monitor::source::write16(uint32_t a, uint16_t v)
{
    write8(a, uint8_t(v));
    write8(a + 1, uint8_t(v >> 8));
}

void cdrom_monitor::source::write8(uint32_t a, uint8_t v)
{
    buffer[a & (buffer_size - 1)] = v;
}

void cdrom_monitor::source::cursor_moved(uint32_t address)
{
    // The title belongs to the window around the monitor, so without a parent there is nothing to
    // set.
    if (QWidget* sub = monitor.parentWidget())
        sub->setWindowTitle(QString::asprintf("%s - $%08x", "CDROM", address));
}

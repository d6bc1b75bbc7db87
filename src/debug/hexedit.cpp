/*
 * Draws and edits a 64 KB window of a source's address space, sixteen bytes to a row. Scrolling
 * moves only within that window, while the cursor holds an absolute address and drags the window
 * along when it nears or passes either end. Painting reads the source live; the snapshot taken by
 * refresh serves only to decide which bytes are red. Keys go from keyPressEvent to navigate first
 * and to type only when navigate declines them, and a changed cursor is then scrolled into view
 * and reported to the source. Without a source the widget paints plain white and ignores input.
 */
#include "debug/hexedit.h"

#include "debug/memview_source.h"
#include "debug/monitor_window.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// The address, colon and space fill columns 0 to 9. Pair j starts at 10 + 3j, so the last one
// stands at 55 and 56, and the characters start at 59. mousePressEvent relies on the same layout.
constexpr int hex_column = 10;
constexpr int char_column = 59;
const QColor changed_colour(255, 0, 0);
const QColor cursor_colour(192, 192, 192);

char shown_char(uint8_t b)
{
    return b < 0x20 ? '.' : char(b);
}

} // namespace

hexedit::hexedit(QWidget* parent, memview_source* s)
    : QWidget(parent), snapshot(window_size), changes(window_size), source(s)
{
    setObjectName("HEXEDIT");
    setFont(debugger_font());
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFontMetrics m(debugger_font());
    // Both sizes are kept at 1 or more because mouse and paint code divide by them.
    char_width = std::max(1, m.averageCharWidth());
    line_height = std::max(1, m.height() + m.leading());
    bar_ = new QScrollBar(Qt::Vertical, this);
    // The bar delivers an absolute row, which is turned into a distance from top so that every
    // scroll passes through the clamp in scroll_by.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) { scroll_by(int64_t(v) - top); });
    resize(320, 240);
    show();
}

void hexedit::set_source(memview_source* s)
{
    source = s;
    update_limits();
    update();
}

// Recomputes how far top may go; it depends on the source's mask and on the widget's height, so
// both set_source and resizeEvent call it. With mask 0xFFFFFFFF and 15 visible rows, max_top is
// 65536 / 16 - 15 = 4081, which puts row 4095 at the bottom.
void hexedit::update_limits()
{
    if (!source)
        return;
    uint32_t mask = source->address_mask();
    uint32_t n = mask > window_size ? window_size : mask;
    int64_t limit = int64_t(n / 16) - page();
    max_top = uint32_t(std::max<int64_t>(0, limit));
    top = std::min(top, max_top);
    // With its signals blocked, the bar does not call back into scroll_by while its range and
    // value are being set.
    QSignalBlocker block(bar_);
    bar_->setRange(0, int(max_top));
    bar_->setPageStep(std::max(1, page()));
    bar_->setValue(int(top));
}

void hexedit::resizeEvent(QResizeEvent*)
{
    int w = bar_->sizeHint().width();
    bar_->setGeometry(width() - w, 0, w, height());
    update_limits();
}

void hexedit::refresh()
{
    if (!source)
        return;
    uint32_t mask = source->address_mask();
    for (uint32_t offset = 0; offset < window_size; offset += 4) {
        uint32_t address = (window_base + offset) & mask;
        // Unreadable words count as zero here, although they are drawn as question marks.
        uint32_t v = source->readable(address) ? source->read32(address) : 0;
        for (int k = 0; k < 4; k++) {
            uint8_t b = uint8_t(v >> (8 * k));
            // The XOR is nonzero exactly when the byte differs from the previous refresh: 0x41
            // turning into 0x43 leaves 0x02. It must be taken before the snapshot is overwritten.
            // The snapshot starts as zeros, so the first refresh marks every nonzero byte.
            changes[offset + k] = b ^ snapshot[offset + k];
            snapshot[offset + k] = b;
        }
    }
    update();
}

void hexedit::go_to(uint32_t address)
{
    if (!source)
        return;
    // Unlike key and mouse moves, this one is not reported through cursor_moved.
    cursor = address & source->address_mask();
    hexedit_show_cursor();
    update();
}

void hexedit::hexedit_show_cursor()
{
    // Less than 256 bytes from the window's start, or more than 65280, the window is rebased to
    // begin 2048 bytes before the cursor. Cursor 0x12345 with base 0 gives base 0x11B45, so rows
    // need not start at multiples of 16. The sums are 64-bit because a base near the top of the
    // address space would overflow 32 bits.
    if (cursor < uint64_t(window_base) + 256 || cursor > uint64_t(window_base) + 65280)
        window_base = cursor < 2048 ? 0 : cursor - 2048;
    // The rebasing above guarantees that the cursor is not below window_base, so this unsigned
    // difference cannot wrap. In the example it is 2048 / 16 = row 128, and the view scrolls to
    // row 123.
    int64_t line = (cursor - window_base) / 16;
    if (line < int64_t(top) + 5 || line > int64_t(top) + page() - 5)
        scroll_to_line(line < 5 ? 0 : line - 5);
}

void hexedit::scroll_to_line(int64_t line)
{
    scroll_by(line - int64_t(top));
}

void hexedit::scroll_by(int64_t delta)
{
    // Signed 64-bit arithmetic lets a negative delta run below zero and be clamped there instead
    // of wrapping.
    int64_t t = std::clamp<int64_t>(int64_t(top) + delta, 0, int64_t(max_top));
    if (uint32_t(t) == top)
        return;
    top = uint32_t(t);
    QSignalBlocker block(bar_);
    bar_->setValue(int(top));
    update();
}

QString hexedit::line_text(uint32_t line) const
{
    QString out;
    if (!source)
        return out;
    uint32_t mask = source->address_mask();
    uint32_t address = (window_base + 16 * line) & mask;
    out = QString::asprintf("%08x: ", address);
    QString chars;
    for (uint32_t j = 0; j < 16; j++) {
        uint32_t a = (window_base + 16 * line + j) & mask;
        if (!source->readable(a)) {
            out += "?? ";
            chars += '?';
            continue;
        }
        uint8_t b = source->read8(a);
        out += QString::asprintf("%02x ", b);
        chars += QChar(uchar(shown_char(b)));
    }
    return out + chars;
}

void hexedit::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    if (!source)
        return;
    p.setFont(debugger_font());
    int ascent = QFontMetrics(debugger_font()).ascent();
    // Only rows touched by the damaged rectangle are drawn. The limit of last_line keeps every
    // offset inside the 65536 entries of changes.
    uint32_t first = top + uint32_t(std::max(0, event->rect().top()) / line_height);
    uint32_t last = top + uint32_t(std::max(0, event->rect().bottom()) / line_height);
    uint32_t mask = source->address_mask();
    for (uint32_t line = first; line <= last && line <= last_line; line++) {
        int y = int(line - top) * line_height;
        uint32_t address = (window_base + 16 * line) & mask;
        p.setPen(Qt::black);
        p.drawText(0, y + ascent, QString::asprintf("%08x: ", address));
        for (uint32_t j = 0; j < 16; j++) {
            uint32_t offset = 16 * line + j;
            uint32_t a = (window_base + offset) & mask;
            bool readable = source->readable(a);
            uint8_t b = readable ? source->read8(a) : 0;
            bool is_cursor = window_base + offset == cursor;
            int hx = (hex_column + 3 * int(j)) * char_width;
            int cx = (char_column + int(j)) * char_width;
            if (is_cursor && mode == 0)
                p.fillRect(hx, y, 2 * char_width, line_height, cursor_colour);
            if (is_cursor && mode == 1)
                p.fillRect(cx, y, char_width, line_height, cursor_colour);
            p.setPen(changed(offset) ? changed_colour : QColor(Qt::black));
            p.drawText(hx, y + ascent, readable ? QString::asprintf("%02x", b) : QString("??"));
            p.drawText(cx, y + ascent, readable ? QString(QChar(uchar(shown_char(b)))) : QString("?"));
        }
    }
}

bool hexedit::event(QEvent* e)
{
    // Tab switches the halves instead of moving the focus.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
        // QWidget::event would use Tab for focus movement before keyPressEvent saw it, so the key
        // is handed over here.
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return QWidget::event(e);
}

// Returns true for each key it knows, even when the cursor is already at its limit, so that the
// key is not then tried as typed text. The caller must have checked that there is a source.
bool hexedit::navigate(int key)
{
    uint32_t mask = source->address_mask();
    uint64_t step = 16 * uint64_t(page());
    switch (key) {
    case Qt::Key_Tab:
        mode ^= 1;
        update();
        return true;
    case Qt::Key_PageUp:
        cursor = cursor < step ? 0 : uint32_t(cursor - step);
        return true;
    case Qt::Key_PageDown:
        // The sum is 64-bit, so paging down near 0xFFFFFFFF stops at the mask instead of wrapping
        // to low addresses.
        cursor = uint32_t(std::min<uint64_t>(cursor + step, mask));
        return true;
    case Qt::Key_Left:
        if (cursor > 0)
            cursor--;
        return true;
    case Qt::Key_Right:
        if (cursor < mask)
            cursor++;
        return true;
    case Qt::Key_Up:
        // Up and Down do nothing when a full row is not available, which keeps the cursor in its
        // column; the page keys clamp instead.
        if (cursor >= 16)
            cursor -= 16;
        return true;
    case Qt::Key_Down:
        if (uint64_t(cursor) + 16 <= mask)
            cursor += 16;
        return true;
    default:
        return false;
    }
}

bool hexedit::type(uint32_t c)
{
    uint32_t mask = source->address_mask();
    if (mode == 1) {
        // Space and control codes are refused, as are 0xFF and above, so a character that is
        // accepted fits one byte.
        if (c <= 0x20 || c >= 0xFF)
            return false;
        source->write8(cursor, uint8_t(c));
        if (cursor < mask)
            cursor++;
        update();
        return true;
    }
    int d;
    if (c >= '0' && c <= '9')
        d = int(c - '0');
    else if (c >= 'a' && c <= 'f')
        d = int(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        d = int(c - 'A' + 10);
    else
        return false;
    uint8_t b = source->read8(cursor);
    // Each digit is written at once, high half first. On a byte 0x3C, typing a stores 0xAC and
    // leaves the cursor in place; typing 5 then stores 0xA5 and moves on.
    b = nibble == 0 ? uint8_t((b & 0x0F) | d << 4) : uint8_t((b & 0xF0) | d);
    source->write8(cursor, b);
    if (++nibble == 2) {
        nibble = 0;
        if (cursor < mask)
            cursor++;
    }
    update();
    return true;
}

void hexedit::keyPressEvent(QKeyEvent* event)
{
    if (!source)
        return;
    uint32_t before = cursor;
    if (!navigate(event->key())) {
        QString text = event->text();
        if (text.size() == 1)
            type(text[0].unicode());
    }
    // Covers both navigation and the advance after typing; a first hex digit does not move the
    // cursor and so reports nothing.
    if (cursor != before) {
        hexedit_show_cursor();
        source->cursor_moved(cursor);
        update();
    }
}

void hexedit::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    if (!source)
        return;
    int column = int(event->position().x()) / char_width;
    uint32_t line = uint32_t(std::max(0, int(event->position().y())) / line_height) + top;
    // Column 57 is the gap after the last pair and still counts as byte 15, since 47 / 3 = 15.
    // Column 58 belongs to neither half.
    if (column >= hex_column && column <= 57) {
        cursor = window_base + 16 * line + uint32_t(column - hex_column) / 3;
        mode = 0;
        update();
    } else if (column >= char_column && column <= 74) {
        cursor = window_base + 16 * line + uint32_t(column - char_column);
        mode = 1;
        update();
    }
    source->cursor_moved(cursor);
}

void hexedit::wheelEvent(QWheelEvent* event)
{
    // One row per wheel event, whatever the size of the angle.
    scroll_by(event->angleDelta().y() > 0 ? -1 : 1);
}

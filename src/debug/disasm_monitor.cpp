/*
 * Lists guest code line by line from a sliding window of addresses. Painting calls line() for each
 * exposed row, and line() reads the guest words and has the target disassemble them. The rows top
 * and cursor_line count from window_start, so they mean something only together with the current
 * window. Keys and address requests go through disasm_show_address, which can move the window and
 * answers the new row, while the wheel and the scroll bar move only the view inside it.
 */
#include "debug/disasm_monitor.h"

#include "cpu/cpu.h"
#include "debug/breakpoint.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

monitor_factory& disasm_monitor_factory()
{
    static monitor_kind<disasm_monitor> factory(0, "Disassembly", "KELDIS");
    return factory;
}

disasm_monitor::disasm_monitor(debugger& d) : monitor_window(d)
{
    setFont(debugger_font());
    setFocusPolicy(Qt::StrongFocus);
    QFontMetrics m(debugger_font());
    char_width = std::max(1, m.averageCharWidth());
    line_height = std::max(1, m.height() + m.leading());
    words_per_line = d.target->instruction_words();
    text_width = d.target->disasm_width();
    // The starting window of 0x1000 bytes gives 1024 lines at one word per instruction, or 512 at
    // two.
    line_count = int(window_end - window_start) / 4 / words_per_line;
    bar_ = new QScrollBar(Qt::Vertical, this);
    // Only moves of the bar itself get here, since update_bar blocks the signal while it sets the
    // bar from top.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (v != top) {
            top = std::clamp(v, 0, max_top());
            update();
        }
    });
    resize(320, 240);
}

int disasm_monitor::visible() const
{
    return height() / line_height;
}

int disasm_monitor::max_top() const
{
    // A listing shorter than the view gives 0 rather than a negative row, which keeps the bounds
    // of the clamps in order.
    return std::max(0, line_count - visible());
}

void disasm_monitor::update_bar()
{
    // Without the blocker a smaller range could clamp the bar's value, and the signal would change
    // top before setValue reads it.
    QSignalBlocker block(bar_);
    bar_->setRange(0, max_top());
    bar_->setPageStep(std::max(1, visible()));
    bar_->setValue(top);
}

void disasm_monitor::scroll_to(int new_top)
{
    new_top = std::clamp(new_top, 0, max_top());
    if (new_top == top)
        return;
    top = new_top;
    update_bar();
    update();
}

int disasm_monitor::disasm_show_address(uint32_t address)
{
    if (address < window_start + 256 || address > window_end - 256) {
        window_start = address < 2048 ? 0 : address - 2048;
        window_end = window_start + 4096;
    }
    auto step = uint32_t(4 * words_per_line);
    line_count = int((window_end - window_start) / step);
    int line = address < window_start ? 0 : int((address - window_start) / step);
    line = std::clamp(line, 0, line_count - 1);
    update_bar();
    // Five lines of context are kept above the address. scroll_to does nothing when top stays the
    // same, so callers must repaint themselves after the window has moved.
    if (line < top + 5 || line > top + visible() - 5)
        scroll_to(line < 5 ? 0 : line - 5);
    return line;
}

void disasm_monitor::show_and_select(uint32_t address)
{
    cursor_line = disasm_show_address(address);
    update();
}

void disasm_monitor::follow_pc()
{
    debug_target& t = *dbg->target;
    // The masked value is what line() compares with its addresses to place the marker.
    followed_pc = t.cpu()->get_pc() & t.memory_descriptor().addr_mask;
    show_and_select(followed_pc);
}

uint32_t disasm_monitor::cursor_address(uint32_t* out)
{
    uint32_t a = window_start + uint32_t(4 * words_per_line * cursor_line);
    if (out)
        *out = a;
    return a;
}

disasm_monitor::line_text disasm_monitor::line(int i) const
{
    line_text out;
    auto a = window_start + uint32_t(4 * words_per_line * i);
    out.address = QString::asprintf("%08x:", a);
    if (a == followed_pc)
        out.marker = ">";
    uint32_t words[4] = {};
    for (int k = 0; k < words_per_line && k < 4; k++) {
        words[k] = guest_word(*dbg, a + 4 * uint32_t(k));
        out.words += QString::asprintf("%08x", words[k]);
        // Characters come lowest byte first, so the word 0x00434241 shows as "ABC.". A blank is
        // drawn as a dot too.
        for (int j = 0; j < 4; j++) {
            auto ch = uint8_t(words[k] >> (8 * j));
            out.chars += ch >= 0x21 && ch <= 0x7F ? QChar(char(ch)) : QChar('.');
        }
    }
    char text[1024];
    dbg->target->disassemble(a, words, text);
    out.text = text;
    return out;
}

void disasm_monitor::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setFont(debugger_font());
    QRect r = event->rect();
    // Only the rows touched by the exposed rectangle are disassembled, including partly visible
    // ones.
    int first = std::max(0, top + r.top() / line_height);
    int last = std::min(line_count - 1, top + r.bottom() / line_height);
    int width = this->width() - bar_->width();
    QFontMetrics m(debugger_font());
    for (int i = first; i <= last; i++) {
        int y = (i - top) * line_height;
        p.fillRect(0, y, width, line_height, i == cursor_line ? Qt::lightGray : Qt::white);
        line_text t = line(i);
        int base = y + m.ascent();
        p.drawText(0, base, t.address);
        p.drawText(100 - char_width, base, t.marker);
        p.drawText(100, base, t.text);
        p.drawText(100 + text_width, base, t.words);
        // Each character is placed at a fixed pitch, which keeps the columns straight even if
        // glyph widths differ.
        for (int j = 0; j < t.chars.size(); j++)
            p.drawText(182 + text_width + j * char_width, base, t.chars.mid(j, 1));
    }
}

void disasm_monitor::resizeEvent(QResizeEvent*)
{
    int w = bar_->sizeHint().width();
    bar_->setGeometry(width() - w, 0, w, height());
    // A taller view lowers max_top, so top is pulled back before the bar is set from it.
    top = std::min(top, max_top());
    update_bar();
}

bool disasm_monitor::event(QEvent* e)
{
    // Tab follows the program counter instead of moving the focus.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Tab) {
        keyPressEvent(static_cast<QKeyEvent*>(e));
        return true;
    }
    return monitor_window::event(e);
}

void disasm_monitor::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Tab:
        if (followed_pc != 0xFFFFFFFF)
            cursor_line = disasm_show_address(followed_pc);
        break;
    case Qt::Key_PageUp: cursor_line -= visible(); break;
    case Qt::Key_PageDown: cursor_line += visible(); break;
    case Qt::Key_Up: cursor_line -= 1; break;
    case Qt::Key_Down: cursor_line += 1; break;
    default: monitor_window::keyPressEvent(event); return;
    }
    cursor_line = std::clamp(cursor_line, 0, line_count - 1);
    uint32_t a = cursor_address(nullptr);
    cursor_line = disasm_show_address(a);
    update();
}

void disasm_monitor::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    // A click below the last line selects the last line.
    cursor_line = std::clamp(int(event->position().y()) / line_height + top, 0, line_count - 1);
    update();
}

void disasm_monitor::wheelEvent(QWheelEvent* event)
{
    scroll_to(top + (event->angleDelta().y() > 0 ? -1 : 1));
}

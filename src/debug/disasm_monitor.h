#pragma once

#include "debug/monitor_window.h"

#include <cstdint>

class QScrollBar;

// A scrolling listing of a 4 KB window of code: address, text, words and
// their characters per line, ">" at the followed program counter, a grey
// cursor line, and the guarded instruction shown under a trap.
class disasm_monitor : public monitor_window {
public:
    explicit disasm_monitor(debugger& d);

    void refresh() override { update(); }
    void follow_pc() override;
    uint32_t cursor_address(uint32_t* out) override;
    void go_to(uint32_t address) override { show_and_select(address); }
    void show_address(uint32_t address) override { show_and_select(address); }

    // Brings an address into view; answers its line.
    int disasm_show_address(uint32_t address);
    // The text of line i as drawn: address, marker, text, words, characters.
    struct line_text {
        QString address, marker, text, words, chars;
    };
    line_text line(int i) const;

    int top = 0;
    int cursor_line = 0;
    uint32_t window_start = 0x8000;
    uint32_t window_end = 0x9000;
    uint32_t followed_pc = 0xFFFFFFFF;
    int line_count;
    int words_per_line;
    int text_width;
    int char_width;
    int line_height;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void show_and_select(uint32_t address);
    int visible() const;
    int max_top() const;
    void scroll_to(int new_top);
    void update_bar();

    QScrollBar* bar_;
};

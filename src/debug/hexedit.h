#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

class memview_source;
class QScrollBar;

// A hex dump with editing: 16 bytes a line as hex pairs and characters, a
// cursor that edits either half, and in red the bytes that changed between
// the last two refreshes. It shows a 64 KB window of the source's addresses
// that moves with the cursor.
class hexedit : public QWidget {
public:
    explicit hexedit(QWidget* parent, memview_source* source = nullptr);

    // Takes a new snapshot of the window, then redraws.
    void refresh();
    // Puts the cursor on an address (masked) and brings it into view.
    void go_to(uint32_t address);
    void set_source(memview_source* source);
    void hexedit_show_cursor();

    // One drawn line: address, the hex pairs and the characters.
    QString line_text(uint32_t line) const;
    // Whether a byte (by its offset from the window base) is drawn red.
    bool changed(uint32_t offset) const { return offset < window_size && changes[offset] != 0; }

    static constexpr uint32_t window_size = 65536;
    static constexpr uint32_t last_line = 4095;

    std::vector<uint8_t> snapshot, changes;
    memview_source* source;
    int mode = 0; // 0 hex, 1 ASCII
    int char_width;
    int line_height;
    uint32_t top = 0;
    uint32_t max_top = 0;
    uint32_t cursor = 0;
    int nibble = 0;
    uint32_t window_base = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    int page() const { return line_height ? height() / line_height : 0; }
    void scroll_by(int64_t delta);
    void scroll_to_line(int64_t line);
    bool navigate(int key);
    bool type(uint32_t code);
    void update_limits();

    QScrollBar* bar_;
};

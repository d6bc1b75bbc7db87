#pragma once

#include "log/log_viewer.h"

#include <QDialog>
#include <QWidget>

#include <cstdint>

class log_store;
class log_window;
class QCheckBox;
class QScrollBar;
class QToolButton;

// The list of the log window ("LOGWINDOW"): the filtered lines of the log
// store, one coloured row per line by its channel, with a selected row.
class log_list : public QWidget {
public:
    explicit log_list(QWidget* parent);

    void set_owner(log_window* owner);
    // Once a second: follows the newest line or shows new ones.
    void refresh_list();
    // Selects a line and brings it into view.
    void select_line(uint32_t line);
    uint32_t selected_line() const { return selected; }
    void scroll_by(int64_t delta);
    int visible() const { return line_height ? height() / line_height : 0; }

    // The colour of a channel's rows.
    static QColor channel_colour(int channel);

    log_window* owner = nullptr;
    int char_width;
    int line_height;
    int64_t top = 0;
    uint32_t painted_count = 0;
    uint32_t selected = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void logwindow_draw_line(QPainter& p, int64_t line, int y);
    uint32_t count() const;
    void update_bar();
};

// The log window: a box per channel that sets the filter, the list, its
// scroll bar, the follow button and "&File" / "&Save".
class log_window : public QDialog {
public:
    explicit log_window(QWidget* owner);
    ~log_window() override;

    // The store, or none when it cannot be made.
    log_store* store() const { return store_; }
    // Applies a channel box's state to the filter.
    void channel_clicked(int channel);
    void save_as(const char* path);

    static constexpr int box_count = 36;
    QCheckBox* boxes[box_count];
    log_list* list;
    QScrollBar* bar;
    QToolButton* follow;

protected:
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void set_boxes_from_mask();
    log_store* store_ = nullptr;
};

// Where the window finds its store; tests replace it.
extern log_store* (*log_window_store)();

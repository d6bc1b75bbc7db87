/*
 * Shows the filtered log in a window that scrolls, follows new entries and switches channels. The
 * list keeps line numbers and asks the store for each line's text while it paints; the window
 * holds the boxes, the bar and the follow button and passes their events on. A click on a box has
 * the store filter again, and the list then selects the line it answers. A timer looks for new
 * entries every second, since the store does not announce them.
 */
#include "log/log_window.h"

#include "log/fixed_font.h"

#include "log/log.h"
#include "log/log_channels.h"
#include "log/log_store.h"
#include "win/file_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

log_store* (*log_window_store)() = get_log_store;

namespace {

int (*window_callback)(int kind) = nullptr;
const char* const* channel_names = log_channel_names;
int channel_name_count = log_channel_count;
// Becomes null by itself when the window is deleted, also when the user closes it, so the
// functions below can test it.
QPointer<log_window> the_window;

constexpr uint32_t focus_gained = 1, focus_lost = 2;

} // namespace

void install_log_window(int (*callback)(int kind), const char* const* names, int name_count)
{
    window_callback = callback;
    log_time_source = callback;
    channel_names = names;
    // The filter mask has 64 bits, one for each channel, so a name past them could not be
    // filtered.
    channel_name_count = std::clamp(name_count, 0, 64);
}

QColor log_list::channel_colour(int channel)
{
    static const QColor colours[20] = {
        {255, 255, 255}, {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},
        {255, 0, 255},   {0, 255, 255},   {255, 128, 128}, {128, 255, 128}, {128, 128, 255},
        {255, 255, 128}, {255, 128, 255}, {128, 255, 255}, {128, 128, 128}, {255, 64, 128},
        {255, 128, 64},  {64, 255, 128},  {64, 128, 255},  {128, 64, 255},  {128, 255, 64},
    };
    // The colours repeat after 20 channels: channel 23 gets entry 3, blue.
    return colours[channel % 20];
}

log_list::log_list(QWidget* parent) : QWidget(parent)
{
    setObjectName("1100");
    // Qt then does not clear the widget first, so paintEvent() has to cover the whole rectangle it
    // is given.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFontMetrics m(fixed_font());
    char_width = std::max(1, m.averageCharWidth());
    line_height = std::max(1, m.height() + m.leading());
}

void log_list::set_owner(log_window* o)
{
    owner = o;
    update();
}

uint32_t log_list::count() const
{
    log_store* s = owner ? owner->store() : nullptr;
    return s ? s->filtered_count : 0;
}

void log_list::update_bar()
{
    if (!owner)
        return;
    // With top at -7 the bar is set to 0; unblocked, its signal could make scroll_by() move the
    // list to 0 as well.
    QSignalBlocker block(owner->bar);
    owner->bar->setRange(0, int(std::min<uint32_t>(count(), INT32_MAX)));
    owner->bar->setValue(int(std::clamp<int64_t>(top, 0, INT32_MAX)));
}

void log_list::scroll_by(int64_t delta)
{
    // Keeps top from 0 to the last line: with 10 lines, a top of 8 moved by 5 stops at 9. An empty
    // list gives 0.
    int64_t t = std::min<int64_t>(std::max<int64_t>(top + delta, 0), std::max<int64_t>(int64_t(count()) - 1, 0));
    if (t == top)
        return;
    top = t;
    update_bar();
    update();
}

void log_list::refresh_list()
{
    if (!owner)
        return;
    int64_t old = top;
    // Puts the newest line at the bottom. A short list makes top negative: 3 lines with visible()
    // at 10 give -7, and they take the last three rows.
    if (owner->follow->isChecked())
        top = int64_t(count()) - visible();
    update_bar();
    // Without a change of top, a repaint is due only if the end of the list, as last painted, lies
    // in view, where new lines would appear.
    if (top != old)
        update();
    else if (!owner->follow->isChecked() && top <= int64_t(painted_count) && int64_t(painted_count) < top + visible())
        update();
}

void log_list::select_line(uint32_t line)
{
    // A line already in view leaves the list where it is and unpainted, so the caller has to
    // update it; one out of view is put in the middle.
    selected = line;
    if (int64_t(line) < top || int64_t(line) >= top + visible()) {
        top = std::max<int64_t>(0, int64_t(line) - visible() / 2);
        update_bar();
        repaint();
    }
}

void log_list::paintEvent(QPaintEvent* event)
{
    // The background is black: it shows above the first line while a
    // followed list is shorter than the window.
    QPainter p(this);
    p.fillRect(event->rect(), Qt::black);
    if (!owner)
        return;
    p.setFont(fixed_font());
    int64_t first = std::max<int64_t>(0, top + event->rect().top() / line_height);
    int64_t last = top + event->rect().bottom() / line_height + 1;
    for (int64_t line = first; line <= last; line++)
        logwindow_draw_line(p, line, int(line - top) * line_height);
    painted_count = count();
}

void log_list::logwindow_draw_line(QPainter& p, int64_t line, int y)
{
    QRect r(0, y, width(), line_height);
    log_store* s = owner->store();
    if (s && line < int64_t(s->filtered_count)) {
        char text[4096];
        uint8_t channel = 0;
        s->format_line(text, sizeof text, uint32_t(line), true, &channel);
        p.fillRect(r, channel_colour(channel));
        p.setPen(Qt::black);
        p.drawText(0, y + QFontMetrics(fixed_font()).ascent(), QString::fromLatin1(text));
        if (line == int64_t(selected)) {
            p.setPen(Qt::white);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    } else {
        p.fillRect(r, line == int64_t(selected) ? Qt::darkGray : Qt::white);
    }
}

void log_list::mousePressEvent(QMouseEvent* event)
{
    selected = uint32_t(std::max<int64_t>(0, int64_t(event->position().y()) / line_height + top));
    repaint();
}

void log_list::wheelEvent(QWheelEvent* event)
{
    scroll_by(event->angleDelta().y() > 0 ? -1 : 1);
}

log_window::log_window(QWidget* owner) : QDialog(owner, Qt::Window)
{
    setObjectName("LOGWINDOW");
    setWindowTitle("Log (its better than bad)");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* menus = new QMenuBar(this);
    QMenu* file = menus->addMenu("&File");
    QAction* save = file->addAction("&Save");
    save->setData(107);
    connect(save, &QAction::triggered, this, [this] {
        static std::string path;
        if (save_file_dialog(path, path, this, {{"Log", "*.log"}}, "log"))
            save_as(path.c_str());
    });

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menus);
    layout->setContentsMargins(4, 0, 4, 4);
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    for (int i = 0; i < box_count; i++) {
        boxes[i] = new QCheckBox(QString::asprintf("Chan%d", i));
        boxes[i]->setObjectName(QString::number(1000 + i));
        grid->addWidget(boxes[i], i % 4, i / 4);
        // Connected to clicked because setChecked() does not emit it: set_boxes_from_mask() can
        // tick boxes without starting a filter run.
        connect(boxes[i], &QCheckBox::clicked, this, [this, i] { channel_clicked(i); });
    }
    layout->addLayout(grid);
    auto* row = new QHBoxLayout;
    list = new log_list(this);
    row->addWidget(list, 1);
    auto* side = new QVBoxLayout;
    bar = new QScrollBar(Qt::Vertical, this);
    bar->setObjectName("1101");
    bar->setRange(0, 0);
    follow = new QToolButton(this);
    follow->setObjectName("1102");
    follow->setCheckable(true);
    side->addWidget(bar, 1);
    side->addWidget(follow);
    row->addLayout(side);
    layout->addLayout(row, 1);
    resize(700, 420);

    // The bar gives a line number, and its distance from top makes scroll_by() land there.
    connect(bar, &QScrollBar::valueChanged, this, [this](int v) { list->scroll_by(int64_t(v) - list->top); });
    // Has to follow the making of bar and follow, which the list reaches through its owner.
    list->set_owner(this);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, list, &log_list::refresh_list);
    timer->start(1000);
    for (int i = 0; i < box_count; i++) {
        if (i < channel_name_count)
            boxes[i]->setText(channel_names[i]);
        else
            boxes[i]->setEnabled(false);
    }
    store_ = log_window_store ? log_window_store() : nullptr;
    // Without a store there is nothing to filter.
    if (!store_)
        for (QCheckBox* b : boxes)
            b->setEnabled(false);
    set_boxes_from_mask();
}

log_window::~log_window()
{
    // A window deleted while active still reports the loss of focus, to match the gain.
    if (window_callback && isActiveWindow())
        window_callback(focus_lost);
}

void log_window::set_boxes_from_mask()
{
    if (!store_)
        return;
    for (int i = 0; i < channel_name_count && i < box_count; i++)
        boxes[i]->setChecked(store_->filter_mask >> i & 1);
}

void log_window::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange) {
        if (window_callback)
            window_callback(isActiveWindow() ? focus_gained : focus_lost);
        // The store's mask is public and may have been set elsewhere, so the boxes are matched to
        // it again.
        set_boxes_from_mask();
    }
    QDialog::changeEvent(event);
}

void log_window::channel_clicked(int channel)
{
    if (!store_ || channel < 0 || channel >= 64)
        return;
    uint64_t mask = store_->filter_mask;
    if (channel < box_count && boxes[channel]->isChecked())
        mask |= uint64_t(1) << channel;
    else
        mask &= ~(uint64_t(1) << channel);
    uint32_t selected = list->selected_line();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Goes through the full index before it returns, hence the wait cursor around it.
    uint32_t now = store_->filter(mask, selected);
    QApplication::restoreOverrideCursor();
    list->select_line(now);
    // select_line() repaints only when it scrolls, but a new mask can change any row.
    list->update();
}

void log_window::save_as(const char* path)
{
    if (store_)
        store_->save_text(path);
}

void log_window::wheelEvent(QWheelEvent* event)
{
    list->scroll_by(event->angleDelta().y() > 0 ? -1 : 1);
}

log_window* open_log_window(QWidget* owner)
{
    if (!the_window) {
        the_window = new log_window(owner);
        the_window->show();
    }
    return the_window;
}

log_window* current_log_window()
{
    return the_window;
}

void close_log_window()
{
    // Deletes directly, without waiting for the event loop; with no window open the pointer is
    // null and nothing happens.
    delete the_window.data();
}

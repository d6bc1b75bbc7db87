// "Graphics": filtering, frame skipping, idle and focus behaviour, the
// fullscreen modes and monitor, vsync and the display adjustments. The page
// only stores the settings; its check boxes and combos do not flag the sheet.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/page_controls.h"
#include "config/trackbar_values.h"
#include "win/video.h"

#include <QComboBox>
#include <QGroupBox>
#include <QSignalBlocker>

#include <cstdio>

namespace {

// Ties a check box to a bool setting through a member pointer, so that creating, loading and
// storing are plain loops over check_rows. A new row of group 0 or 1 needs no other change; group
// 2 boxes are all placed in one grid cell, so a second one would cover the first.
struct check_row {
    const char* text;
    const char* id;
    bool kel_config::*setting;
    int group; // 0 the page, 1 "Windowed", 2 "Full screen"
};

const check_row check_rows[] = {
    {"Bilinear interpolation", "1098", &kel_config::bilinear_interpolation, 0},
    {"Frame skipping", "1094", &kel_config::frame_skip, 0},
    {"Sleep when idle", "1095", &kel_config::sleep_when_idle, 1},
    {"Pause when not focused", "1096", &kel_config::pause_when_defocused, 0},
    {"Status icons (CD/XA/etc..)", "1097", &kel_config::status_icons, 0},
    {"VSync", "1099", &kel_config::fullscreen_vsync, 2},
    {"VSync", "1100", &kel_config::windowed_sync, 1},
};
constexpr int check_count = int(std::size(check_rows));

// The three settings that together name one fullscreen mode. All three are -1 when "Default" is
// applied.
struct mode_setting {
    int32_t kel_config::*width;
    int32_t kel_config::*height;
    int32_t kel_config::*refresh;
};
// Index 0 is NTSC and 1 is PAL, the same order as the labels and modes_ use.
const mode_setting mode_settings[2] = {
    {&kel_config::ntsc_width, &kel_config::ntsc_height, &kel_config::ntsc_refresh},
    {&kel_config::pal_width, &kel_config::pal_height, &kel_config::pal_refresh},
};

// A display value edited through a slider with its text beside it. is_gamma chooses between the
// gamma and the level conversion, which must be the same choice when loading, showing, resetting
// and applying.
struct adjustment {
    const char* label;
    const char* slider_id;
    const char* buddy_id;
    float kel_config::*setting;
    bool is_gamma;
};
const adjustment adjustments[3] = {
    {"Gamma", "1124", "1125", &kel_config::gamma, true},
    {"Brightness", "1014", "1126", &kel_config::brightness, false},
    {"Contrast", "1015", "1127", &kel_config::contrast, false},
};

// Keeps no copy of the settings: between on_set_active() and on_apply() the edits exist only in
// the widgets. Each control array has the same index as the table that describes it.
class graphics_page : public config_page {
public:
    const char* title() const override { return "Graphics"; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* layout = new QGridLayout(page);
        auto* windowed = new QGroupBox("Windowed", page);
        auto* windowed_layout = new QVBoxLayout(windowed);
        auto* full = new QGroupBox("Full screen", page);
        auto* full_layout = new QGridLayout(full);
        // Next free row of the page's grid. The four boxes of group 0 take rows 0 to 3, the three
        // group boxes rows 4 to 6, and row 7 is left to stretch.
        int row = 0;
        for (int i = 0; i < check_count; i++) {
            const check_row& c = check_rows[i];
            QWidget* owner = c.group == 1 ? windowed : c.group == 2 ? static_cast<QWidget*>(full) : page;
            checks_[i] = make_check(owner, c.text, c.id);
            if (c.group == 0)
                layout->addWidget(checks_[i], row++, 0, 1, 3);
            else if (c.group == 1)
                windowed_layout->addWidget(checks_[i]);
            else
                full_layout->addWidget(checks_[i], 3, 0, 1, 2);
        }
        static const char* const mode_labels[2] = {"NTSC:", "PAL:"};
        static const char* const mode_ids[2] = {"1066", "1067"};
        for (int i = 0; i < 2; i++) {
            full_layout->addWidget(new QLabel(mode_labels[i], full), i, 0);
            modes_[i] = new QComboBox(full);
            modes_[i]->setObjectName(mode_ids[i]);
            full_layout->addWidget(modes_[i], i, 1);
        }
        full_layout->addWidget(new QLabel("Monitor:", full), 2, 0);
        monitor_ = new QComboBox(full);
        monitor_->setObjectName("1068");
        full_layout->addWidget(monitor_, 2, 1);
        layout->addWidget(windowed, row++, 0, 1, 3);
        layout->addWidget(full, row++, 0, 1, 3);

        auto* display = new QGroupBox("Display adjustments", page);
        auto* display_layout = new QGridLayout(display);
        for (int i = 0; i < 3; i++) {
            display_layout->addWidget(new QLabel(adjustments[i].label, display), i, 0);
            bars_[i] = make_trackbar(display, adjustments[i].slider_id, adjustments[i].buddy_id, 10000, 2048);
            display_layout->addWidget(bars_[i].slider, i, 1);
            display_layout->addWidget(bars_[i].buddy, i, 2);
            // Runs when the slider is moved by the user. set_position() blocks this signal, so
            // loading the settings into the sliders does not flag the sheet.
            QObject::connect(bars_[i].slider, &QSlider::valueChanged, page, [this, i] {
                show_value(i);
                flag_changed();
            });
        }
        auto* reset = new QPushButton("Reset", display);
        reset->setObjectName("1123");
        display_layout->addWidget(reset, 3, 2);
        // Moves the sliders only; the settings keep their values until on_apply().
        QObject::connect(reset, &QPushButton::clicked, page, [this] {
            for (int i = 0; i < 3; i++)
                set_position(i, adjustments[i].is_gamma ? gamma_reset_position : level_reset_position);
        });
        layout->addWidget(display, row++, 0, 1, 3);
        layout->setRowStretch(row, 1);
        // Has to come last, since it fills every control created above.
        on_set_active();
        return page;
    }

    // Runs from make_widget() and may run again later, so each combo is cleared before it is
    // filled; otherwise its items would pile up.
    void on_set_active() override
    {
        for (int i = 0; i < check_count; i++)
            checks_[i]->setChecked(settings.*check_rows[i].setting);
        for (int i = 0; i < 2; i++)
            fill_modes(i);
        for (int i = 0; i < 3; i++) {
            // The float becomes a whole slider position, and on_apply() converts that position
            // back, so the value written need not be exactly the one read here.
            float value = settings.*adjustments[i].setting;
            set_position(i, adjustments[i].is_gamma ? gamma_position(value) : level_position(value));
        }
        monitor_->clear();
        monitor_->addItem("Auto");
        int adapters = video_adapter_count();
        for (int a = 0; a < adapters; a++) {
            char name[256];
            video_adapter_name(a, name, sizeof name);
            monitor_->addItem(name);
        }
        // Item 0 is "Auto", stored as -1, and adapter a is item a + 1. With two adapters the combo
        // has three items, so a stored adapter 3 gives item 4, which is out of range and falls
        // back to "Auto".
        int item = settings.fullscreen_adapter + 1;
        monitor_->setCurrentIndex(item >= 0 && item < monitor_->count() ? item : 0);
    }

    void on_apply() override
    {
        for (int i = 0; i < check_count; i++)
            settings.*check_rows[i].setting = checks_[i]->isChecked();
        for (int i = 0; i < 2; i++) {
            const mode_setting& m = mode_settings[i];
            // The item's data, not its place in the combo, is the index into video_modes, because
            // fill_modes() leaves duplicates out. "Default" carries -1; an index past the end of
            // the list is treated the same way.
            int index = modes_[i]->currentData().toInt();
            if (index < 0 || uint32_t(index) >= video_mode_count) {
                settings.*m.width = settings.*m.height = settings.*m.refresh = -1;
            } else {
                settings.*m.width = int32_t(video_modes[index].width);
                settings.*m.height = int32_t(video_modes[index].height);
                settings.*m.refresh = int32_t(video_modes[index].refresh);
            }
        }
        for (int i = 0; i < 3; i++) {
            int position = bars_[i].slider->value();
            settings.*adjustments[i].setting =
                adjustments[i].is_gamma ? position_gamma(position) : position_level(position);
        }
        // The reverse of the mapping in on_set_active(): "Auto" is item 0 and is stored as -1.
        settings.fullscreen_adapter = monitor_->currentIndex() - 1;
    }

private:
    // "Default" and every distinct width, height and refresh of the mode list
    // (modes that differ only in pixel depth appear once); the item data is
    // the mode's index.
    void fill_modes(int which)
    {
        const mode_setting& m = mode_settings[which];
        QComboBox* combo = modes_[which];
        combo->clear();
        combo->addItem("Default", -1);
        // "Default" stays selected when the stored mode is -1 or is no longer in the list.
        int selected = 0;
        for (uint32_t i = 0; i < video_mode_count; i++) {
            const video_mode& mode = video_modes[i];
            bool duplicate = false;
            // Compares with the earlier modes only, so the first of several equal ones is kept. If
            // modes 0 and 1 differ just in pixel depth, mode 1 is skipped and mode 2 becomes item
            // 2, after "Default" and mode 0.
            for (uint32_t j = 0; j < i && !duplicate; j++)
                duplicate = video_modes[j].width == mode.width && video_modes[j].height == mode.height &&
                            video_modes[j].refresh == mode.refresh;
            if (duplicate)
                continue;
            char text[64];
            std::snprintf(text, sizeof text, "%ux%u %uhz", mode.width, mode.height, mode.refresh);
            combo->addItem(text, int(i));
            // Compared in 64 bits so that a stored -1 equals no mode; in 32 unsigned bits it would
            // equal 4294967295.
            if (int64_t(mode.width) == settings.*m.width && int64_t(mode.height) == settings.*m.height &&
                int64_t(mode.refresh) == settings.*m.refresh)
                selected = combo->count() - 1;
        }
        combo->setCurrentIndex(selected);
    }

    // With its signals blocked the slider does not report the change, so the text beside it has to
    // be refreshed here by hand.
    void set_position(int i, int position)
    {
        QSignalBlocker block(bars_[i].slider);
        bars_[i].slider->setValue(position);
        show_value(i);
    }

    void show_value(int i)
    {
        // Reads the position back from the slider, which limits it to its range, and converts it
        // as on_apply() does. The text is therefore the value that would be stored, rounded to two
        // decimals: 1.256 shows as 1.26.
        int position = bars_[i].slider->value();
        float value = adjustments[i].is_gamma ? position_gamma(position) : position_level(position);
        char text[32];
        std::snprintf(text, sizeof text, "%0.2f", double(value));
        bars_[i].buddy->setText(text);
    }

    QCheckBox* checks_[check_count] = {};
    QComboBox* modes_[2] = {};
    QComboBox* monitor_ = nullptr;
    trackbar bars_[3] = {};
};

} // namespace

// The caller owns the new object, whose control pointers are null until make_widget() has run.
config_page* make_graphics_page()
{
    return new graphics_page;
}

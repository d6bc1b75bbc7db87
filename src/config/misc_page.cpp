// "Misc": the hot keys of the main loop (keys only) and the screenshot format.
// Its changes do not enable the sheet's Apply button; OK applies them.
#include "app/config.h"
#include "config/config_page.h"
#include "config/config_pages.h"
#include "config/joydef.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

namespace {

// Row i labels settings.hotkeys[i] and boxes_[i], so position decides which hot key a box edits.
// The ids do not follow that order: 1103 and 1104 stand before 1101.
struct hotkey_row {
    const char* id;
    const char* label;
};

// In the order of the hot-key records.
const hotkey_row hotkey_rows[hotkey_count] = {
    {"1097", "Toggle status display"}, {"1098", "Mute sound"},
    {"1099", "Increase volume"},       {"1100", "Decrease volume"},
    {"1103", "Increase XA volume"},    {"1104", "Decrease XA volume"},
    {"1101", "Toggle sound status"},   {"1102", "Fast forward"},
    {"1105", "Show VRAM"},             {"1106", "Increase gamma"},
    {"1107", "Decrease gamma"},        {"1108", "Increase brightness"},
    {"1109", "Decrease brightness"},   {"1110", "Increase contrast"},
    {"1111", "Decrease contrast"},     {"1112", "Screen shot"},
};

// Settings flow into the boxes in on_set_active and back in on_apply. No control is connected to
// flag_changed.
class misc_page : public config_page {
public:
    const char* title() const override { return "Misc"; }

    QWidget* make_widget(QWidget* parent) override
    {
        auto* page = new QWidget(parent);
        auto* grid = new QGridLayout(page);
        for (int i = 0; i < hotkey_count; i++) {
            // Fills eight rows downwards, then moves on to the next pair of columns: i = 11 puts
            // its label in row 3, column 2 and its box in column 3.
            int row = i % 8, column = (i / 8) * 2;
            grid->addWidget(new QLabel(hotkey_rows[i].label, page), row, column);
            boxes_[i] = new joydef(page);
            boxes_[i]->setObjectName(hotkey_rows[i].id);
            grid->addWidget(boxes_[i], row, column + 1);
        }
        grid->addWidget(new QLabel("Format", page), 8, 0);
        format_ = new QComboBox(page);
        format_->setObjectName("1066");
        grid->addWidget(format_, 8, 1);
        grid->setRowStretch(9, 1);
        return page;
    }

    void on_set_active() override
    {
        for (int i = 0; i < hotkey_count; i++) {
            boxes_[i]->set_mode(joydef_keys_only);
            boxes_[i]->set_key(settings.hotkeys[i]);
            // The exclusion list and the boxes are set again at each activation, so keys captured
            // but not applied are replaced by the stored ones.
            boxes_[i]->set_excluded(joydef_main_loop_keys);
        }
        // Without the clear, a second activation would append the three formats again.
        format_->clear();
        // The item order is the stored number: 0 is png, 1 jpg, 2 bmp. Inserting a format in front
        // would change the meaning of saved settings.
        format_->addItems({"png", "jpg", "bmp"});
        int format = settings.screenshot_format;
        // A stored number outside 0 to 2, such as 3 or -1, selects png, and the next on_apply then
        // stores 0.
        format_->setCurrentIndex(format >= 0 && format < 3 ? format : 0);
    }

    void on_apply() override
    {
        for (int i = 0; i < hotkey_count; i++)
            settings.hotkeys[i] = boxes_[i]->key();
        // The combo box is empty until on_set_active has filled it, and its index is then -1;
        // activation therefore has to come before applying.
        settings.screenshot_format = format_->currentIndex();
    }

private:
    joydef* boxes_[hotkey_count] = {};
    QComboBox* format_ = nullptr;
};

} // namespace

config_page* make_misc_page()
{
    return new misc_page;
}

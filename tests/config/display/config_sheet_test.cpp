// The sheet: its tabs, its start page, and which pages OK, Apply and Cancel reach.
#include "config/display/config_display.h"
#include "core/machine/machine.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <filesystem>
#include <unistd.h>

namespace {

// Drives a whole configuration sheet, over the real pages or over a small table of probe pages,
// and reads the outcome from the Apply button, the global settings and a saved ini file. With the
// real pages a test opens a sheet, brings up a page by its tab title, changes a control found by
// its id and ends with apply, accept or reject. Probe pages are made inside the sheet's page
// collection, so they count their calls in static members, which outlive a sheet and are set to
// zero before the next one. The fixture resets the settings before each test.
struct probe_page : config_page {
    static inline int applies = 0, cancels = 0, made = 0;
    const char* title() const override { return "Probe"; }
    QWidget* make_widget(QWidget* parent) override { return new QWidget(parent); }
    void on_set_active() override {}
    void on_apply() override { applies++; }
    void on_query_cancel() override { cancels++; }
};

config_page* make_probe()
{
    probe_page::made++;
    return new probe_page;
}
config_page* make_nothing()
{
    // Stands for a page that can't be made: the collection has to drop it rather than add an empty
    // tab.
    return nullptr;
}

using config_sheet_test = config_display_test;

TEST_F(config_sheet_test, tabs_in_order_opening_on_paths_with_apply_disabled)
{
    auto sheet = open_sheet();
    EXPECT_EQ(sheet->windowTitle(), "Configuration");
    const char* const order[] = {"Paths", "BIOS", "Memory cards", "Graphics", "Controllers", "CDROM", "Misc", "Sound"};
    ASSERT_EQ(sheet->tabs()->count(), 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(sheet->tabs()->tabText(i), order[i]);
    EXPECT_EQ(sheet->tabs()->currentIndex(), 0);
    EXPECT_TRUE(sheet->initialised(0));
    // A page is initialised when it is first shown, so the second one is still untouched here.
    EXPECT_FALSE(sheet->initialised(1));
    EXPECT_FALSE(sheet->apply_button()->isEnabled());
}

TEST_F(config_sheet_test, only_shown_pages_are_applied_or_cancelled_and_a_missing_page_is_left_out)
{
    // Three factories yield two tabs. Only the first probe is ever the current page, so a count of
    // 1 rather than 2 below proves that the unseen one was passed over.
    const config_page_factory table[] = {{0, make_probe}, {1, make_nothing}, {2, make_probe}};
    for (bool ok : {true, false}) {
        // The counters are shared by both passes, so what OK counted must not leak into the Cancel
        // pass.
        probe_page::applies = probe_page::cancels = 0;
        config_sheet sheet(nullptr, collect_config_pages(table, 3));
        ASSERT_EQ(sheet.tabs()->count(), 2);
        if (ok)
            sheet.accept();
        else
            sheet.reject();
        EXPECT_EQ(probe_page::applies, ok ? 1 : 0);
        EXPECT_EQ(probe_page::cancels, ok ? 0 : 1);
    }
}

TEST_F(config_sheet_test, which_changes_enable_apply)
{
    // Set before a sheet opens, because the pages take their texts from the settings. These values
    // let a row differ in case alone: "BIOS/SCPH1001.BIN" against the stored path, "Saves" against
    // "saves".
    settings.bios_path[0] = "bios/Scph1001.bin";
    settings.save_state_path = "saves";
    settings.gamma = 1.0f;
    struct row {
        const char* tab;
        std::function<void(QWidget*)> change;
        bool enables;
    };
    // Gamma 1.0 sits at position 2000, so 3000 is a real move. The CDROM row leaves Apply
    // disabled, although apply and accept do store that choice, as a later test shows.
    const row rows[] = {
        // BIOS names compare without case, folders with it.
        {"BIOS", [](QWidget* p) { control<QLineEdit>(p, "1090")->setText("BIOS/SCPH1001.BIN"); }, false},
        {"BIOS", [](QWidget* p) { control<QLineEdit>(p, "1090")->setText("bios/other.bin"); }, true},
        {"Paths", [](QWidget* p) { control<QLineEdit>(p, "1054")->setText("Saves"); }, true},
        {"Graphics", [](QWidget* p) { control<QCheckBox>(p, "1094")->click(); }, false},
        {"Graphics", [](QWidget* p) { control<QPushButton>(p, "1123")->click(); }, false},
        {"Graphics", [](QWidget* p) { control<QSlider>(p, "1124")->setValue(3000); }, true},
        {"CDROM", [](QWidget* p) { control<QComboBox>(p, "1098")->setCurrentIndex(2); }, false},
        {"Sound", [](QWidget* p) { control<QCheckBox>(p, "1069")->click(); }, true},
        {"Sound", [](QWidget* p) { control<QSlider>(p, "1013")->setValue(40); }, true},
    };
    for (const row& r : rows) {
        // Apply stays enabled once a change has enabled it, so each row needs a new sheet to start
        // from the disabled state.
        auto sheet = open_sheet();
        r.change(show_tab(*sheet, r.tab));
        EXPECT_EQ(sheet->apply_button()->isEnabled(), r.enables) << r.tab;
    }
}

TEST_F(config_sheet_test, restoring_a_text_leaves_apply_enabled)
{
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "BIOS");
    QLineEdit* edit = control<QLineEdit>(page, "1090");
    edit->setText("other.bin");
    // The text equals the stored one again, but a change only ever switches Apply on; it takes an
    // apply to switch it off.
    edit->setText(QString::fromStdString(settings.bios_path[0]));
    EXPECT_TRUE(sheet->apply_button()->isEnabled());
}

TEST_F(config_sheet_test, ok_and_apply_store_cancel_and_reopening_do_not)
{
    // Compared after Cancel, this copy shows that neither a text nor a combo choice got through.
    kel_config before = settings;
    {
        auto sheet = open_sheet();
        control<QLineEdit>(show_tab(*sheet, "Paths"), "1056")->setText("my cards");
        control<QComboBox>(show_tab(*sheet, "CDROM"), "1098")->setCurrentIndex(2);
        sheet->reject();
    }
    EXPECT_EQ(settings.memory_card_path, before.memory_card_path);
    EXPECT_EQ(settings.cdrom_driver, before.cdrom_driver);
    {
        // Fresh pages: the text typed before is gone.
        auto sheet = open_sheet();
        EXPECT_EQ(control<QLineEdit>(show_tab(*sheet, "Paths"), "1056")->text(), "cards");
        control<QLineEdit>(show_tab(*sheet, "Paths"), "1056")->setText("my cards");
        // The stored driver is the item's index minus one: item 0 gives -1 and item 2 gives 1.
        control<QComboBox>(show_tab(*sheet, "CDROM"), "1098")->setCurrentIndex(0);
        // Applying stores the edits and leaves the sheet open, so the edits that follow belong to
        // the same pages and are stored by accept.
        sheet->apply();
        EXPECT_FALSE(sheet->apply_button()->isEnabled());
        EXPECT_EQ(settings.memory_card_path, "my cards");
        EXPECT_EQ(settings.cdrom_driver, -1);
        control<QComboBox>(show_tab(*sheet, "CDROM"), "1098")->setCurrentIndex(2);
        // Longer than a stored path may be: 1100 characters go in and the first 1023 are kept.
        control<QLineEdit>(show_tab(*sheet, "BIOS"), "1092")->setText(QString(1100, 'x'));
        sheet->accept();
    }
    EXPECT_EQ(settings.cdrom_driver, 1);
    EXPECT_EQ(machine_settings.cdrom_driver, 1); // the next drive opened
    EXPECT_EQ(settings.bios_path[1], std::string(1023, 'x'));

    // What OK stored is what "kel.ini" gets at exit.
    std::filesystem::path ini = std::filesystem::temp_directory_path() / ("kel_sheet_" + std::to_string(getpid()) + ".ini");
    ASSERT_TRUE(save_config(ini.string(), settings));
    // Starts from the defaults, so the values compared below can only have come from the file.
    kel_config read;
    ASSERT_TRUE(load_config(ini.string(), read));
    std::filesystem::remove(ini);
    EXPECT_EQ(read.cdrom_driver, 1);
    EXPECT_EQ(read.memory_card_path, "my cards");
}

} // namespace

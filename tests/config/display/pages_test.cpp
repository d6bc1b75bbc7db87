// The Graphics, Sound, Misc and Memory cards pages against the settings and
// the machine's card slots.
#include "config/display/config_display.h"
#include "app/sound_setup.h"
#include "config/joydef.h"
#include "core/machine/machine.h"
#include "ps1/memory_card.h"
#include "ps1/sio.h"
#include "spu/spu.h"
#include "win/sound_output.h"
#include "win/video.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <filesystem>
#include <fstream>

namespace {

using pages_test = config_display_test;

// Two modes differ only in depth; the stored NTSC mode is not offered.
video_mode test_modes[] = {{640, 480, 32, 60}, {640, 480, 16, 60}, {800, 600, 32, 75}};

// The member initializers run before the constructor body, so `modes` and `count` hold the old
// globals by the time the body replaces them. The destructor puts them back even when a failed
// ASSERT leaves the test early.
struct mode_list_scope {
    video_mode* modes = video_modes;
    uint32_t count = video_mode_count;
    mode_list_scope()
    {
        video_modes = test_modes;
        video_mode_count = 3;
    }
    ~mode_list_scope()
    {
        video_modes = modes;
        video_mode_count = count;
    }
};

// Two sessions with the sheet: the first shows stored values and accepts them untouched, the
// second resets the trackbars with a button. The mode list must be replaced before the sheet
// opens, since the combo boxes are checked against test_modes.
TEST_F(pages_test, graphics_trackbars_and_modes)
{
    mode_list_scope modes;
    settings.gamma = 0.7f;
    settings.brightness = 0.0f;
    settings.contrast = -0.3f;
    settings.ntsc_width = 1024, settings.ntsc_height = 768, settings.ntsc_refresh = 60;
    settings.pal_width = 800, settings.pal_height = 600, settings.pal_refresh = 75;
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Graphics");
    // The trackbar position 5000 stands for a brightness of 0.0. Gamma has another scale, where
    // 2000 stands for 1.00, as the reset below shows.
    EXPECT_EQ(control<QSlider>(page, "1014")->value(), 5000);
    EXPECT_EQ(control<QLineEdit>(page, "1126")->text(), "0.00");
    EXPECT_EQ(control<QLineEdit>(page, "1125")->text(), "0.70");
    QComboBox* ntsc = control<QComboBox>(page, "1066");
    QComboBox* pal = control<QComboBox>(page, "1067");
    // "Default" plus two modes: the text names size and rate but not depth, so the 32 and 16 bit
    // forms of 640x480 at 60 share one entry.
    ASSERT_EQ(ntsc->count(), 3);
    EXPECT_EQ(ntsc->itemText(0), "Default");
    EXPECT_EQ(ntsc->itemText(1), "640x480 60hz");
    EXPECT_EQ(ntsc->itemText(2), "800x600 75hz");
    // 1024x768 at 60 is in no entry, so the box falls back to "Default", and accepting the sheet
    // then stores -1 in all three NTSC fields. The PAL mode matches an entry and is kept.
    EXPECT_EQ(ntsc->currentIndex(), 0);
    EXPECT_EQ(pal->currentText(), "800x600 75hz");
    EXPECT_EQ(control<QComboBox>(page, "1068")->itemText(0), "Auto");
    sheet->accept();
    EXPECT_EQ(settings.ntsc_width, -1);
    EXPECT_EQ(settings.ntsc_height, -1);
    EXPECT_EQ(settings.ntsc_refresh, -1);
    EXPECT_EQ(settings.pal_width, 800);
    // Unchanged values are stored as they were read.
    EXPECT_FLOAT_EQ(settings.gamma, 0.7f);
    EXPECT_FLOAT_EQ(settings.contrast, -0.3f);

    sheet = open_sheet();
    page = show_tab(*sheet, "Graphics");
    // Gamma is moved away first so that the click has something to undo. The same button also
    // takes contrast from -0.3 back to 0.0, position 5000.
    control<QSlider>(page, "1124")->setValue(7000);
    control<QPushButton>(page, "1123")->click();
    EXPECT_EQ(control<QSlider>(page, "1124")->value(), 2000);
    EXPECT_EQ(control<QLineEdit>(page, "1125")->text(), "1.00");
    EXPECT_EQ(control<QSlider>(page, "1015")->value(), 5000);
    control<QCheckBox>(page, "1097")->click();
    sheet->accept();
    EXPECT_FLOAT_EQ(settings.gamma, 1.0f);
    EXPECT_FLOAT_EQ(settings.contrast, 0.0f);
    EXPECT_TRUE(settings.status_icons);
}

// Accepting the sheet opens a sound output, which outlives the sheet. TearDown closes it and
// clears the global device pointer so that the next test starts with no output open; a skipped
// test has nothing to close.
class sound_page_test : public config_display_test {
protected:
    void TearDown() override
    {
        if (IsSkipped())
            return;
        close_sound_output();
        sound_device = nullptr;
    }
};

TEST_F(sound_page_test, rates_devices_and_latencies)
{
    // 12345 is not one of the five rates, so the page selects 8000 hz, and accepting stores that
    // in place of the odd value.
    settings.frequency = 12345;
    settings.frequency_auto = false;
    settings.latency = 35;
    settings.reverb = true;
    // This stored id does not decide the selection: with no output open the page shows "Disabled",
    // and accepting clears the id.
    settings.sound_device = guid_bytes{1, 2, 3};
    auto sheet = open_sheet();
    QWidget* page = nullptr;
    // Entering the page again and again refills the rates, never adds to them.
    for (int i = 0; i < 3; i++) {
        page = show_tab(*sheet, "Sound");
        show_tab(*sheet, "Misc");
    }
    page = show_tab(*sheet, "Sound");
    QComboBox* rates = control<QComboBox>(page, "1066");
    ASSERT_EQ(rates->count(), 5);
    EXPECT_EQ(rates->currentText(), "8000 hz");
    EXPECT_TRUE(rates->isEnabled());
    QComboBox* devices = control<QComboBox>(page, "1065");
    ASSERT_GE(devices->count(), 2); // "Disabled", then at least the system's default device
    EXPECT_EQ(devices->itemText(0), "Disabled");
    EXPECT_EQ(devices->currentIndex(), 0); // no output open
    EXPECT_EQ(control<QLineEdit>(page, "1088")->text(), "35ms");
    QCheckBox* same = control<QCheckBox>(page, "1071");
    // The first click makes the rate automatic and disables the list. The second undoes it, so
    // frequency_auto is still false after the sheet is accepted.
    same->click();
    EXPECT_FALSE(rates->isEnabled());
    same->click();
    control<QCheckBox>(page, "1069")->click();
    sheet->accept();
    EXPECT_EQ(settings.frequency, 8000);
    EXPECT_FALSE(settings.frequency_auto);
    EXPECT_EQ(settings.latency, 35);
    EXPECT_FALSE(settings.reverb);
    EXPECT_FALSE(spu_settings.reverb);
    EXPECT_EQ(spu_settings.frequency, 8000);
    // "Disabled" passes no device: the output takes the system's default.
    EXPECT_EQ(sound_device, sound_device_list);
    EXPECT_FALSE(settings.sound_device);

    sheet = open_sheet();
    page = show_tab(*sheet, "Sound");
    // The selection follows the open output, not the stored id, which is empty by now. Entry 1 is
    // the default device that the first accept opened.
    EXPECT_EQ(control<QComboBox>(page, "1065")->currentIndex(), 1); // the device in use
    EXPECT_EQ(control<QComboBox>(page, "1066")->currentText(), "8000 hz");
}

// Hot keys are kept as keyboard scan codes, while press_key takes a code 8 higher: 49 for the
// grave key is stored as 41.
TEST_F(pages_test, misc_hot_keys_and_format)
{
    settings.screenshot_format = 1;
    settings.hotkeys[hotkey_mute] = 50; // M
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Misc");
    EXPECT_EQ(control<QComboBox>(page, "1066")->currentText(), "jpg");
    joydef* mute = control<joydef>(page, "1098");
    EXPECT_EQ(mute->text(), "M");
    // Qt gives a widget the keyboard focus only while its window is active, so the sheet is
    // activated before setFocus.
    sheet->activateWindow();
    QApplication::setActiveWindow(sheet.get());
    mute->setFocus();
    press_key(mute, Qt::Key_F5, 71); // excluded
    EXPECT_EQ(mute->key(), 50);
    press_key(mute, Qt::Key_QuoteLeft, 49); // the grave key
    EXPECT_EQ(mute->key(), 41);
    control<QComboBox>(page, "1066")->setCurrentIndex(2);
    // Neither the new key nor the new format enables Apply, yet accepting the sheet stores both.
    EXPECT_FALSE(sheet->apply_button()->isEnabled());
    sheet->accept();
    EXPECT_EQ(settings.hotkeys[hotkey_mute], 41);
    EXPECT_EQ(settings.screenshot_format, 2);
}

// Gives each test two blank card images and a machine reduced to its serial port, with a.mcr in
// slot 0. The process id in the directory name keeps parallel runs apart.
class memory_cards_test : public config_display_test {
protected:
    void SetUp() override
    {
        config_display_test::SetUp();
        if (IsSkipped())
            return;
        dir = std::filesystem::temp_directory_path() / ("kel_cards_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // 131072 bytes is 128 KB, the size of a PS1 memory card.
        for (const char* name : {"a.mcr", "b.mcr"})
            std::ofstream(dir / name, std::ios::binary) << std::string(131072, '\0');
        the_sio = new sio(nullptr);
        ASSERT_TRUE(insert_memory_card((dir / "a.mcr").string(), 0));
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        // The cards come out while the_sio still exists, and the files go last. A slot the test
        // has already emptied may be removed again.
        remove_memory_card(0);
        remove_memory_card(1);
        delete the_sio;
        the_sio = nullptr;
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(memory_cards_test, eject_insert_and_unchanged)
{
    // Kept to compare addresses: applying an unchanged path must leave this same object in the
    // slot, since a new insertion would replace it.
    memory_card* first = card_of_slot[0];
    auto sheet = open_sheet();
    QWidget* page = show_tab(*sheet, "Memory cards");
    EXPECT_EQ(control<QLineEdit>(page, "1034")->text().toStdString(), (dir / "a.mcr").string());
    EXPECT_EQ(control<QLineEdit>(page, "1001")->text(), "<no card inserted>");
    sheet->apply();
    EXPECT_EQ(card_of_slot[0], first); // not inserted again
    control<QLineEdit>(page, "1001")->setText(QString::fromStdString((dir / "b.mcr").string()));
    EXPECT_TRUE(sheet->apply_button()->isEnabled());
    // This button ejects the card of slot 0, while the path typed above fills slot 1. Both changes
    // are in place once the sheet is accepted.
    control<QPushButton>(page, "1035")->click();
    sheet->accept();
    EXPECT_EQ(card_of_slot[0], nullptr);
    ASSERT_NE(card_of_slot[1], nullptr);
    // The running machine's port holds the new card.
    EXPECT_EQ(the_sio->slots[1][0], card_of_slot[1]);
    EXPECT_EQ(the_sio->slots[0][0], nullptr);
    EXPECT_EQ(settings.card_file[1], (dir / "b.mcr").string());

    sheet = open_sheet();
    EXPECT_EQ(control<QLineEdit>(show_tab(*sheet, "Memory cards"), "1034")->text(), "<no card inserted>");
}

} // namespace

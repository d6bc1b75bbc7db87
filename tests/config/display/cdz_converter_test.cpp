// The converter dialog: derived output names, the progress window's texts,
// the refusals and failures with their one "Error" box, and a real image
// converted to CDZ and back.
#include "config/cdz_converter.h"
#include "config/display/config_display.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Answers every "Error" box that opens while it lives, keeping their texts.
struct error_boxes {
    // Holds only warnings titled "Error"; a box of another kind is closed too but leaves no entry,
    // so a wrong title or icon shows up as a missing text.
    std::vector<QString> texts;
    QTimer timer;
    error_boxes()
    {
        // A modal box runs its own event loop and keeps the code under test from returning. The
        // timer still fires inside that loop, which is what lets the box be closed without a user.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (box->windowTitle() == "Error" && box->icon() == QMessageBox::Warning)
                    texts.push_back(box->text());
                box->accept();
            }
        });
        timer.start(20);
    }
};

// Binary mode keeps the bytes as they are. A file that can't be opened reads as an empty string,
// so a caller that must tell the two apart checks for existence first.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a scratch folder that exists from SetUp to TearDown. The process id in its name
// keeps test processes running side by side apart.
class cdz_converter_test : public config_display_test {
protected:
    void SetUp() override
    {
        config_display_test::SetUp();
        // GTEST_SKIP in the base class returns only from the base SetUp, so the skip has to be
        // asked for again here.
        if (IsSkipped())
            return;
        dir = fs::temp_directory_path() / ("kel_cdz_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp; the path is still empty then and nothing may
        // be removed.
        if (!dir.empty())
            fs::remove_all(dir);
    }
    fs::path dir;
};

TEST_F(cdz_converter_test, progress_texts)
{
    QWidget owner;
    cdz_progress_window window(&owner, "game.cue");
    EXPECT_EQ(window.windowTitle(), "game.cue");
    // The label starts with three digits, unlike the "0%" an update writes for zero.
    EXPECT_EQ(window.percent->text(), "000%");
    struct row {
        uint64_t done, total;
        int bar;
        const char* percent;
        const char* megabytes;
    };
    // Percent and megabytes are both rounded down, a megabyte being 2^20 bytes: one byte short of
    // 700 MB gives 99% and 699mb. The last row's sizes, 5 * 2^32 bytes, don't fit in 32 bits, so a
    // narrowed count would show there.
    const row rows[] = {
        {5 << 20, 20 << 20, 25, "25%", "5mb/20mb"},
        {0, 0, 0, "0%", "0mb/0mb"}, // nothing to measure against
        {(700ull << 20) - 1, 700ull << 20, 99, "99%", "699mb/700mb"},
        {5ull << 32, 5ull << 32, 100, "100%", "20480mb/20480mb"},
    };
    for (const row& r : rows) {
        cdz_progress(&window, r.done, r.total);
        EXPECT_EQ(window.bar->value(), r.bar);
        EXPECT_EQ(window.percent->text(), r.percent);
        EXPECT_EQ(window.megabytes->text(), r.megabytes);
    }
}

TEST_F(cdz_converter_test, refusals_and_failures_show_one_error_box)
{
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before anything reads it.
    std::ofstream(dir / "game.cue") << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    std::ofstream(dir / "game.bin") << std::string(2352 * 4, '\0');
    std::string bin_before = read_file(dir / "game.bin");
    cdz_converter_dialog dialog(nullptr);
    struct row {
        fs::path input, output;
    };
    // The first two outputs are the image's own cue sheet and data file; the third row fails
    // because its input doesn't exist.
    const row rows[] = {
        {dir / "game.cue", dir / "game.cue"},
        {dir / "game.cue", dir / "game.bin"},
        {dir / "missing.cue", dir / "missing.cdz"},
    };
    for (const row& r : rows) {
        // A new collector for each row starts the count at zero, so "one box" means one for this
        // conversion.
        error_boxes boxes;
        EXPECT_FALSE(cdz_convert(&dialog, r.output.string(), r.input.string()));
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.texts.size(), 1u) << r.output;
    }
    // Unchanged bytes show that the refusal came before the output was opened for writing.
    EXPECT_EQ(read_file(dir / "game.bin"), bin_before);
    EXPECT_FALSE(fs::exists(dir / "missing.cdz"));
    // Without a dialog the call has to return false and show nothing: no error_boxes is alive at
    // this point to close a box.
    EXPECT_FALSE(cdz_convert(nullptr, (dir / "x.cdz").string(), (dir / "game.cue").string()));
}

TEST_F(cdz_converter_test, dialog_controls_and_buttons)
{
    cdz_converter_dialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "CDZ converter");
    dialog.input->setText("games/game.cue");
    dialog.derive_output();
    EXPECT_EQ(dialog.output->text(), "games/game.cdz");
    dialog.input->setText("games/game");
    dialog.derive_output();
    EXPECT_EQ(dialog.output->text(), "games/game.cdz"); // unchanged
    // The shot is queued before exec() and fires once the dialog's loop runs. Button "2" ends it
    // with 1, closing the window with 0, and the same dialog can be run twice.
    QTimer::singleShot(0, &dialog, [&] { control<QPushButton>(&dialog, "2")->click(); });
    EXPECT_EQ(dialog.exec(), 1);
    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    EXPECT_EQ(dialog.exec(), 0);
}

TEST_F(cdz_converter_test, an_image_to_cdz_and_back_gives_the_same_bytes)
{
#ifndef KEL_CD_FIXTURES
    GTEST_SKIP() << "no CD fixtures in this build";
#else
    fs::path fixtures = KEL_CD_FIXTURES;
    if (!fs::exists(fixtures / "vcd.cue"))
        GTEST_SKIP() << "vcdimager's fixture image is missing";
    // The output name is derived beside the input, so working on copies keeps the results in the
    // scratch folder.
    fs::copy_file(fixtures / "vcd.cue", dir / "vcd.cue");
    fs::copy_file(fixtures / "vcd.bin", dir / "vcd.bin");
    cdz_converter_dialog dialog(nullptr);
    dialog.show();
    // Has to be alive before the click: an error box would otherwise hold up click() for good.
    error_boxes boxes;
    dialog.input->setText(QString::fromStdString((dir / "vcd.cue").string()));
    dialog.derive_output();
    EXPECT_EQ(dialog.output->text().toStdString(), (dir / "vcd.cdz").string());
    // The conversion is finished when click() returns, which is why the file can be looked for on
    // the next line.
    control<QPushButton>(&dialog, "1033")->click();
    ASSERT_TRUE(fs::exists(dir / "vcd.cdz"));
    EXPECT_TRUE(boxes.texts.empty());

    // Back again into another folder; a CDZ input is extracted whatever the
    // output's extension.
    fs::create_directories(dir / "out");
    dialog.input->setText(QString::fromStdString((dir / "vcd.cdz").string()));
    dialog.derive_output();
    // A CDZ input derives a ".bin" name, here that of the copied image, so the extraction below is
    // sent to another folder instead.
    EXPECT_EQ(dialog.output->text().toStdString(), (dir / "vcd.bin").string());
    ASSERT_TRUE(cdz_convert(&dialog, (dir / "out" / "vcd.cdz").string(), (dir / "vcd.cdz").string()));
    EXPECT_TRUE(boxes.texts.empty());
    ASSERT_TRUE(fs::exists(dir / "out" / "vcd.bin"));
    // Compared with the fixture itself rather than the copy. EXPECT_TRUE over == keeps a mismatch
    // from printing two whole images.
    EXPECT_TRUE(read_file(dir / "out" / "vcd.bin") == read_file(fixtures / "vcd.bin"));
#endif
}

} // namespace

/*
 * Drives the file, folder and message dialogs without a user, and checks the geometry of list
 * views and centred dialogs. A modal dialog blocks its caller, so a test first arms when_shown and
 * then makes the call; the timer fires inside the dialog's own event loop, where the action
 * inspects the dialog and closes it. Results come back through locals captured by reference, which
 * stay alive because the call returns only after the dialog has closed. The file dialog tests run
 * in a scratch current folder, since the answers are relative to it.
 */
#include "win/file_dialogs.h"
#include "win/list_view.h"
#include "win/message_box.h"
#include "win/relative_path.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Qt allows one QApplication per process, so the first caller makes it and the later ones share
// it. It is not deleted.
QApplication& application()
{
    // QApplication keeps a reference to argc and the argv pointer for its whole life, hence static
    // storage.
    static int argc = 1;
    static char name[] = "test_win";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform is read when the application is constructed, so it must be set before. A
        // value already in the environment wins, which lets the tests be watched on a real screen.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Native dialogs would be out of reach of activeModalWidget and findChild; Qt's own are
        // ordinary widgets.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the action on the first modal dialog of the type once it is shown and
// ready (or after three seconds, so that a fault cannot hang the test).
template <typename dialog_type>
void when_shown(std::function<void(dialog_type*)> action,
                std::function<bool(dialog_type*)> ready = nullptr)
{
    // Both objects outlive this function, which returns before the dialog is even opened. The
    // callback frees them when it acts.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, action, ready] {
        auto* dialog = qobject_cast<dialog_type*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Past 3000 ms the action runs although ready still says no. The test then fails on its
        // own checks instead of waiting forever.
        if (ready && !ready(dialog) && clock->elapsed() < 3000)
            return;
        // The timer is stopped first so that the action runs once, even if it spins the event
        // loop. deleteLater is needed because the timer owns this lambda and the captured action:
        // deleting it here would destroy both while they are in use.
        timer->stop();
        timer->deleteLater();
        delete clock;
        action(dialog);
    });
    timer->start();
}

QLineEdit* file_name_edit(QFileDialog* d)
{
    // The name is the one Qt gives to the line edit inside its own file dialog, so this works only
    // with non-native dialogs.
    return d->findChild<QLineEdit*>("fileNameEdit");
}

// Picks the file as a user would, and confirms.
void choose(QFileDialog* d, const std::string& path)
{
    // The file's folder becomes the dialog's folder; while the file name has the
    // focus, the dialog leaves its text to the user, so type the name too.
    d->selectFile(QString::fromStdString(path));
    // For "/tmp/x/cds/game.cue" this types "game.cue". Without a slash, npos + 1 wraps to 0 and
    // the whole text is kept.
    file_name_edit(d)->setText(QString::fromStdString(path.substr(path.rfind('/') + 1)));
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own checks still run.
    static_cast<QDialog*>(d)->accept();
}

// The dialog has shown the initial file name (it does so once its folder is read).
std::function<bool(QFileDialog*)> showing(const char* name)
{
    // Only the pointer is captured, so the name must outlive the dialog; the callers pass
    // literals.
    return [name](QFileDialog* d) { return file_name_edit(d)->text() == QLatin1String(name); };
}

// A scratch folder as the current folder, holding cds/game.cue, and beside it a
// folder whose name begins with the scratch folder's name.
class dialog_test : public testing::Test {
protected:
    void SetUp() override
    {
        application();
        char pattern[] = "/tmp/kel_emu_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // For a folder /tmp/kel_emu_ab12cd the sibling is /tmp/kel_emu_ab12cdulator. A bare
        // comparison of text prefixes would take the sibling for a part of the scratch folder.
        sibling_ = dir_ + "ulator";
        ASSERT_EQ(std::system(("mkdir -p " + dir_ + "/cds " + sibling_).c_str()), 0);
        ASSERT_EQ(std::system(("touch " + dir_ + "/cds/game.cue " + sibling_ + "/x.bin").c_str()), 0);
        // Remembered before chdir, so that TearDown can go back before it removes the folder the
        // process stands in.
        old_ = current_folder();
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(old_.c_str()), 0);
        std::system(("rm -rf " + dir_ + " " + sibling_).c_str());
    }

    std::string dir_, sibling_, old_;
};

TEST_F(dialog_test, open_dialog_starts_at_the_initial_name_and_answers_relative_paths)
{
    const std::vector<file_filter> filters = {
        {"All CD images (*.cue,*.bin)", "*.cue;*.bin"},
        {"ISO (*.iso)", "*.iso"},
    };
    // A file below the current folder is answered relative to it; one in the sibling folder keeps
    // its full path.
    struct {
        std::string chosen;
        std::string expected;
    } cases[] = {
        {dir_ + "/cds/game.cue", "cds/game.cue"},
        {sibling_ + "/x.bin", sibling_ + "/x.bin"},
        {dir_ + "/cds/not_there.cue", "cds/not_there.cue"},  // need not exist
    };
    for (const auto& c : cases) {
        QString seen_folder, seen_filter, seen_file;
        when_shown<QFileDialog>(
            [&](QFileDialog* d) {
                seen_folder = d->directory().absolutePath();
                seen_filter = d->selectedNameFilter();
                seen_file = file_name_edit(d)->text();
                choose(d, c.chosen);
            },
            showing("game.cue"));
        std::string path;
        ASSERT_TRUE(open_file_dialog(path, "cds/game.cue", nullptr, filters, nullptr));
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(seen_folder.toStdString(), dir_ + "/cds");
        EXPECT_EQ(seen_file.toStdString(), "game.cue");
        // The label comes first, then Qt's pattern list in brackets, with the semicolons of
        // "*.cue;*.bin" turned into spaces.
        EXPECT_EQ(seen_filter.toStdString(), "All CD images (*.cue,*.bin) (*.cue *.bin)");
        // Browsing must not move the process's current folder, or the next relative path would
        // resolve elsewhere.
        EXPECT_EQ(current_folder(), dir_);
    }
}

TEST_F(dialog_test, a_cancelled_dialog_answers_false_with_the_initial_file_name)
{
    when_shown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    std::string path = "untouched";
    // Cancelling still writes to path: "cds/game.cue" loses its folder and "game.cue" is left.
    // Callers must go by the return value, not by whether path changed. The empty filter list is
    // accepted too.
    EXPECT_FALSE(open_file_dialog(path, "cds/game.cue", nullptr, {}, nullptr));
    EXPECT_EQ(path, "game.cue");
}

TEST_F(dialog_test, save_dialog_adds_the_extension_and_does_not_ask_before_replacing)
{
    bool confirm_off = false;
    when_shown<QFileDialog>(
        [&](QFileDialog* d) {
            confirm_off = d->testOption(QFileDialog::DontConfirmOverwrite) &&
                          d->acceptMode() == QFileDialog::AcceptSave;
            EXPECT_EQ(d->defaultSuffix().toStdString(), "mdmp");
            // The name is typed without an extension. The default suffix completes it to
            // game.mdmp, which is then answered relative to the current folder.
            choose(d, dir_ + "/cds/game");
        },
        showing("crash.mdmp"));
    std::string path;
    ASSERT_TRUE(save_file_dialog(path, dir_ + "/crash.mdmp", nullptr,
                                 {{"Minidump files", "*.mdmp"}}, "mdmp"));
    EXPECT_TRUE(confirm_off);
    EXPECT_EQ(path, "cds/game.mdmp");
}

TEST_F(dialog_test, folder_browser_opens_on_the_current_folder_when_given_none)
{
    // Choosing the current folder itself answers an empty string, the relative path with nothing
    // left in it. An empty initial folder likewise means the current one.
    struct {
        std::string initial;
        std::string chosen;
        std::string expected_start;
        std::string expected;
    } cases[] = {
        {"", dir_, dir_, ""},
        {"cds", dir_ + "/cds", dir_ + "/cds", "cds"},
        {"", sibling_, dir_, sibling_},
    };
    for (const auto& c : cases) {
        QString start, title;
        when_shown<QFileDialog>([&](QFileDialog* d) {
            start = d->directory().absolutePath();
            title = d->windowTitle();
            // With nothing selected, the folder shown is the choice.
            d->setDirectory(QString::fromStdString(c.chosen));
            static_cast<QDialog*>(d)->accept();
        });
        std::string out = "untouched";
        ASSERT_TRUE(browse_folder(c.initial, out, nullptr, "Select CD drive"));
        EXPECT_EQ(start.toStdString(), c.expected_start);
        EXPECT_EQ(title.toStdString(), "Select CD drive");
        EXPECT_EQ(out, c.expected);
    }
    when_shown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    // Unlike the open dialog, a cancelled folder browser leaves the output alone.
    std::string out = "untouched";
    EXPECT_FALSE(browse_folder("", out, nullptr, "t"));
    EXPECT_EQ(out, "untouched");
}

TEST(list_view, divides_the_client_width_less_20_among_the_columns)
{
    application();
    QWidget parent;
    parent.resize(400, 300);
    QWidget placement(&parent);
    placement.setGeometry(30, 40, 220, 100);
    // Each width is a share of the placement's width less 20: (220 - 20) * 0.5 = 100. The first
    // number picks the heading, here 8 for "Address" and 7 for "Value".
    const list_view_column columns[] = {{8, 0.5f}, {7, 0.5f}};
    QTreeWidget* list = create_list_view(&parent, columns, 2, &placement, false);
    EXPECT_EQ(list->geometry(), QRect(30, 40, 220, 100));
    EXPECT_EQ(list->columnWidth(0), 100);
    EXPECT_EQ(list->columnWidth(1), 100);
    EXPECT_EQ(list->headerItem()->text(0).toStdString(), "Address");
    EXPECT_EQ(list->headerItem()->text(1).toStdString(), "Value");

    // With the last argument true the list becomes a child of the placement widget and fills it,
    // so its geometry starts at (0, 0) instead of the placement's position in the parent.
    QTreeWidget* filled = create_list_view(nullptr, columns, 1, &placement, true);
    EXPECT_EQ(filled->parentWidget(), &placement);
    EXPECT_EQ(filled->geometry(), QRect(0, 0, 220, 100));
}

TEST(center_dialog, puts_the_centre_on_the_parents_centre)
{
    application();
    QWidget parent;
    // The odd size pins the rounding, as both halves are cut to whole pixels. If the windows have
    // no borders, left is 100 + 200 - 50 = 250 and top is 100 + 150 - 25 = 225.
    parent.setGeometry(100, 100, 401, 301);
    QWidget dialog(&parent, Qt::Dialog);
    dialog.resize(100, 50);
    center_dialog(&dialog);
    EXPECT_TRUE(dialog.isVisible());
    QRect frame = parent.frameGeometry();
    QRect placed = dialog.frameGeometry();
    EXPECT_EQ(placed.size(), dialog.frameGeometry().size());
    EXPECT_EQ(placed.left(), frame.left() + frame.width() / 2 - placed.width() / 2);
    EXPECT_EQ(placed.top(), frame.top() + frame.height() / 2 - placed.height() / 2);
}

TEST(message_box, shows_a_box_with_the_title_and_text)
{
    application();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    when_shown<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        box->accept();
    });
    // Capturing starts before the call because the console line is printed during it. The box is
    // closed by the action armed above; otherwise message_box would not return.
    testing::internal::CaptureStdout();
    message_box("BIOS not found",
                "This emulator requires a bios image which must be installed in the bios directory.",
                message_icon::warning);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(title.toStdString(), "BIOS not found");
    EXPECT_EQ(text.toStdString(),
              "This emulator requires a bios image which must be installed in the bios directory.");
    EXPECT_EQ(icon, QMessageBox::Warning);
    // No window of the program is shown, so the console has it too.
    EXPECT_EQ(console, "BIOS not found: This emulator requires a bios image which must be "
                       "installed in the bios directory.\n");
}

} // namespace

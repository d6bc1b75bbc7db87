/*
 * Wraps Qt's file and folder dialogs behind plain strings. Starting names are made absolute with
 * forward slashes, the dialog runs modally through run_dialog, and the choice is made relative to
 * the folder that was current before it opened. keep_current_folder records that folder and
 * returns to it on every way out. Opening and saving share file_dialog and differ only in its save
 * flag.
 */
#include "win/file_dialogs.h"

#include "win/relative_path.h"

#include <QFileDialog>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList qt_filters(const std::vector<file_filter>& filters)
{
    // Qt takes the patterns from the last parenthesised group of an entry.
    QStringList out;
    for (const file_filter& f : filters) {
        std::string patterns = f.patterns;
        std::replace(patterns.begin(), patterns.end(), ';', ' ');
        out << QString::fromStdString(f.description + " (" + patterns + ")");
    }
    return out;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Paths from "kel.ini" may use either separator.
std::string with_slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The dialogs may move the current folder; the program's relative paths need it kept.
class keep_current_folder {
public:
    keep_current_folder() : folder_(current_folder()) {}
    ~keep_current_folder()
    {
        if (!folder_.empty() && ::chdir(folder_.c_str()) != 0) {
            // Nothing to do: the folder is gone.
        }
    }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// Runs the dialog; the choice is what it confirmed, taken when it confirms: the
// dialog may still change its selection while it closes.
bool run_dialog(QFileDialog& dialog, std::string& chosen)
{
    // The lambda refers to this local list, which therefore has to outlive exec. An accepted
    // dialog that reported no file is treated as cancelled.
    QStringList files;
    QObject::connect(&dialog, &QFileDialog::filesSelected, [&files](const QStringList& f) { files = f; });
    if (dialog.exec() != QDialog::Accepted || files.isEmpty())
        return false;
    chosen = files.first().toStdString();
    return true;
}

bool file_dialog(bool save, std::string& path, const std::string& initial_name, QWidget* owner,
                 const std::vector<file_filter>& filters, const char* default_extension)
{
    std::string folder;
    std::string name;
    if (!initial_name.empty()) {
        std::string full = absolute_path(with_slashes(initial_name));
        if (is_directory(full)) {
            folder = full;
        } else {
            // Splits at the last slash: /games/a.bin gives the folder /games and the name a.bin.
            // For /a.bin the slash is at 0 and the folder would come out empty, so the root is
            // named outright.
            size_t slash = full.rfind('/');
            folder = slash == 0 ? "/" : full.substr(0, slash);
            name = full.substr(slash + 1);
        }
    }
    // Set before the dialog runs, so a cancelled dialog leaves just the file part here, or nothing
    // when the initial name is a folder.
    path = name;

    // Declared before the dialog so that it is destroyed after it: the folder is restored once the
    // dialog can no longer change it.
    keep_current_folder keep;
    QFileDialog dialog(owner);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile lets the user confirm a name that does not exist yet, in the open dialog too.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
    if (!name.empty())
        dialog.selectFile(QString::fromStdString(name));
    QStringList list = qt_filters(filters);
    if (!list.isEmpty()) {
        dialog.setNameFilters(list);
        dialog.selectNameFilter(list.first());
    }
    if (default_extension && *default_extension)
        dialog.setDefaultSuffix(QString::fromUtf8(default_extension));
    std::string chosen;
    if (!run_dialog(dialog, chosen))
        return false;
    path = relative_to_folder(chosen, keep.folder());
    return true;
}

} // namespace

bool open_file_dialog(std::string& path, const std::string& initial_name, QWidget* owner,
                      const std::vector<file_filter>& filters, const char* default_extension)
{
    return file_dialog(false, path, initial_name, owner, filters, default_extension);
}

bool save_file_dialog(std::string& path, const std::string& initial_name, QWidget* owner,
                      const std::vector<file_filter>& filters, const char* default_extension)
{
    return file_dialog(true, path, initial_name, owner, filters, default_extension);
}

bool browse_folder(const std::string& initial_path, std::string& out_path, QWidget* owner,
                   const std::string& title)
{
    // An empty path becomes "./" so that absolute_path starts from the current folder.
    std::string start = absolute_path(with_slashes(initial_path.empty() ? "./" : initial_path));
    keep_current_folder keep;
    QFileDialog dialog(owner, QString::fromStdString(title), QString::fromStdString(start));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    std::string chosen;
    if (!run_dialog(dialog, chosen))
        return false;
    out_path = relative_to_folder(chosen, keep.folder());
    return true;
}

void center_dialog(QWidget* window)
{
    // The frame's size is known once the window is shown.
    window->show();
    QWidget* parent = window->parentWidget();
    if (!parent)
        return;
    // The parent may be a widget inside a window, whose own geometry is relative to its container,
    // so the enclosing window's frame is used.
    QRect frame = parent->window()->frameGeometry();
    QSize size = window->frameGeometry().size();
    int cx = frame.left() + frame.width() / 2;
    int cy = frame.top() + frame.height() / 2;
    // For a parent frame at left 100 with width 800, cx is 500; a window 300 wide then moves to
    // 350.
    window->move(cx - size.width() / 2, cy - size.height() / 2);
}

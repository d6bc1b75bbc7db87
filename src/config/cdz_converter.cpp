/*
 * Turns a CD image into a CDZ file or back, from a dialog where the user names an input and an
 * output. Picking an input with its browse button suggests an output name. Convert hands both
 * names to cdz_convert, which looks at the input to choose between extracting and compressing, and
 * refuses a compression that would overwrite its source. The work runs on the calling thread, so
 * the button's handler returns only when it ends. Meanwhile cdz_progress and cdz_error get the
 * progress window as their user pointer, and cdz_progress lets pending events through to keep it
 * painted.
 */
#include "config/cdz_converter.h"

#include "cd/cdz.h"
#include "win/file_dialogs.h"
#include "win/path.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// The extension of the path's file name with its dot, empty when it has none.
std::string extension_of(const std::string& path)
{
    size_t name = path.find_last_of("/\\:");
    name = name == std::string::npos ? 0 : name + 1;
    // A dot counts only inside the file name: in "C:\v1.2\disc" the name starts at index 8 and the
    // last dot is at 5, so the result is empty.
    size_t dot = path.rfind('.');
    return dot == std::string::npos || dot < name ? std::string() : path.substr(dot);
}

bool is_cdz_extension(const std::string& extension)
{
    return QString::fromStdString(extension).compare(".cdz", Qt::CaseInsensitive) == 0;
}

std::filesystem::path resolved(const std::string& path)
{
    // weakly_canonical resolves links and dots in the part of the path that exists and keeps the
    // rest, so an output not yet written can still be compared. When it reports an error, the path
    // is used as given.
    std::error_code error;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? std::filesystem::path(path) : p;
}

void show_error(QWidget* owner, const QString& text)
{
    QMessageBox::warning(owner, "Error", text);
}

} // namespace

std::optional<std::string> cdz_output_for(const std::string& input)
{
    if (input.empty())
        return std::nullopt;
    std::string extension = extension_of(input);
    if (extension.empty())
        return std::nullopt;
    if (!is_cdz_extension(extension))
        return replace_extension(input, "cdz");
    return cdz_unpacked_name(input.c_str());
}

bool cdz_output_overwrites_input(const std::string& output, const std::string& input)
{
    std::filesystem::path out = resolved(output), in = resolved(input);
    if (out == in)
        return true;
    // For the input /cd/disc.cue, the output /cd/disc.bin gets past this test and is caught below
    // by its extension, /cd/disc.cdz gets past both and is allowed, and /cd/copy.bin is already
    // allowed here.
    if (out.parent_path() != in.parent_path() || out.stem() != in.stem())
        return false;
    static const char* const companions[] = {".cue", ".bin", ".img", ".sub", ".ccd", ".iso"};
    QString extension = QString::fromStdString(out.extension().string());
    for (const char* companion : companions)
        if (extension.compare(companion, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

cdz_progress_window::cdz_progress_window(QWidget* owner, const std::string& input) : QDialog(owner)
{
    setWindowTitle(QString::fromStdString(input));
    auto* layout = new QVBoxLayout(this);
    bar = new QProgressBar(this);
    bar->setObjectName("1106");
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
    percent = new QLabel("000%", this);
    percent->setObjectName("1107");
    layout->addWidget(percent);
    megabytes = new QLabel(this);
    megabytes->setObjectName("1108");
    layout->addWidget(megabytes);
}

void cdz_progress(void* user, uint64_t done, uint64_t total)
{
    auto* window = static_cast<cdz_progress_window*>(user);
    // Nothing to measure against yet: nothing done.
    int percent = total ? int(done * 100 / total) : 0;
    // Whole percents round down: 350 of 700 MB gives 50, and 100 appears only once done reaches
    // total.
    window->bar->setValue(percent);
    window->percent->setText(QString::asprintf("%d%%", percent));
    window->megabytes->setText(QString::asprintf("%dmb/%dmb", int(done / 1048576), int(total / 1048576)));
    // The work runs inside the dialog's command: let the window show it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void cdz_error(void* user, const char* format, const char* argument)
{
    char text[16384];
    // A null argument becomes an empty string, as %s must not be given a null pointer. Text beyond
    // 16383 bytes is cut off.
    std::snprintf(text, sizeof text, format, argument ? argument : "");
    show_error(static_cast<QWidget*>(user), QString::fromLocal8Bit(text));
}

bool cdz_convert(QWidget* dialog, const std::string& output, const std::string& input)
{
    if (!dialog)
        return false;
    bool extract = is_cdz_file(input.c_str());
    if (!extract && cdz_output_overwrites_input(output, input)) {
        show_error(dialog, QString("The output \"%1\" would replace the image \"%2\" it is made from.")
                               .arg(QString::fromStdString(output), QString::fromStdString(input)));
        return false;
    }
    cdz_progress_window progress(dialog, input);
    center_dialog(&progress);
    // User input stays queued, so a second click on Convert cannot start another conversion inside
    // this one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The two tools take their paths in opposite order: the extractor wants the output first, the
    // compressor the input.
    if (extract)
        return cdz_extract(output.c_str(), input.c_str(), cdz_error, cdz_progress, nullptr, &progress);
    return cdz_compress(input.c_str(), output.c_str(), cdz_error, cdz_progress, nullptr, &progress);
}

cdz_converter_dialog::cdz_converter_dialog(QWidget* owner) : QDialog(owner)
{
    setWindowTitle("CDZ converter");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Input", this), 0, 0);
    input = new QLineEdit(this);
    input->setObjectName("1100");
    input->setMaxLength(4095);
    grid->addWidget(input, 0, 1);
    auto* browse_input = new QPushButton("...", this);
    browse_input->setObjectName("1101");
    grid->addWidget(browse_input, 0, 2);
    grid->addWidget(new QLabel("Output", this), 1, 0);
    output = new QLineEdit(this);
    output->setObjectName("1103");
    output->setMaxLength(4095);
    grid->addWidget(output, 1, 1);
    auto* browse_output = new QPushButton("...", this);
    browse_output->setObjectName("1102");
    grid->addWidget(browse_output, 1, 2);
    auto* convert = new QPushButton("Convert", this);
    convert->setObjectName("1033");
    convert->setDefault(true);
    grid->addWidget(convert, 2, 1, Qt::AlignRight);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    grid->addWidget(cancel, 2, 2);
    grid->setColumnMinimumWidth(1, 320);

    connect(browse_input, &QPushButton::clicked, this, [this] {
        static const std::vector<file_filter> filters = {
            {"All CD images (*.cue,*.bin,*.img,*.sub,*.ccd,*.cdz,*.iso)", "*.cue;*.bin;*.img;*.sub;*.ccd;*.cdz;*.iso"}};
        std::string path;
        if (open_file_dialog(path, input->text().toStdString(), this, filters, nullptr)) {
            input->setText(QString::fromStdString(path));
            derive_output();
        }
    });
    connect(browse_output, &QPushButton::clicked, this, [this] {
        static const std::vector<file_filter> filters = {{"BIN or CDZ file", "*.bin;*.cdz"}};
        std::string path;
        if (save_file_dialog(path, output->text().toStdString(), this, filters, nullptr)) {
            output->setText(QString::fromStdString(path));
            derive_output();
        }
    });
    // The dialog stays open afterwards, so another image can be converted.
    connect(convert, &QPushButton::clicked, this,
            [this] { cdz_convert(this, output->text().toStdString(), input->text().toStdString()); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(1); });
}

void cdz_converter_dialog::derive_output()
{
    // Without a suggestion the output edit keeps its text, so a name typed there survives an input
    // such as "disc" that has no extension.
    if (std::optional<std::string> name = cdz_output_for(input->text().toStdString()))
        output->setText(QString::fromStdString(*name));
}

void cdz_converter_dialog::closeEvent(QCloseEvent* event)
{
    // QDialog's own handler would call reject(), which in this class ends with 1. Closing the
    // window has to give 0, so the base handler is not called.
    event->accept();
    done(0);
}

int show_cdz_converter(QWidget* owner)
{
    cdz_converter_dialog dialog(owner);
    center_dialog(&dialog);
    return dialog.exec();
}

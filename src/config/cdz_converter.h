// The "CDZ converter" dialog: compresses a CD image into a CDZ file, or
// extracts a CDZ file again, on the calling thread while a small progress
// window shows how far it got.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;

// The output name the input suggests: the input with the extension "cdz", or
// for a CDZ file the name extracting it gives. None for an empty input or one
// whose file name has no extension.
std::optional<std::string> cdz_output_for(const std::string& input);

// Compression writes its output only when done, but that output then
// replaces the file of that name: an output naming the input or one of its
// companion files (the same name with another image extension) would destroy
// the image being read.
bool cdz_output_overwrites_input(const std::string& output, const std::string& input);

// The modeless progress window, titled with the input path.
class cdz_progress_window : public QDialog {
public:
    cdz_progress_window(QWidget* owner, const std::string& input);
    QProgressBar* bar;
    QLabel* percent;
    QLabel* megabytes;
};

// The callbacks given to the CDZ tools; user is the progress window.
void cdz_progress(void* user, uint64_t done, uint64_t total);
void cdz_error(void* user, const char* format, const char* argument);

// "Convert": extracts a CDZ input, compresses any other; false when it failed
// or was refused (one "Error" box tells why). Nothing without a dialog.
bool cdz_convert(QWidget* dialog, const std::string& output, const std::string& input);

class cdz_converter_dialog : public QDialog {
public:
    explicit cdz_converter_dialog(QWidget* owner);
    QLineEdit* input;
    QLineEdit* output;

    // Puts the name derived from the input into the output edit.
    void derive_output();

    // Esc is the "Cancel" button.
    void reject() override { done(1); }

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Runs the dialog modally over the owner: 1 when left by "Cancel", 0 when closed.
int show_cdz_converter(QWidget* owner);

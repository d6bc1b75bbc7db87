/*
 * Builds the debugger's dialogs of expression fields and carries out what they ask for. The show
 * functions hand their fields and an action to expression_dialog, which returns at once; the
 * action runs later, when OK finds that every field evaluates. The two memory dialogs then ask for
 * a path through debugger_save_path and call a writer that works without any window. A listing
 * reads memory through the processor, while a binary is copied straight from host memory.
 */
#include "debug/code_dialogs.h"

#include "cpu/r3000.h"
#include "debug/breakpoint.h"
#include "debug/debug_target.h"
#include "debug/debugger.h"
#include "debug/expression.h"
#include "debug/monitor_window.h"
#include "win/file_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>

namespace {

bool ask_save_path(QWidget* owner, std::string& path, const char* title, const char* extension)
{
    // For "Binary" and "bin" this gives the label "Binary (*.bin)" with the pattern "*.bin".
    std::vector<file_filter> filters = {{std::string(title) + " (*." + extension + ")", std::string("*.") + extension}};
    return save_file_dialog(path, path, owner, filters, extension);
}

// A small dialog of expression fields; OK runs the action only when every
// field parses, and the dialog stays open otherwise.
QDialog* expression_dialog(debugger& d, QWidget* owner, const char* title, const std::vector<std::pair<const char*, const char*>>& fields,
                           std::function<void(const std::vector<uint32_t>&)> action)
{
    QFormLayout* form;
    QDialog* dialog = new_form_dialog(owner, title, &form);
    std::vector<QLineEdit*> edits;
    for (const auto& [label, id] : fields) {
        auto* edit = new QLineEdit(dialog);
        edit->setObjectName(id);
        edit->setMaxLength(1023);
        form->addRow(label, edit);
        edits.push_back(edit);
    }
    QDialogButtonBox* buttons = add_ok_cancel(dialog, form);
    debugger* dbg = &d;
    // The dialog is still open when this function returns, so the handler captures copies of the
    // field list, the edits and the action. The labels and ids are copied as pointers and must
    // outlive the dialog, as string literals do.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [=] {
        std::vector<uint32_t> values;
        for (size_t i = 0; i < edits.size(); i++) {
            uint32_t v;
            // The first field that fails ends the attempt after its own message, so the action
            // never sees a partial list. Values keep the order of the fields, which the actions
            // rely on as v[0] and v[1].
            if (!read_expression_field(*dbg, dialog, fields[i].first, edits[i]->text().toStdString(), &v))
                return;
            values.push_back(v);
        }
        dialog->accept();
        action(values);
    });
    center_dialog(dialog);
    dialog->open();
    return dialog;
}

} // namespace

QDialog* new_form_dialog(QWidget* owner, const char* title, QFormLayout** form)
{
    auto* dialog = new QDialog(owner);
    // The dialog deletes itself on closing, so callers must not delete it or keep the pointer past
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    *form = new QFormLayout(dialog);
    return dialog;
}

QDialogButtonBox* add_ok_cancel(QDialog* dialog, QFormLayout* form)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

bool (*debugger_save_path)(QWidget*, std::string&, const char*, const char*) = ask_save_path;

// The value is stored before the result is checked, so callers may use it only after true. Both
// texts go into the message in one arg call, which keeps a "%1" typed by the user from being
// replaced.
bool read_expression_field(debugger& d, QWidget* owner, const char* field, const std::string& text, uint32_t* value)
{
    bool ok;
    *value = evaluate_expression_ok(&d, text.c_str(), &ok);
    if (!ok)
        QMessageBox::warning(owner, "Error", QString("%1: \"%2\" is not a valid expression").arg(field, text.c_str()));
    return ok;
}

QDialog* show_goto_dialog(debugger& d, monitor_window* focused)
{
    // The pointer turns null when the monitor window is destroyed, so OK cannot reach a window
    // that is gone.
    QPointer<monitor_window> target(focused);
    return expression_dialog(d, focused, "Goto", {{"Address", "1054"}}, [target](const std::vector<uint32_t>& v) {
        if (target)
            target->go_to(v[0]);
    });
}

QDialog* show_listing_dialog(debugger& d, QWidget* owner)
{
    debugger* dbg = &d;
    return expression_dialog(d, owner, "Disassemble", {{"Address", "1001"}, {"Size", "1002"}},
                             [dbg, owner](const std::vector<uint32_t>& v) {
                                 // Static, so the last chosen path is passed in again the next
                                 // time; the binary dialog keeps its own.
                                 static std::string path;
                                 if (!debugger_save_path(owner, path, "Assembler listing", "lst"))
                                     return;
                                 if (!write_asm_listing(*dbg, path, v[0], v[1]))
                                     QMessageBox::warning(owner, "Error", QString("Cannot write %1").arg(path.c_str()));
                             });
}

QDialog* show_save_binary_dialog(debugger& d, QWidget* owner)
{
    debugger* dbg = &d;
    return expression_dialog(d, owner, "Save binary", {{"Address", "1001"}, {"Size", "1002"}},
                             [dbg, owner](const std::vector<uint32_t>& v) {
                                 static std::string path;
                                 if (!debugger_save_path(owner, path, "Binary", "bin"))
                                     return;
                                 uint8_t* p;
                                 uint32_t left;
                                 // An address without host memory ends the action silently here.
                                 // The warning below is thus left for trouble with the file
                                 // itself.
                                 if (!dbg->target->host_pointer(v[0], &p, &left))
                                     return;
                                 if (!save_memory_binary(*dbg, path, v[0], v[1]))
                                     QMessageBox::warning(owner, "Error", QString("Cannot write %1").arg(path.c_str()));
                             });
}

// Writes one line per instruction: address, raw words, text. A size of 0 leaves an empty file and
// still counts as success.
bool write_asm_listing(debugger& d, const std::string& path, uint32_t address, uint32_t size)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    debug_target& t = *d.target;
    cpu& c = *t.cpu();
    int n = t.instruction_words();
    uint32_t words[4] = {};
    char text[1024];
    // Whole instructions are listed, even when the size ends inside one: size 10 with one-word
    // instructions gives offsets 0, 4 and 8, so 12 bytes.
    for (uint32_t offset = 0; offset < size; offset += 4 * uint32_t(n)) {
        uint32_t a = address + offset;
        std::fprintf(f, "%08x: ", a);
        for (int i = 0; i < n && i < 4; i++) {
            uint32_t w = c.read32(c.debug_translate(a + 4 * uint32_t(i)));
            // An execution breakpoint replaces the instruction in memory with a trap word. The
            // saved word is listed instead, so the listing shows the program's own code; a trap
            // word without a breakpoint at its address stays as it is.
            if (w == breakpoint_trap)
                if (exec_breakpoint* b = find_exec_breakpoint(d, a + 4 * uint32_t(i)))
                    w = b->saved_word;
            words[i] = w;
            std::fprintf(f, "%08x", w);
        }
        t.disassemble(a, words, text);
        std::fprintf(f, " %s\n", text);
        // Near the top of the 32-bit range the next offset wraps to 0, which would pass the loop
        // test forever. With one-word instructions and size 0xFFFFFFFF, the loop ends here after
        // offset 0xFFFFFFFC.
        if (offset + 4 * uint32_t(n) < offset)
            break;
    }
    return std::fclose(f) == 0;
}

bool save_memory_binary(debugger& d, const std::string& path, uint32_t address, uint32_t size)
{
    uint8_t* p;
    uint32_t left;
    // The address is checked before the file is opened, so a bad one neither creates a file nor
    // empties an existing one.
    if (!d.target->host_pointer(address, &p, &left))
        return false;
    // The range ends with the memory that holds its first byte.
    if (size > left)
        size = left;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // The file is closed even after a short write, and both results count, because buffered bytes
    // may fail to reach the disk until fclose. A range cut to the available memory still succeeds.
    bool ok = std::fwrite(p, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

#pragma once

#include <cstdint>
#include <string>

struct debugger;
class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QWidget;
class monitor_window;

// "Goto": moves the focused monitor window to the address typed.
QDialog* show_goto_dialog(debugger& d, monitor_window* focused);
// "Disassemble" and "Save binary": a range of memory to an assembler listing
// or a binary file, the path asked for after OK.
QDialog* show_listing_dialog(debugger& d, QWidget* owner);
QDialog* show_save_binary_dialog(debugger& d, QWidget* owner);

// The actions behind OK, on a chosen path; false when the file cannot be
// written (the binary also when the address has no memory behind it).
bool write_asm_listing(debugger& d, const std::string& path, uint32_t address, uint32_t size);
bool save_memory_binary(debugger& d, const std::string& path, uint32_t address, uint32_t size);

// Asks for the path to save to (title, extension); false when cancelled.
// Tests put their own answer here.
extern bool (*debugger_save_path)(QWidget* owner, std::string& path, const char* title, const char* extension);

// A field's expression: its value, or false after telling the user that it
// does not parse.
bool read_expression_field(debugger& d, QWidget* owner, const char* field, const std::string& text, uint32_t* value);

// A debugger dialog: deleted when it closes, its fields in a form.
QDialog* new_form_dialog(QWidget* owner, const char* title, QFormLayout** form);
// OK and Cancel at the end of the form; Cancel rejects, OK is the caller's.
QDialogButtonBox* add_ok_cancel(QDialog* dialog, QFormLayout* form);

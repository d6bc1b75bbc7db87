#pragma once

#include <cstdint>

struct debugger;

// Evaluates a debugger expression: C-like operators over signed 32-bit
// integers, the processor's registers by name, break_addr, the built-in
// memory functions and the target's own functions. An empty text is 0; a text
// that fails to parse is 0 too, after its message on the console.
uint32_t evaluate_expression(debugger* d, const char* text);

// The same, telling a real result from a failure: *ok is false after a syntax
// error, an undefined function or a call with the wrong number of arguments
// (their messages still go to the console), true otherwise, an empty text
// included. The dialogs use it to refuse a mistyped number.
uint32_t evaluate_expression_ok(debugger* d, const char* text, bool* ok);

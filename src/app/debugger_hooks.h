#pragma once

struct debugger;

// Connects the debuggers to the machine: the run-control words, the run
// loops' stop hooks, the frames and the focus reports.
void connect_debuggers();
// The debugger of processor 0-3 with its window, made on first use; null for
// a processor that has none.
debugger* open_debugger_window(int processor);

// Internal to the engine and its tests: the open log file, the va_list form of
// u16_format, and the deferred output of threads that must not write the log.
//
// A pool thread never writes the log: what it would log (and the trace dumps,
// which log a line and write a file) is kept per entry and written later by
// the calling thread, the one that owns the feedback record, in entry order.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "tarvex/core.h"

// The open log file, or null.
extern FILE* g_logFile;

// u16_format on a va_list.
std::u16string u16_vformat(const char16_t* fmt, va_list ap);

// Output of one entry, kept until the calling thread writes it.
struct deferred_output {
  struct item {
    std::u16string text;         // a log line, or the path of a dump
    std::vector<double> values;  // the values of a dump
    // Writes a dump on replay (the trace output's own writer); null for a log line.
    void (*write)(const item&);
  };
  std::vector<item> items;
};

// While `out` is set, LogPrint and D_ouput on this thread add to it instead of
// writing; null writes again.
void output_defer(deferred_output* out);
// This thread's deferred output, or null.
deferred_output* output_deferred();
// Writes the kept output in its order on the calling thread and empties it.
void output_replay(deferred_output* out);

// The trace switch, read by every trace point before it names, copies or
// renders anything: on while the log writes (YQP_LOG_FILE or YQP_LOG_WINDOW)
// and the folder ./trace was there when it was last looked for. Off, the
// localisation makes no trace copy and renders nothing.
bool trace_on();
// Looks for the folder ./trace again; OpenLog does so for every log it opens.
void trace_look();

// The trace channels and the error channel: lines on standard error.
#ifndef VELK_BASE_TRACE_H
#define VELK_BASE_TRACE_H

#include <string>

// The trace channels are off unless the environment variable VELK_TRACE,
// read once at load (read_trace_level), asks for them: 1 sends the texts of
// report to standard error, 2 those of report_verbose as well, each on a line
// with the name of the calling function. Off, a call costs one comparison. A
// text with numbers is composed only when the channel is on:
//     if (tracing(1))
//         report(trace_text("unknown portType %d", type).c_str());
extern int trace_level;
inline bool tracing(int level)
{
    return trace_level >= level;
}
// Sets trace_level from VELK_TRACE.
void read_trace_level();
void write_trace(const char* function, const char* msg);
std::string trace_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void report(const char* msg, const char* function = __builtin_FUNCTION())
{
    if (tracing(1))
        write_trace(function, msg);
}

inline void report_verbose(const char* msg, const char* function = __builtin_FUNCTION())
{
    if (tracing(2))
        write_trace(function, msg);
}

// A message for whoever reads the program's standard error, trace or not:
// the text as it is, letter for letter (bridge/exact_texts.h).
void report_error(const char* msg);

#endif

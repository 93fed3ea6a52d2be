// The trace channels and the error channel.
#include "base/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int trace_level = 0;

// VELK_TRACE=1 or 2 switches the trace channels on; anything else leaves them off.
void read_trace_level()
{
    const char* value = std::getenv("VELK_TRACE");
    if (!value || std::strlen(value) != 1 || value[0] < '1' || value[0] > '2')
        trace_level = 0;
    else
        trace_level = value[0] - '0';
}

// One trace line, written with one call so that lines of several threads do
// not mix: "velk trace: <function>: <text>", the text's own newline or one
// added. Texts do not name their function: the line does.
void write_trace(const char* function, const char* msg)
{
    std::string line = std::string("velk trace: ") + function + ": " + msg;
    if (line.back() != '\n')
        line += '\n';
    std::fputs(line.c_str(), stderr);
}

// A trace text composed in full, of any length.
std::string trace_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

void report_error(const char* msg)
{
    std::fputs(msg, stderr);
}

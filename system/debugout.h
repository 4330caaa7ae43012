// Debug output: EH_out writes one line with the clock's milliseconds and the calling thread to
// standard error (or to a function set instead) and to an optional log stream; lines of the
// error level also reach the ErrorMessages listeners as errors.
#pragma once

#include <type_traits>

#include "base/vstring.h"

namespace Vesk {

// The level of a line, 0 to 3. A plain int, like the levels callers pass.
using EH_OutputType = int;
// The error level: the only level the system writes, and the only one with a prefix
// ("ERROR: ") and a broadcast.
constexpr EH_OutputType EH_ERROR = 2;

// Formats printf-style and writes the line with EH_output. Never pass text from outside as a
// format: format it with "%s".
void EH_out(EH_OutputType level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
template <typename S, typename... Args,
          typename = std::enable_if_t<std::is_same<std::decay_t<S>, VString>::value>>
void EH_out(EH_OutputType level, const S& fmt, Args... args) {
    EH_out(level, fmt.c_str(), args...);
}

// Writes "<ms>-<thread>: <prefix><text>\n" as one write to each sink. Any thread may call it.
void EH_output(EH_OutputType level, const char* text);

// Replaces standard error by fn for the lines (null: standard error again).
void EH_set_output_func(void (*fn)(char*));
// Opens fileName for appending and makes it the log stream; a stream set before is not closed.
void EH_set_logfilename(const VString& fileName);
// Makes stream (a FILE*) the log stream; null for none.
void EH_set_logStream(void* stream);

}  // namespace Vesk

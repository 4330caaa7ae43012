#include "system/debugout.h"

#include <cstdarg>
#include <cstdio>

#include <atomic>
#include <string>

#include "system/errormessages.h"
#include "system/vclasses.h"
#include "system/vthread.h"

namespace Vesk {

namespace {

// Set rarely, read by every line on any thread.
std::atomic<void (*)(char*)> g_outputFunc{nullptr};
std::atomic<FILE*> g_logStream{nullptr};

void writeLine(FILE* stream, const std::string& line) {
    fwrite(line.data(), 1, line.size(), stream);
    fflush(stream);
}

}  // namespace

void EH_out(EH_OutputType level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const VString text = VString::formatVA(fmt, args);
    va_end(args);
    EH_output(level, text.c_str());
}

void EH_output(EH_OutputType level, const char* text) {
    if (!text)
        text = "";
    char header[64];
    const int headerLength =
        snprintf(header, sizeof header, "%d-%p: %s", static_cast<int>(getMilliTime()),
                 reinterpret_cast<void*>(VThread::getCurrentThreadID()),
                 level == EH_ERROR ? "ERROR: " : "");
    // The whole line is built first so that it goes out in one write: lines of several
    // threads may interleave, their bytes never.
    std::string line(header, static_cast<size_t>(headerLength));
    line += text;
    line += '\n';

    if (void (*fn)(char*) = g_outputFunc.load())
        fn(line.data());
    else
        writeLine(stderr, line);
    if (FILE* stream = g_logStream.load())
        writeLine(stream, line);

    if (level == EH_ERROR)
        ErrorMessages::error(text);
}

void EH_set_output_func(void (*fn)(char*)) { g_outputFunc.store(fn); }

void EH_set_logfilename(const VString& fileName) {
    if (FILE* stream = fopen(fileName.c_str(), "a"))
        g_logStream.store(stream);
    else
        EH_out(EH_ERROR, "Cannot open log file %s", fileName.c_str());
}

void EH_set_logStream(void* stream) { g_logStream.store(static_cast<FILE*>(stream)); }

}  // namespace Vesk

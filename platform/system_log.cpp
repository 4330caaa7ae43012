#include "platform/system_log.h"

#include <cstdio>
#include <mutex>

namespace qxplatform {

namespace {
std::mutex g_logLock;
std::vector<std::string>& keptLines()
{
    static auto* lines = new std::vector<std::string>;
    return *lines;
}
}  // namespace

void systemLog(const std::string& line)
{
    std::lock_guard<std::mutex> hold(g_logLock);
    std::fprintf(stderr, "%s\n", line.c_str());
    keptLines().push_back(line);
}

std::vector<std::string> systemLogLinesForTesting()
{
    std::lock_guard<std::mutex> hold(g_logLock);
    return keptLines();
}

void resetSystemLogForTesting()
{
    std::lock_guard<std::mutex> hold(g_logLock);
    keptLines().clear();
}

}  // namespace qxplatform

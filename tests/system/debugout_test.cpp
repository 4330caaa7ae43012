#include "system/debugout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/errormessages.h"
#include "system/vclasses.h"
#include "system/vthread.h"

using namespace Vesk;
using testing::MatchesRegex;

namespace {

// Receives what reaches the ErrorMessages listeners during one test.
class Heard : public ErrorMessageCallback {
public:
    Heard() { ErrorMessages::addListener(this); }
    ~Heard() override { ErrorMessages::removeListener(this); }
    void onMessage(ErrorMessageType type, const VString& text) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

std::string threadColumn(VThreadID id) {
    char text[32];
    snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(id));
    return text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Lines handed to the output function, for tests that replace standard error.
std::mutex g_capturedMutex;
std::vector<std::string> g_captured;
void captureLine(char* line) {
    std::lock_guard<std::mutex> hold(g_capturedMutex);
    g_captured.push_back(line);
}

// Sets the output function for one test and restores standard error afterwards.
class CapturingOutput {
public:
    CapturingOutput() {
        std::lock_guard<std::mutex> hold(g_capturedMutex);
        g_captured.clear();
        EH_set_output_func(captureLine);
    }
    ~CapturingOutput() { EH_set_output_func(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(g_capturedMutex);
        return g_captured;
    }
};

}  // namespace

TEST(EHOutput, ErrorLineGoesToStandardErrorAndItsTextToTheListeners) {
    Heard heard;
    const unsigned int before = getMilliTime();
    testing::internal::CaptureStderr();
    EH_out(2, "Illegal baud rate %d", 7);
    const std::string written = testing::internal::GetCapturedStderr();
    const unsigned int after = getMilliTime();

    const std::string column = threadColumn(VThread::getCurrentThreadID());
    EXPECT_THAT(written, MatchesRegex("[0-9]+-" + column + ": ERROR: Illegal baud rate 7\n"));
    const unsigned long ms = std::stoul(written.substr(0, written.find('-')));
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after);
    EXPECT_EQ(heard.messages(), std::vector<std::string>{"0:Illegal baud rate 7"});
}

TEST(EHOutput, OtherLevelsHaveNoPrefixAndReachNoListener) {
    Heard heard;
    for (int level : {0, 1, 3}) {
        testing::internal::CaptureStderr();
        EH_out(level, "level %d", level);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_THAT(written, MatchesRegex("[0-9]+-0x[0-9a-f]+: level " + std::to_string(level) + "\n"))
            << level;
    }
    EXPECT_TRUE(heard.messages().empty());
}

TEST(EHOutput, VStringFormatAndPlainOutputWriteTheSameLine) {
    CapturingOutput output;
    EH_out(1, VString("%s and %d"), "text", 5);
    EH_output(1, "text and 5");
    EH_output(1, nullptr);
    const std::vector<std::string> lines = output.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], MatchesRegex("[0-9]+-0x[0-9a-f]+: text and 5\n"));
    EXPECT_THAT(lines[1], MatchesRegex("[0-9]+-0x[0-9a-f]+: text and 5\n"));
    EXPECT_THAT(lines[2], MatchesRegex("[0-9]+-0x[0-9a-f]+: \n"));
}

TEST(EHOutput, OutputFunctionReplacesStandardError) {
    Heard heard;
    std::vector<std::string> lines;
    std::string written;
    {
        CapturingOutput output;
        testing::internal::CaptureStderr();
        EH_out(2, "to the function");
        written = testing::internal::GetCapturedStderr();
        lines = output.lines();
    }
    EXPECT_EQ(written, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], MatchesRegex("[0-9]+-0x[0-9a-f]+: ERROR: to the function\n"));
    // The broadcast does not depend on where the line went.
    EXPECT_EQ(heard.messages(), std::vector<std::string>{"0:to the function"});
}

TEST(EHOutput, LogStreamReceivesEveryLineAsWell) {
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    EH_set_logStream(log);
    testing::internal::CaptureStderr();
    EH_out(1, "first");
    EH_out(2, "second");
    const std::string written = testing::internal::GetCapturedStderr();
    EH_set_logStream(nullptr);

    rewind(log);
    char buffer[256] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, log);
    fclose(log);
    EXPECT_EQ(std::string(buffer, n), written);
    EXPECT_THAT(splitLines(written),
                testing::ElementsAre(MatchesRegex(".*: first"), MatchesRegex(".*: ERROR: second")));
}

TEST(EHOutput, LogFileIsAppendedTo) {
    const std::string path = testing::TempDir() + "ehoutput_log_test.log";
    FILE* existing = fopen(path.c_str(), "w");
    ASSERT_NE(existing, nullptr);
    fputs("kept\n", existing);
    fclose(existing);

    CapturingOutput output;  // keeps standard error quiet
    EH_set_logfilename(VString(path.c_str()));
    EH_out(1, "appended");
    EH_set_logStream(nullptr);  // the stream set before is not closed by the setter

    FILE* in = fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char buffer[256] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, in);
    fclose(in);
    remove(path.c_str());
    EXPECT_THAT(splitLines(std::string(buffer, n)),
                testing::ElementsAre("kept", MatchesRegex("[0-9]+-0x[0-9a-f]+: appended")));
}

TEST(EHOutput, LogFileThatCannotBeOpenedIsReportedAndChangesNothing) {
    Heard heard;
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    EH_set_logStream(log);
    {
        CapturingOutput output;
        EH_set_logfilename("/nonexistent-dir/qx.log");
        EH_out(1, "still logged");
    }
    EH_set_logStream(nullptr);
    rewind(log);
    char buffer[512] = {};
    const size_t n = fread(buffer, 1, sizeof buffer - 1, log);
    fclose(log);
    EXPECT_THAT(splitLines(std::string(buffer, n)),
                testing::ElementsAre(MatchesRegex(".*: ERROR: Cannot open log file /nonexistent-dir/qx.log"),
                                     MatchesRegex(".*: still logged")));
    EXPECT_EQ(heard.messages(), std::vector<std::string>{"0:Cannot open log file /nonexistent-dir/qx.log"});
}

TEST(EHOutputThreads, LinesOfManyThreadsNeverInterleave) {
    constexpr int Threads = 4;
    constexpr int Lines = 200;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    std::vector<std::string> columns(Threads);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &columns] {
            columns[t] = threadColumn(VThread::getCurrentThreadID());
            for (int i = 0; i < Lines; ++i)
                EH_out(1, "thread %d line %d with some more text to widen the write", t, i);
        });
    }
    for (auto& th : threads)
        th.join();
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * Lines));
    for (const std::string& line : lines) {
        ASSERT_THAT(line, MatchesRegex("[0-9]+-0x[0-9a-f]+: thread [0-9] line [0-9]+ with some more "
                                       "text to widen the write"));
        // Each line carries the id of the thread that wrote it.
        const int t = line[line.find("thread ") + 7] - '0';
        EXPECT_NE(line.find("-" + columns[t] + ": "), std::string::npos) << line;
    }
}

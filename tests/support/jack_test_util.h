// Helpers for the tests that run the MIDI service on a real JACK server: the private server the
// test command starts (QX_JACK_TEST_SERVER), the programs jackd2 ships as outside peers run as
// child processes, and a sink for what the library reports through ErrorMessages.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "system/errormessages.h"
#include "tests/support/eventually.h"

extern char** environ;

namespace qxtest {

// The name of the private JACK server the test command started, "" when there is none.
inline std::string jackTestServer() {
    const char* name = getenv("QX_JACK_TEST_SERVER");
    return name ? name : "";
}

// The JACK client name of a test program's own backends, one per run. libjack names a client's
// notification socket after the client and the user alone, not the server: two test runs side
// by side, each on a server of its own, opening clients of one name at the same moment take the
// socket from each other (the client then fails to open, or hears the other server).
inline std::string ownJackClientName() { return "qx-test-" + std::to_string(getpid()); }

// A program run for the life of the object, its standard output and error going to a file
// (line-buffered through stdbuf, so a test can read what it printed so far). The destructor
// ends it with SIGTERM and waits for it.
class ChildProcess {
public:
    // env: extra NAME=VALUE entries on top of this process's environment.
    explicit ChildProcess(std::vector<std::string> args, std::vector<std::string> env = {}) {
        char templ[] = "/tmp/qx_jack_child_XXXXXX";
        const int fd = mkstemp(templ);
        m_log = templ;
        std::vector<std::string> full{"stdbuf", "-oL", "-eL"};
        full.insert(full.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : full)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            // An extra entry replaces this process's entry of the same name.
            if (std::none_of(env.begin(), env.end(),
                             [&name](const std::string& x) { return x.rfind(name, 0) == 0; }))
                envText.push_back(entry);
        }
        for (const std::string& extra : env)
            envText.push_back(extra);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawnp(&m_pid, "stdbuf", &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fd);
    }
    ~ChildProcess() {
        stop(SIGTERM);
        unlink(m_log.c_str());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Whether it has ended by itself (never blocks).
    bool exited() {
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid <= 0;
    }
    // Ends the program with the signal and waits for it; its exit status, -1 when not started.
    int stop(int signal = SIGTERM) {
        if (m_pid <= 0)
            return m_status;
        kill(m_pid, signal);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_status;
    }
    // Sends the signal and returns (SIGSTOP and SIGCONT pause and resume the program).
    void signal(int signal) {
        if (m_pid > 0)
            kill(m_pid, signal);
    }
    // Waits up to limitMs for the program to end by itself; whether it exited with 0.
    bool exitedWithZero(unsigned limitMs = BoundMs) {
        if (m_pid > 0) {
            const bool ended = eventually([this] {
                return waitpid(m_pid, &m_status, WNOHANG) == m_pid;
            }, limitMs);
            if (!ended)
                return false;
            m_pid = -1;
        }
        return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
    }
    std::string output() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_log;
};

// One of jackd2's programs as an outside peer. On a loaded machine such a program can give up
// at its start (its requests to a server without real-time rights time out); keepRunning
// starts it again then, so tests call it while they wait for the peer's ports.
class JackPeer {
public:
    explicit JackPeer(std::vector<std::string> args, std::vector<std::string> env = {})
        : m_args(std::move(args)), m_env(std::move(env)) {
        keepRunning();
    }
    void keepRunning() {
        if (!m_child || m_child->exited()) {
            if (m_child)
                m_earlier += m_child->output();
            m_child = std::make_unique<ChildProcess>(m_args, m_env);
        }
    }
    void stop() {
        if (m_child)
            m_child->stop();
    }
    std::string output() const { return m_child ? m_child->output() : std::string(); }
    // What every start printed, for failure messages.
    std::string history() const { return m_earlier + output(); }

private:
    std::vector<std::string> m_args, m_env;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_earlier;
};

// Runs a program to its end (jack_connect, jack_lsp); whether it exited with 0 within a minute:
// a JACK client on a loaded machine without real-time rights can take many seconds to open.
// Its output goes to *output when given.
inline bool runToEnd(std::vector<std::string> args, std::string* output = nullptr,
                     std::vector<std::string> env = {}) {
    ChildProcess child(std::move(args), std::move(env));
    const bool ok = child.started() && child.exitedWithZero(60000);
    if (output)
        *output = child.output();
    return ok;
}

// Runs jack_lsp with the arguments until it succeeds (on a loaded machine it can give up when
// the server answers late), within two minutes; its output goes to *output.
inline bool jackList(std::vector<std::string> args, std::string* output) {
    args.insert(args.begin(), "jack_lsp");
    return eventually([&] { return runToEnd(args, output); }, 120000);
}

// Connects two JACK ports with jack_connect. On a loaded machine the program can fail (its
// requests time out) after or before the connection was made: it is run again until jack_lsp
// shows the connection, within the bound.
inline bool connectPorts(const std::string& from, const std::string& to) {
    return eventually([&] {
        if (runToEnd({"jack_connect", from, to}))
            return true;
        std::string connections;
        runToEnd({"jack_lsp", "-c", from}, &connections);
        return connections.find("   " + to + "\n") != std::string::npos;
    }, 120000);
}

// Collects what is reported through Vesk::ErrorMessages while it lives.
class ReportedErrors : public Vesk::ErrorMessageCallback {
public:
    ReportedErrors() { Vesk::ErrorMessages::addListener(this); }
    ~ReportedErrors() override { Vesk::ErrorMessages::removeListener(this); }
    void onMessage(Vesk::ErrorMessageType, const Vesk::VString& text) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.emplace_back(text.c_str());
    }
    // How many reports contain the text.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> hold(m_mutex);
        int n = 0;
        for (const std::string& line : m_lines)
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace qxtest

// VSingleInstance: one running copy of the application per application path and user. The
// first start owns a FIFO (with its lock file) and reads it on the thread "VSingleInstance";
// a later start finds the FIFO with its lock held, writes its command line into it and ends.
// The facade is the only caller: it builds the id, calls appStarted and receives the command
// lines of later starts as the listener.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/vstring.h"
#include "base/vstringlist.h"
#include "system/autodelete.h"
#include "system/vthread.h"

namespace Vesk {
class VNamedPipe;
}

namespace Tr {

// The message one start writes, and its reading.
// Wire format: each argument as its UTF-8 bytes and one NUL; an empty argument as the two
// characters "" and NUL (so no NUL ever follows a NUL inside a message); after the last
// argument one more NUL. An empty list is exactly two NULs. A received "" is an empty
// argument, so an argument of exactly two double quotes arrives empty; arguments cannot hold
// NUL.
class SingleInstanceMessages {
public:
    // A message longer than this is neither written nor received: the reader's buffer is
    // bounded, and a message up to the system's atomic pipe write size is never interleaved
    // with another start's.
    static constexpr size_t kMaxMessageBytes = 4096;

    static std::vector<unsigned char> encode(const Vesk::VStringList& args);

    // Splits the FIFO's byte stream into messages, however the reads cut it: a message that
    // arrives in two reads is delivered once, after its second part, and two messages in one
    // read are two messages. A message that grows past kMaxMessageBytes is dropped whole
    // (counted in droppedCount) and reading resumes after its end.
    // Not thread-safe: the listener thread owns it.
    void feed(const unsigned char* data, size_t size, std::vector<Vesk::VStringList>& messages);
    int droppedCount() const { return m_dropped; }

private:
    void reportDropped();

    std::vector<unsigned char> m_buffer;
    bool m_discarding = false;      // inside an over-long message, waiting for its end
    bool m_discardLastWasNul = false;
    int m_dropped = 0;
};

// Invariants: at most one instance per process (the process-wide pointer); a first instance
// owns the FIFO file and the lock for its lifetime, a second instance only an open pipe.
// Where the FIFO lives: under $XDG_RUNTIME_DIR when it is set, otherwise in a folder of the
// user's own in the temporary directory, created with mode 0700. Either folder must belong to
// this user and be closed to everyone else: otherwise the check is refused (another user could
// read the command lines, or feed this instance commands) and the application runs on its own.
// Threading: appStarted, disable and the destructor run on the front end's thread, which alone
// sets and clears the process-wide pointer; Execute and the listener's onInstanceData run on
// the thread "VSingleInstance". They share the pipe, whose close wakes a blocked read, and the
// listener, which the listener lock guards: the thread calls the listener holding it, so once
// setListener (or the teardown) returns, the old listener is never called again and no call of
// it is still running. The listener must not change the listener or end the instance from
// inside onInstanceData.
class VSingleInstance : public Vesk::VThread, public Vesk::AutoDelete {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // The argument list of a later start, on the listener thread.
        virtual void onInstanceData(const Vesk::VStringList& args) = 0;
    };

    explicit VSingleInstance(const Vesk::VString& id);
    ~VSingleInstance() override;

    // 1 when the arguments were handed to a running first instance (the caller must end); 0
    // when the caller goes on: it is the first instance, or the check was switched off (an
    // argument equal to the switch, with or without "/" or "-", any case) or refused.
    static int appStarted(const Vesk::VString& id, const Vesk::VStringList& args, Listener* listener,
                          const Vesk::VString& disableSwitch);
    // The same with the process's argument vector; its first element (the program) is skipped.
    static int appStarted(const Vesk::VString& id, const char* const* argv, int argc, Listener* listener,
                          const Vesk::VString& disableSwitch);
    // Deletes the process's instance (a first instance ends its thread and removes its FIFO
    // and lock file); 1 when there was one.
    static int disable();
    static VSingleInstance* getInstance() { return s_instance; }

    // Whether another process holds the FIFO; checked once, with the pipe made then.
    int isAlreadyRunning();
    // Writes one message; 1 when it was written whole.
    int write(const Vesk::VStringList& args);
    // Waits for a call of the previous listener in progress on the listener thread.
    void setListener(Listener* listener);
    // Does not wait.
    Listener* getListener() const { return m_listener.load(); }
    void startListening();
    // A first instance's teardown (thread ended, FIFO and lock file removed) without deleting
    // the object.
    void exit();

    void Execute() override;

    // The FIFO's path for the id: the per-user folder, the id's folder part and "/" when it is
    // not empty, "_pipe_" and the id's file-name part. Empty when the per-user folder is
    // refused; then *reason says why.
    static Vesk::VString fifoPathFor(const Vesk::VString& id, Vesk::VString* reason = nullptr);

private:
    int m_otherInstance = 0;
    Vesk::VNamedPipe* m_pipe = nullptr;
    // Held by the listener thread across each call of the listener and by setListener, so
    // that a change waits for a call in progress; reading the pointer alone does not wait.
    std::mutex m_listenerMutex;
    std::atomic<Listener*> m_listener{nullptr};
    Vesk::VString m_id;
    int m_checked = 0;

    static VSingleInstance* s_instance;
};

}  // namespace Tr

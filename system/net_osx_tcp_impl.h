// Internals shared by the TCP stream and the TCP server units: the stream's implementation,
// which the server fills in for each accepted connection, and small locking helpers.
#pragma once

#include <atomic>
#include <mutex>

#include "system/net_osx.h"

namespace Vesk {

// Holds a VLock for a scope; the holder may leave it early and enter it again.
class VLockScope {
public:
    explicit VLockScope(VLock& lock) : m_lock(lock) { enter(); }
    ~VLockScope() { leave(); }
    VLockScope(const VLockScope&) = delete;
    VLockScope& operator=(const VLockScope&) = delete;
    void enter() {
        m_lock.Enter();
        m_held = true;
    }
    void leave() {
        if (m_held) {
            m_held = false;
            m_lock.Leave();
        }
    }

private:
    VLock& m_lock;
    bool m_held = false;
};

// Waits on the thread's notification event for up to ms, returning early once the thread is
// told to end or *wakeups changes. The event keeps no notification for a thread that was not
// yet waiting, so the wait runs in short slices that re-check.
void waitForNotification(VThread& thread, int ms, const std::atomic<int>* wakeups = nullptr);

// Threading: see VTCPStream. The atomics are read by the receive thread and the callers'
// threads; the address caches are guarded by m_addressLock. The stream classes use the core's
// descriptor calls (closing, comparing) through this class, which befriends them.
class VTCPStream::Impl : public VTCPImpl, public VThread {
    friend class VTCPStream;
    friend class VTCPClientStream;

public:
    explicit Impl(VTCPStream* owner);
    ~Impl() override;

    VString getSocketName() const override { return m_owner->getName(); }
    void Execute() override;

    int isConnected() const { return m_connected.load() && hasDescriptor(); }
    // Names the receive thread and starts it.
    void startThread(const VString& name);
    // One connection attempt; the codes of VTCPClientStream::connect.
    int attempt(const VNetAddress& address, int noThread, int reconnect);
    int asyncStart(const VNetAddress& address);
    // Connects again to the remote address from the receive thread; 1 on success.
    int reconnectImpl();
    // The peer ended the connection seen by a read of fd.
    void peerClosed(int fd);
    // Gives up on the connection from the receive thread.
    void giveUp();
    // Takes a connection a server accepted from peer, before the thread starts.
    void adoptAccepted(int fd, const VNetAddress& peer);

    VNetAddress getRemoteAddress() const;
    void setRemoteAddress(const VNetAddress& address);

    VTCPStream* const m_owner;
    std::atomic<VTCPClientStream*> m_client{nullptr};
    std::atomic<int> m_connected{0};
    std::atomic<int> m_connecting{0};
    VLock m_lock;
    std::atomic<int> m_autoReconnect{0};
    const int m_readBufferSize = 65535;
    mutable std::mutex m_addressLock;
    VMutableNetAddress m_localAddress;
    VMutableNetAddress m_remoteAddress;
    std::atomic<int> m_closedByError{0};
    std::atomic<int> m_reconnectRequested{0};
    std::atomic<int> m_asyncPending{0};
    std::atomic<int> m_voip{0};
    std::atomic<int> m_lastResult{0};
    // Counts reconnect requests, so that a waiting receive thread wakes for each.
    std::atomic<int> m_wakeups{0};
    VString m_threadName;  // set before each start
    // Set by the receive thread when its own read found the peer gone and closed the stream.
    bool m_peerClosed = false;
};

}  // namespace Vesk

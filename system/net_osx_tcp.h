// TCP connections of the base library: a stream with its own receive thread and listener, the
// client stream that connects out and can reconnect by itself, and the server that accepts
// connections on its own thread and turns each into a server stream.
#pragma once

#include <atomic>
#include <mutex>

#include "base/vlist.h"
#include "system/net_osx.h"
#include "system/net_osx_watcher.h"
#include "system/vclasses.h"
#include "system/vthread.h"
#include "system/vtimer.h"

namespace Vesk {

// The socket core for TCP: stream descriptors, plus the no-delay option (stored like the
// core's options, under its descriptor lock).
class VTCPImpl : public VSocketImpl {
public:
    void setNoDelay(int on);
    int getNoDelay() const;

protected:
    int createSocket() override;
    void applyStoredOptions(int fd) override;

private:
    int m_noDelay = -1;
};

// One TCP connection with its own receive thread ("<name> Thread" for client streams) and one
// listener.
// Threading: connect, reconnect and close are serialised by the implementation's re-entrant
// lock, which is held while onTCPConnecting, onTCPConnected and onTCPConnectFailed are called
// (so the listener may call the stream from them) and released around the blocking connect
// and before waiting for the thread. send, receive and the options take no lock and may be
// called from any thread. Every other listener call comes on the receive thread, without the
// lock. The object must not be destroyed from its own receive thread.
class VTCPStream {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onTCPConnecting(VTCPStream* stream, int reconnect) = 0;
        virtual void onTCPConnected(VTCPStream* stream, int reconnect) = 0;
        virtual void onTCPConnectFailed(VTCPStream* stream, int reconnect, int result) = 0;
        virtual void onTCPClosed(VTCPStream* stream) = 0;
        virtual void onTCPError(VTCPStream* stream, int lastResult) = 0;
        virtual void onTCPReceived(VTCPStream* stream, const unsigned char* data, int length) = 0;
        virtual void onTCPIdle(VTCPStream* stream) = 0;
        virtual void onTCPReconnecting(VTCPStream* stream) = 0;
        virtual void onTCPReconnected(VTCPStream* stream) = 0;
        virtual void onTCPThreadStarted(VTCPStream* stream) = 0;
        virtual void onTCPThreadEnded(VTCPStream* stream) = 0;
    };
    class Impl;

    explicit VTCPStream(const VString& name);
    virtual ~VTCPStream();
    VTCPStream(const VTCPStream&) = delete;
    VTCPStream& operator=(const VTCPStream&) = delete;

    // Called by the receive thread as its last step.
    virtual void onClose();

    void setName(const VString& name);
    VString getName() const;
    void setListener(Listener* listener) { m_listener.store(listener); }
    Listener* getListener() const { return m_listener.load(); }

    int isConnected() const;
    // 0 when every byte went out, 4 when not connected or the connection is gone (the stream
    // is then closed), 1 for another failure.
    int send(const unsigned char* data, int length) const;
    // Reads up to length bytes (all of them with waitAll); length becomes the number read.
    // 0, 1 (another error while connected), 4 (closed or lost), 6 (length 0 or less).
    int receive(unsigned char* buffer, int& length, int waitAll) const;
    void close(int wait);

    VNetAddress getConnectedLocalAddress() const;
    VNetAddress getConnectedRemoteAddress() const;
    int isIP4() const;
    int isIP6() const;
    void setVoIPMode(int on);
    int isVoIPMode() const;

    void setNoDelay(int on);
    int getNoDelay() const;
    void setSendBufferSize(int size);
    int getSendBufferSize() const;
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize() const;
    void setTrafficClass(unsigned char tc);
    unsigned char getTrafficClass() const;
    void setMinimumIdleInterval(int ms);
    int getMinimumIdleInterval() const;

    // The wait between reconnection attempts, 2000 ms by default. Tests shorten it.
    static void setReconnectIntervalMs(int ms);
    static int getReconnectIntervalMs();

protected:
    Impl* impl() const { return m_impl.load(); }

private:
    friend class VTCPServer;
    std::atomic<Impl*> m_impl;
    VString m_name;  // guarded by m_nameLock: the threads name themselves after it
    mutable std::mutex m_nameLock;
    std::atomic<Listener*> m_listener{nullptr};
};

// The stream that connects out, synchronously or asynchronously, and with auto-reconnect on
// keeps trying every reconnect interval after a lost connection.
class VTCPClientStream : public VTCPStream {
public:
    explicit VTCPClientStream(const VString& name);
    ~VTCPClientStream() override;

    VTCPClientStream& setIP4();
    VTCPClientStream& setIP6();
    // 0 connected (or handed to the receive thread), 1 refused otherwise, 2 no descriptor,
    // 3 already connected there, 4 ended or unconnected, 5 wrong family, 7 refused,
    // 8 host unreachable.
    int connect(const VNetAddress& address, int noThread, int async);
    int connectAsync(const VNetAddress& address) { return connect(address, 0, 1); }
    int isConnecting() const;
    int reconnect();
    void setAutoReconnect(int on);
    int isAutoReconnectEnabled() const;
    void setReuseAddress(int reuse);
    int getReuseAddress() const;
};

class VTCPServer;

// The stream a server makes for one accepted connection; its receive thread is named after
// the stream ("<server> Stream") and gives up on the first lost connection.
class VTCPServerStream : public VTCPStream {
public:
    VTCPServerStream(const VString& name, VTCPServer* server);
    // Leaves the server's list (reporting onTCPServerStreamRemoved), then closes.
    ~VTCPServerStream() override;
    void onClose() override;
    VTCPServer* getServer() const { return m_server; }

private:
    VTCPServer* m_server;
};

// Listens on a TCP port on all interfaces of one family, accepts on its own thread (named
// after the server) and makes a VTCPServerStream of each connection. It makes its listening
// socket anew after repeated accept failures, on restart() and when the host's interface
// addresses change, and with auto-delete on it deletes ended streams on the timer thread.
// Threading: start, close, restart and the accessors run on any thread; the server's
// re-entrant lock guards the listening descriptor and the stream list, and is held while
// onTCPServerStreamAccepted is called, so no other thread deletes the new stream under that
// call. Other listener calls come on the accept thread or, for onTCPServerClosed, the closing
// thread.
class VTCPServer {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onTCPServerClosed(VTCPServer* server) = 0;
        virtual void onTCPServerStreamAccepted(VTCPServer* server, VTCPServerStream* stream) = 0;
        virtual void onTCPServerStreamRemoved(VTCPServer* server, VTCPServerStream* stream) = 0;
        virtual void onTCPServerRestarting(VTCPServer* server) = 0;
        virtual void onTCPServerRestarted(VTCPServer* server) = 0;
        virtual void onTCPServerThreadStarted(VTCPServer* server) = 0;
        virtual void onTCPServerThreadEnded(VTCPServer* server) = 0;
    };
    class Impl;

    explicit VTCPServer(const VString& name);
    virtual ~VTCPServer();
    VTCPServer(const VTCPServer&) = delete;
    VTCPServer& operator=(const VTCPServer&) = delete;

    void setName(const VString& name);
    VString getName() const;
    void setListener(Listener* listener) { m_listener.store(listener); }
    Listener* getListener() const { return m_listener.load(); }

    VTCPServer& setIP4();
    VTCPServer& setIP6();
    int isIP4() const;
    int isIP6() const;

    // 0 listening, 1 already started, 2 no descriptor, 3 port out of range, 4 bind EBADF or
    // EINVAL, 5 port in use, 6 bind failed otherwise, 7 listen failed.
    int start(int port);
    void close(int wait, int closeStreams);
    int restart();
    int isStarted() const;
    int isStarting() const;
    int getConnectedLocalPort() const;
    int getStreams(VList<VTCPServerStream*>& list) const;
    void setAutoDeleteStreams(int on);
    int isAutoDeletingStreams() const;

    void setReuseAddress(int reuse);
    int getReuseAddress() const;
    void setNoDelay(int on);
    int getNoDelay() const;
    void setSendBufferSize(int size);
    int getSendBufferSize() const;
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize() const;
    void setTrafficClass(unsigned char tc);
    unsigned char getTrafficClass() const;

private:
    friend class VTCPServerStream;
    Impl* m_impl;
    VString m_name;  // guarded by m_nameLock
    mutable std::mutex m_nameLock;
    std::atomic<Listener*> m_listener{nullptr};
};

}  // namespace Vesk

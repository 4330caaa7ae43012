// MidiBase: the bottom of the MIDI layer. The message record every MIDI path passes around, the
// length of a message by its status byte, the listener interface with its priority, and the
// port devices every port kind derives from, with the input's byte parser and feedback guard.
#pragma once

#include <atomic>
#include <memory>

#include "base/vlist.h"
#include "base/vstring.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"
#include "system/vthread.h"

namespace Vesk {
class VStringList;
}

namespace Tr {

class MIDIAlias;
class MidiDeviceDescriptor;
class MidiDeviceFactory;

// Message texts of the MIDI layer. The format takes a port name as its argument.
extern const char SUnspecifiedError[];          // "Unspecified error"
extern const char SF_WouldBecomeVirtualLoop[];  // "Opening \"%s\" would create a virtual feedback loop !"

// Length in bytes of a MIDI message by its status byte (low 8 bits of the argument): channel
// statuses by their high nibble, system statuses 0xF0-0xFF by their low nibble. 0 for data
// bytes, SysEx start and end, and the undefined system statuses.
extern const int ChannelMessageLength[16];
extern const int SystemMessageLength[16];
int ShortMidiMessageLength(int status);

// One MIDI message as it travels through the layer: a view of bytes, their time and the alias
// they came through. Passed by reference; a listener never keeps it, and the bytes are valid
// only during the call (they often point into a parser's buffer).
// When ownsData is set the bytes are a heap block (new[]) that the record frees. Copying a
// record that owns its bytes copies them; copying one that does not gives another view.
// Threading: none; a record belongs to the call that carries it.
struct MIDIMessage {
    const unsigned char* data = nullptr;
    int length = 0;
    // Milliseconds; 0 when the port supplies none.
    unsigned long long timestamp = 0;
    // The alias the message arrived through; set by the MIDI manager, null until then.
    MIDIAlias* source = nullptr;
    int ownsData = 0;

    MIDIMessage() = default;
    MIDIMessage(const unsigned char* bytes, int count, unsigned long long time = 0,
                MIDIAlias* from = nullptr)
        : data(bytes), length(count), timestamp(time), source(from)
    {
    }
    MIDIMessage(const MIDIMessage& other);
    MIDIMessage& operator=(const MIDIMessage& other);
    // Inline, so that a record built on the stack around a listener call costs no call.
    ~MIDIMessage()
    {
        if (ownsData)
            delete[] data;
    }

    // Queries on the source alias; -1, 0 or "" without a source. They read the alias record and
    // are defined with it (MidiAlias.cpp).
    int getSourceAliasIndex() const;
    int getSourceMIDIManagerIndex() const;
    int isSourceInput() const;
    int isSourceOutput() const;
    Vesk::VString getSourceName() const;
    Vesk::VString getSourceDisplayName() const;

    // Equal lengths and, when both data pointers are set, equal bytes; a null pointer equals
    // only another null pointer.
    int equalsData(const MIDIMessage& other) const;
    // Same source alias object, same timestamp and equalsData.
    int equalsAllFields(const MIDIMessage& other) const;

private:
    void copyFrom(const MIDIMessage& other);
};

// A receiver of MIDI messages. Listener lists are kept sorted by priority, lower values being
// called earlier. Stateless as far as the lists are concerned: the priority must not change while
// the listener is in a sorted list.
class MIDIMessageListener {
public:
    virtual ~MIDIMessageListener();

    // One message on its way in or out, under the alias the manager reports the port by. The
    // message is valid only during the call; clearing cont (which starts at 1) stops it here.
    // Does nothing.
    virtual void onMIDIMessage(MIDIAlias* alias, MIDIMessage& message, int& cont);

    // 50 unless a listener must run before or after the engine.
    virtual int getMIDIMessageListenerPriority() const;
};

} // namespace Tr

namespace Vesk {

// The order of listener lists sorted by priority: lower priority first. Declared here, with the
// listener, so that every list of listeners that sorts sees it.
template <>
struct VListCompare<Tr::MIDIMessageListener*> {
    static int compare(const void* a, const void* b);
};

} // namespace Vesk

namespace Tr {

// The open and close protocol of every port device. A device owns its private copy of its
// descriptor, through which it reaches its factory and the factory's listener (the MIDI manager).
// Invariants: the handle is non-null exactly while the port is open; the asynchronous-open flag
// is set only between startAsyncOpenInProgress and the end of that open. A descriptor the
// device replaced is freed only once no DescriptorUse can still hold it.
// Threading: Open and Close may come from any thread; the device lock is held across OpenImpl,
// CloseImpl and endAsyncOpen, never while the hooks after Open and Close or the factory
// listener run. The handle and the flag are atomic, so a Close racing with another Close or
// with unexpectedlyClosed closes the native port once. SetDescriptor is called by the MIDI
// manager under its own lock while sends and notifications go on on other threads: the
// descriptor is published as a snapshot, and whoever reads it outside that lock (the send
// path, GetName, the listener lookups) holds a DescriptorUse for as long as it uses it.
class MidiDeviceBase {
public:
    // Holds the device's current descriptor (null when it has none) for the time of a use:
    // a SetDescriptor meanwhile publishes a new one but does not free this one. Hot path: two
    // atomic increments, no lock, no allocation; uses nest.
    class DescriptorUse {
    public:
        explicit DescriptorUse(const MidiDeviceBase& device) : m_reader(device.m_descriptor) {}
        DescriptorUse(const DescriptorUse&) = delete;
        DescriptorUse& operator=(const DescriptorUse&) = delete;
        MidiDeviceDescriptor* get() const { return m_reader->get(); }
        MidiDeviceDescriptor* operator->() const { return get(); }
        MidiDeviceDescriptor& operator*() const { return *get(); }
        explicit operator bool() const { return get() != nullptr; }

    private:
        Vesk::VSnapshot<std::unique_ptr<MidiDeviceDescriptor>>::Reader m_reader;
    };

    // Takes ownership of the descriptor (may be null).
    explicit MidiDeviceBase(MidiDeviceDescriptor* descriptor);
    MidiDeviceBase(const MidiDeviceBase&) = delete;
    MidiDeviceBase& operator=(const MidiDeviceBase&) = delete;

    // 1 at once when already open; otherwise OpenImpl's result, followed on success by onOpen
    // and the factory listener's onMidiDeviceOpen.
    int Open(Vesk::VStringList* errors);
    // Closes when open or while an asynchronous open is in progress; nothing otherwise.
    void Close();
    // Replaces the descriptor by a copy of the given one (the caller keeps its own); nothing for
    // null, the current descriptor, or one isEqual to it. The old one stays valid for the
    // DescriptorUses that hold it and during onNewDescriptor.
    void SetDescriptor(MidiDeviceDescriptor* descriptor);

    void startAsyncOpenInProgress();
    void endAsyncOpen(int success, const Vesk::VString& message);
    void whenOpened();
    void FireMidiErrorEvent(const Vesk::VString& message);

    // The device's own descriptor, for callers that nothing can race with a SetDescriptor
    // (the MIDI manager under its lock, OpenImpl, a device not yet handed out); valid until
    // the next SetDescriptor. Any other reader holds a DescriptorUse instead.
    MidiDeviceDescriptor* GetDescriptor() const { return DescriptorUse(*this).get(); }
    // The descriptor's display name; "" without a descriptor.
    Vesk::VString GetName() const;
    int isOpen() const { return m_handle.load() != nullptr; }
    int isAsyncOpenInProgress() const { return m_asyncOpen.load(); }
    void* getHandle() const { return m_handle.load(); }
    int getPortIndex() const { return m_portIndex.load(); }
    void setPortIndex(int index) { m_portIndex.store(index); }

    // Called by a concrete port when the native side went away.
    virtual void unexpectedlyClosed();

protected:
    // Opens the native port and sets the handle; appends failure texts to errors when given.
    virtual int OpenImpl(Vesk::VStringList* errors) = 0;
    virtual int CloseImpl(void* handle) = 0;
    virtual void onOpen();
    virtual void onClose();
    virtual void onNewDescriptor(MidiDeviceDescriptor* old);

public:
    // Concrete ports call Close in their own destructors; this one only deletes the descriptor
    // (no DescriptorUse may be left).
    virtual ~MidiDeviceBase();

protected:
    void setHandle(void* handle) { m_handle.store(handle); }

private:
    // The descriptor's factory, read under the descriptor lock; null without one.
    MidiDeviceFactory* currentFactory() const;

    std::atomic<int> m_asyncOpen{0};
    Vesk::VLock m_deviceLock;
    // Owned; the pointer is null for a device made without a descriptor.
    Vesk::VSnapshot<std::unique_ptr<MidiDeviceDescriptor>> m_descriptor;
    std::atomic<void*> m_handle{nullptr};
    std::atomic<int> m_portIndex{-1};
};

// An output port: the MIDI manager hands it outgoing messages.
class MidiOutputBase : public MidiDeviceBase {
public:
    explicit MidiOutputBase(MidiDeviceDescriptor* descriptor) : MidiDeviceBase(descriptor) {}
    ~MidiOutputBase() override;

    // Non-zero when the message was handed to the native port.
    virtual int send(const MIDIMessage& message) = 0;
    // Long messages still queued for sending; no port kind queues any.
    virtual int QueuedLongMessages();
};

// An input port: raw bytes arrive in chunks of any size through parseAndDispatch and leave as
// complete messages (running status, SysEx in pieces of at most 2048 bytes, real-time bytes
// passed straight through) to the data listener (the MIDI manager).
// Invariants: only one call at a time runs the parser (the receive buffer, assembly state and
// running status): the call that finds it free and marks it busy. Every other call queues its
// bytes in the pending buffer, which the parsing call drains before it lets the parser go; a
// call that finds queued bytes with the parser free takes it and parses them, so queued bytes
// never wait for the next call. The nesting depth counts the calls inside, for the feedback
// guard.
// Chunks are parsed in the order they were queued, and a call that takes the parser parses what
// is already queued before its own chunk, so one sender's messages never overtake each other
// (lone real-time bytes excepted, which pass at once by design). A sender that outpaces the
// parse is slowed, not dropped: it waits (up to SenderWaitMillis) until the pending buffer holds
// less than SenderWaitLimit bytes, so the buffer stays small. Only a call that must not wait,
// feedback from inside the listener and a real-time thread (see setRealTimeThread), uses the
// buffer up to PendingLimit bytes; a chunk that does not fit is dropped whole, counted
// (getDroppedChunks) and reported once per overload ("MIDI input queue full (data lost)").
// Threading: parseAndDispatch may be called from any number of threads at once and from inside
// the listener (feedback); the listener is never entered recursively for one input, except by
// lone real-time bytes, which go straight through on the arriving thread. The pending buffer's
// lock is held only to append or swap blocks, never while the listener runs or an error is
// reported. The listener and the pass flags may be set from any thread. Hot path: no allocation
// per message once the buffers have grown.
class MidiInputBase : public MidiDeviceBase {
public:
    // Receives every parsed message; the message is valid only during the call.
    class DataListener {
    public:
        virtual ~DataListener();
        virtual void onMidiDeviceMessage(MidiInputBase* input, const MIDIMessage& message) = 0;
    };

    static constexpr int ChunkLimit = 2048;           // SysEx pieces and stray-byte runs
    static constexpr int FeedbackDepthLimit = 8191;   // calls inside before chunks are dropped
    static constexpr int RealTimeDepthLimit = 126;    // lone real-time bytes bypass up to here
    static constexpr int MaxDrainPasses = 8192;       // echo passes before the pending is dropped
    static constexpr int BufferGrowth = 128;          // receive buffer growth step
    static constexpr int PendingLimit = 1 << 20;      // bytes the pending buffer may hold
    static constexpr int SenderWaitLimit = 1 << 16;   // pending bytes from which senders wait
    static constexpr int SenderWaitMillis = 10000;    // longest wait before a chunk is dropped

    explicit MidiInputBase(MidiDeviceDescriptor* descriptor);
    ~MidiInputBase() override;

    void setDataListener(DataListener* listener) { m_listener.store(listener); }
    DataListener* getDataListener() const { return m_listener.load(); }

    // Entry for raw input. -1 without a listener; otherwise the bytes handed on by the parse
    // (or the chunk's length when it was queued), 0 when the chunk was dropped.
    int parseAndDispatch(const MIDIMessage& chunk);
    // The three below work on the parser's state without the nesting protocol: call them only
    // from inside a parsing call or while no input can arrive.
    // One parser step; chunk supplies timestamp and source of the messages handed on.
    int parseAndDispatch(unsigned char byte, const MIDIMessage& chunk);
    // Every byte of the chunk through the step; the sum of the step results.
    int parseAndDispatchImpl(const MIDIMessage& chunk);
    // Hands the receive buffer on as one message and empties it; the bytes it held.
    int drainReceiveBuffer(const MIDIMessage& chunk);

    // Milliseconds since the timestamp base when emulating timestamps, else 0.
    unsigned long long getTimestamp() const;
    void setEmulatingTimestamp(int on) { m_emulatingTimestamps.store(on); }
    int isEmulatingTimestamp() const { return m_emulatingTimestamps.load(); }
    void setTimestampBase(unsigned long long ms) { m_timestampBase.store(ms); }

    // 0 drops active sensing (0xFE) / timing clock (0xF8); both pass by default.
    void setPassActiveSensing(int pass) { m_passActiveSensing.store(pass); }
    int getPassActiveSensing() const { return m_passActiveSensing.load(); }
    void setPassTimingClock(int pass) { m_passTimingClock.store(pass); }
    int getPassTimingClock() const { return m_passTimingClock.load(); }

    // Calls currently inside parseAndDispatch.
    int getNestingDepth() const { return m_calls.load() / CallUnit; }
    // Chunks dropped since construction because the pending buffer was full.
    long long getDroppedChunks() const { return m_droppedChunks.load(std::memory_order_relaxed); }
    // The most bytes the pending buffer held at once since construction.
    int getPeakPendingBytes() const { return m_peakPending.load(std::memory_order_relaxed); }
    // Marks the calling thread as one that must never wait (a real-time audio callback): its
    // chunks are dropped, counted and reported when the pending buffer is full, instead of
    // waiting for room. Threads the system runs with a real-time scheduling policy count as
    // marked.
    static void setRealTimeThread(int realTime);
    // Diagnostic hook; does nothing.
    void dumpConcurrencyInfo(const Vesk::VString& where);

protected:
    // Empties the receive buffer and forgets the message in progress and the running status.
    // A parse may be running on another thread, so the parsing call applies the reset when it
    // next takes the parser.
    void onClose() override;

private:
    friend struct MidiInputTestAccess;  // tests only: drives the nesting depth

    // A heap byte block that grows and is reused; no synchronisation of its own.
    struct ByteBlock {
        unsigned char* data = nullptr;
        int length = 0;
        int capacity = 0;
        // 0 when the memory could not be obtained (the block is unchanged).
        int reserve(int capacity);
        // Room for count more bytes, at least doubling the capacity when it must grow so that
        // appending n bytes copies O(n) in all; never beyond limit. 0 when the bytes would not
        // fit within limit or the memory could not be obtained (the block is unchanged).
        int makeRoom(int count, int limit);
        void release();
    };

    int step(unsigned char byte, const MIDIMessage& chunk);
    void handOn(const unsigned char* bytes, int count, const MIDIMessage& chunk);
    int handOnReceiveBuffer(const MIDIMessage& chunk);
    void appendByte(unsigned char byte);
    // The parser belongs to the calling thread from here on.
    void startParsing();
    int queuePending(const MIDIMessage& chunk, int nested);
    int drainPending(const MIDIMessage& chunk);
    int drainPendingPass(const MIDIMessage& chunk, int& fromFeedback);
    // Clears the overload report once the queue is empty.
    void endOverload();
    int isPendingEmpty() const { return m_pendingBytes.load() == 0; }

    // The parser's state (read and written per message by the parsing call), the nesting depth
    // (changed by every call on entry and exit) and the pending queue (filled by the other
    // calls) lie on separate cache lines: sharing one, the senders' writes stalled the parsing
    // call on every message.
    static constexpr int CacheLine = 64;

    std::atomic<DataListener*> m_listener{nullptr};
    std::atomic<int> m_passActiveSensing{1};
    std::atomic<int> m_passTimingClock{1};
    std::atomic<int> m_emulatingTimestamps{0};
    std::atomic<int> m_resetRequested{0};  // set by onClose, applied by the next parsing call
    std::atomic<unsigned long long> m_timestampBase{0};
    ByteBlock m_receive;
    int m_assemblyState = 0;      // 0 none, 1 two-byte, 2 three-byte message, 3 SysEx
    unsigned char m_runningStatus = 0;

    // The calls inside parseAndDispatch (the nesting depth) in units of CallUnit, and the
    // ParserBusy bit while one of them runs the parser: only that call reads or writes the
    // parser's state, and it clears the bit when it leaves. One word, so that a call enters and
    // takes the parser in one atomic step.
    static constexpr int ParserBusy = 1;
    static constexpr int CallUnit = 2;
    alignas(CacheLine) std::atomic<int> m_calls{0};
    // The thread that runs the parser, so that calls from inside its listener (feedback) can be
    // told from calls of other threads.
    std::atomic<Vesk::VThreadID> m_parsingThread{};

    alignas(CacheLine) Vesk::VLock m_pendingLock;
    ByteBlock m_pending;          // guarded by m_pendingLock
    // An emptied block kept for reuse, owned by the parsing call (swapped under m_pendingLock).
    ByteBlock m_spare;
    int m_pendingFromFeedback = 0;  // guarded by m_pendingLock: queued from inside the listener
    std::atomic<int> m_pendingBytes{0};  // m_pending.length, written under m_pendingLock
    // Written under m_pendingLock: a full queue was reported and the queue has not been found
    // empty since, so further drops of the same overload are only counted.
    std::atomic<int> m_queueFullReported{0};
    std::atomic<long long> m_droppedChunks{0};
    std::atomic<int> m_peakPending{0};  // written under m_pendingLock
    // Set while the parsing call waits for m_pendingLock to take the queue; senders hold back.
    std::atomic<int> m_drainWaiting{0};
};

// An input with a reader thread of its own that polls a native source. No port kind of the
// system uses it; it is kept for kinds whose native side can only be read by blocking calls.
// Threading: the reader thread runs onThreadRun; OpenImpl and CloseImpl start and end it.
class MidiInputReaderBase : public MidiInputBase, public Vesk::VThreadRunner {
public:
    explicit MidiInputReaderBase(MidiDeviceDescriptor* descriptor);
    ~MidiInputReaderBase() override;

    void onThreadRun(Vesk::VThread* thread) override;

protected:
    // Reads what is there into buffer; the bytes read, 0 or less when none.
    virtual int readInput(unsigned char* buffer, int capacity) = 0;

    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

    Vesk::VThread& getThread() { return m_thread; }

private:
    Vesk::VThread m_thread;
};

} // namespace Tr

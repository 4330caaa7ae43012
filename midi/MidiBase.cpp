#include "midi/MidiBase.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/vstringlist.h"
#include "midi/MidiDeviceFactory.h"
#include "system/errormessages.h"

using namespace Vesk;

namespace Tr {

const char SUnspecifiedError[] = "Unspecified error";
const char SF_WouldBecomeVirtualLoop[] = "Opening \"%s\" would create a virtual feedback loop !";

namespace {

constexpr int ChannelLengths[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 2, 2, 3, 0};
constexpr int SystemLengths[16] = {0, 2, 3, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1};

// Every status byte's length in one table, so that the parser looks a length up without a call.
struct StatusLengthTable {
    unsigned char length[256];
};

constexpr StatusLengthTable makeStatusLengthTable()
{
    StatusLengthTable table{};
    for (int s = 0; s < 256; ++s)
        table.length[s] = static_cast<unsigned char>(s >= 0xF0 ? SystemLengths[s & 0x0F]
                                                              : ChannelLengths[s >> 4]);
    return table;
}

constexpr StatusLengthTable StatusLengths = makeStatusLengthTable();

// For the parser's shortcut: what makes a whole channel message, in one 64-bit entry per
// status byte. Bits 0-31: the bits of the message's bytes, read as a little-endian word from
// its first byte, that must be clear, that is the data bytes' top bits (bit 31, which the
// shortcut always sets, for a byte that starts no channel message); bits 32-35: the message's
// length; bits 40-47: the status byte itself. "own" is for a message that starts with this
// status byte; "running" for the messages that follow it under running status, whose first
// byte is already a data byte, so their data bits are those of "own" one byte lower.
constexpr unsigned long long NoWholeMessage = 0x80000000ULL;

struct WholeMessageTable {
    unsigned long long own[256];
    unsigned long long running[256];
};

constexpr WholeMessageTable makeWholeMessageTable()
{
    WholeMessageTable table{};
    for (int s = 0; s < 256; ++s) {
        if (s < 0x80 || s >= 0xF0) {
            table.own[s] = NoWholeMessage;
            table.running[s] = NoWholeMessage;
            continue;
        }
        const unsigned long long length = (s & 0xE0) == 0xC0 ? 2 : 3;
        const unsigned long long dataBits = length == 2 ? 0x00008000ULL : 0x00808000ULL;
        const unsigned long long rest = (length << 32) | (static_cast<unsigned long long>(s) << 40);
        table.own[s] = dataBits | rest;
        table.running[s] = (dataBits >> 8) | rest;
    }
    return table;
}

constexpr WholeMessageTable WholeMessages = makeWholeMessageTable();

constexpr bool LittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

} // namespace

const int ChannelMessageLength[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 2, 2, 3, 0};
const int SystemMessageLength[16] = {0, 2, 3, 2, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1};

int ShortMidiMessageLength(int status)
{
    return StatusLengths.length[status & 0xFF];
}

// ---- MIDIMessage ----

MIDIMessage::MIDIMessage(const MIDIMessage& other)
{
    copyFrom(other);
}

MIDIMessage& MIDIMessage::operator=(const MIDIMessage& other)
{
    if (this == &other)
        return *this;
    if (ownsData)
        delete[] data;
    data = nullptr;
    ownsData = 0;
    copyFrom(other);
    return *this;
}

void MIDIMessage::copyFrom(const MIDIMessage& other)
{
    length = other.length;
    timestamp = other.timestamp;
    source = other.source;
    if (other.ownsData && other.data && other.length > 0) {
        // A view of a block the other record frees would dangle once that record goes.
        unsigned char* copy = new unsigned char[other.length];
        std::memcpy(copy, other.data, static_cast<size_t>(other.length));
        data = copy;
        ownsData = 1;
    } else {
        data = other.data;
        ownsData = 0;
    }
}

int MIDIMessage::equalsData(const MIDIMessage& other) const
{
    if (length != other.length)
        return 0;
    if (!data || !other.data)
        return !data && !other.data;
    return length <= 0 || std::memcmp(data, other.data, static_cast<size_t>(length)) == 0;
}

int MIDIMessage::equalsAllFields(const MIDIMessage& other) const
{
    return source == other.source && timestamp == other.timestamp && equalsData(other);
}

// ---- MIDIMessageListener ----

MIDIMessageListener::~MIDIMessageListener() = default;

void MIDIMessageListener::onMIDIMessage(MIDIAlias*, MIDIMessage&, int&) {}

int MIDIMessageListener::getMIDIMessageListenerPriority() const
{
    return 50;
}

} // namespace Tr

int Vesk::VListCompare<Tr::MIDIMessageListener*>::compare(const void* a, const void* b)
{
    const int pa = (*static_cast<Tr::MIDIMessageListener* const*>(a))->getMIDIMessageListenerPriority();
    const int pb = (*static_cast<Tr::MIDIMessageListener* const*>(b))->getMIDIMessageListenerPriority();
    return (pa > pb) - (pa < pb);
}

namespace Tr {

// ---- MidiDeviceBase ----

MidiDeviceBase::MidiDeviceBase(MidiDeviceDescriptor* descriptor)
    : m_descriptor(new std::unique_ptr<MidiDeviceDescriptor>(descriptor))
{
}

MidiDeviceBase::~MidiDeviceBase() = default;

MidiDeviceFactory* MidiDeviceBase::currentFactory() const
{
    DescriptorUse descriptor(*this);
    return descriptor ? descriptor->getFactory() : nullptr;
}

namespace {
MidiDeviceFactory::Listener* listenerOf(MidiDeviceFactory* factory)
{
    return factory ? factory->getListener() : nullptr;
}
} // namespace

VString MidiDeviceBase::GetName() const
{
    DescriptorUse descriptor(*this);
    return descriptor ? descriptor->GetName() : VString();
}

int MidiDeviceBase::Open(VStringList* errors)
{
    if (m_handle.load())
        return 1;
    int result;
    {
        VLockHolder hold(m_deviceLock);
        // Another thread may have opened the port while this one waited for the lock.
        if (m_handle.load())
            return 1;
        result = OpenImpl(errors);
    }
    if (!result)
        return 0;
    onOpen();
    if (MidiDeviceFactory::Listener* listener = listenerOf(currentFactory()))
        listener->onMidiDeviceOpen(this);
    return result;
}

void MidiDeviceBase::Close()
{
    if (!m_handle.load() && !m_asyncOpen.load())
        return;
    // Taking the handle first makes a second Close (or a racing unexpectedlyClosed) a no-op.
    void* old = m_handle.exchange(nullptr);
    if (!old && !m_asyncOpen.load())
        return;
    {
        VLockHolder hold(m_deviceLock);
        CloseImpl(old);
    }
    onClose();
    if (MidiDeviceFactory::Listener* listener = listenerOf(currentFactory()))
        listener->onMidiDeviceClose(this);
    m_asyncOpen.store(0);
}

void MidiDeviceBase::unexpectedlyClosed()
{
    if (isOpen()) {
        Close();
        if (MidiDeviceFactory::Listener* listener = listenerOf(currentFactory()))
            listener->onMidiDeviceUnexpectedClose(this);
    } else if (m_asyncOpen.load()) {
        endAsyncOpen(0, "unexpectedly closed");
    }
}

void MidiDeviceBase::startAsyncOpenInProgress()
{
    m_asyncOpen.store(1);
}

void MidiDeviceBase::endAsyncOpen(int success, const VString& message)
{
    int wasOpening;
    {
        VLockHolder hold(m_deviceLock);
        wasOpening = m_asyncOpen.exchange(0);
    }
    if (!wasOpening)
        return;
    // The listener (the MIDI manager) takes its own lock, and the manager takes its lock before
    // a device's when it opens ports: calling it with the device lock held could deadlock.
    if (success) {
        whenOpened();
    } else if (MidiDeviceFactory::Listener* listener = listenerOf(currentFactory())) {
        listener->onMidiDeviceAsyncOpenFailed(this, message);
    }
}

void MidiDeviceBase::whenOpened()
{
    onOpen();
    if (MidiDeviceFactory::Listener* listener = listenerOf(currentFactory()))
        listener->onMidiDeviceOpen(this);
}

void MidiDeviceBase::FireMidiErrorEvent(const VString& message)
{
    if (MidiDeviceFactory::Listener* listener = listenerOf(currentFactory()))
        listener->onMidiDeviceError(this, message);
}

void MidiDeviceBase::SetDescriptor(MidiDeviceDescriptor* descriptor)
{
    if (!descriptor)
        return;
    {
        // Sends on MIDI threads may be using the old descriptor right now: it is retired, not
        // deleted, and freed once no DescriptorUse can hold it. This use keeps it for the hook.
        DescriptorUse old(*this);
        if (descriptor == old.get() || (old && old->isEqual(descriptor)))
            return;
        m_descriptor.publish(new std::unique_ptr<MidiDeviceDescriptor>(descriptor->Clone()));
        onNewDescriptor(old.get());
    }
    m_descriptor.reclaim();
}

void MidiDeviceBase::onOpen() {}
void MidiDeviceBase::onClose() {}
void MidiDeviceBase::onNewDescriptor(MidiDeviceDescriptor*) {}

// ---- MidiOutputBase ----

MidiOutputBase::~MidiOutputBase() = default;

int MidiOutputBase::QueuedLongMessages()
{
    return 0;
}

// ---- MidiInputBase ----

MidiInputBase::DataListener::~DataListener() = default;

MidiInputBase::MidiInputBase(MidiDeviceDescriptor* descriptor) : MidiDeviceBase(descriptor) {}

MidiInputBase::~MidiInputBase()
{
    m_receive.release();
    m_pending.release();
    m_spare.release();
}

int MidiInputBase::ByteBlock::reserve(int wanted)
{
    if (wanted <= capacity)
        return 1;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(wanted)));
    if (!block)
        return 0;
    if (length > 0)
        std::memcpy(block, data, static_cast<size_t>(length));
    std::free(data);
    data = block;
    capacity = wanted;
    return 1;
}

int MidiInputBase::ByteBlock::makeRoom(int count, int limit)
{
    if (count > limit - length)
        return 0;
    const int wanted = length + count;
    if (wanted <= capacity)
        return 1;
    // Doubling, not a fixed step: with a fixed step every growth copies the whole block, and a
    // queue that several senders keep filling spent its time copying itself.
    int grown = capacity < limit / 2 ? capacity * 2 : limit;
    if (grown < 256)
        grown = 256 < limit ? 256 : limit;
    return reserve(grown > wanted ? grown : wanted);
}

void MidiInputBase::ByteBlock::release()
{
    std::free(data);
    data = nullptr;
    length = capacity = 0;
}

unsigned long long MidiInputBase::getTimestamp() const
{
    if (!m_emulatingTimestamps.load())
        return 0;
    // The clock is 32 bits wide and wraps; the difference is taken in the same width.
    const unsigned int elapsed = getMilliTime() - static_cast<unsigned int>(m_timestampBase.load());
    // 0 means "no timestamp": the first millisecond after the base reads as 1.
    return elapsed ? elapsed : 1;
}

void MidiInputBase::dumpConcurrencyInfo(const VString&) {}

void MidiInputBase::onClose()
{
    m_resetRequested.store(1);
}

void MidiInputBase::startParsing()
{
    // Relaxed: the busy bit orders the parser's hand-over; this only tells an echo from the
    // parsing thread apart from calls of other threads.
    m_parsingThread.store(VThread::getCurrentThreadID(), std::memory_order_relaxed);
    if (m_resetRequested.load(std::memory_order_relaxed) && m_resetRequested.exchange(0)) {
        m_receive.length = 0;
        m_assemblyState = 0;
        m_runningStatus = 0;
    }
}

// Hot path: runs per message; builds the record on the stack and allocates nothing.
inline void MidiInputBase::handOn(const unsigned char* bytes, int count, const MIDIMessage& chunk)
{
    DataListener* listener = m_listener.load();
    if (!listener)
        return;
    const MIDIMessage message(bytes, count, chunk.timestamp, chunk.source);
    listener->onMidiDeviceMessage(this, message);
}

inline int MidiInputBase::handOnReceiveBuffer(const MIDIMessage& chunk)
{
    const int count = m_receive.length;
    handOn(m_receive.data, count, chunk);
    m_receive.length = 0;
    return count;
}

// Hot path: one byte; the buffer grows by 128 bytes only when full and is reused afterwards.
inline __attribute__((always_inline)) void MidiInputBase::appendByte(unsigned char byte)
{
    if (__builtin_expect(m_receive.length == m_receive.capacity, 0) &&
        !m_receive.reserve(m_receive.length + BufferGrowth + 1))
        return;  // out of memory: the byte is dropped
    m_receive.data[m_receive.length++] = byte;
}

// Hot path: one parser step per byte, inlined into the chunk loop.
inline __attribute__((always_inline)) int MidiInputBase::step(unsigned char byte,
                                                              const MIDIMessage& chunk)
{
    if (byte < 0x80) {
        if (m_receive.length == 0 && m_runningStatus) {
            appendByte(m_runningStatus);
            const int length = StatusLengths.length[m_runningStatus];
            if (length == 3)
                m_assemblyState = 2;
            else if (length == 2)
                m_assemblyState = 1;
        }
        appendByte(byte);
        const int length = m_receive.length;
        if ((length == 3 && m_assemblyState == 2) || (length == 2 && m_assemblyState == 1)) {
            handOnReceiveBuffer(chunk);
            m_assemblyState = 0;
            return length;
        }
        if (__builtin_expect(length >= ChunkLimit, 0)) {
            handOnReceiveBuffer(chunk);
            return ChunkLimit;
        }
        return 0;
    }

    const int length = StatusLengths.length[byte];
    if (length == 1 || byte == 0xF4 || byte == 0xF5 || byte == 0xF9 || byte == 0xFD) {
        // Passes straight through; the message being assembled goes on afterwards.
        if ((byte == 0xF8 && !m_passTimingClock.load(std::memory_order_relaxed)) ||
            (byte == 0xFE && !m_passActiveSensing.load(std::memory_order_relaxed)))
            return 1;
        handOn(&byte, 1, chunk);
        return 1;
    }

    if (byte == 0xF7) {
        appendByte(byte);
        const int count = m_receive.length ? handOnReceiveBuffer(chunk) : 0;
        m_assemblyState = 0;
        m_runningStatus = 0;
        return count;
    }

    // A new message: whatever is pending (incomplete message, unterminated SysEx, stray data)
    // goes on as it is.
    const int flushed = m_receive.length ? handOnReceiveBuffer(chunk) : 0;
    appendByte(byte);
    if (byte == 0xF0)
        m_assemblyState = 3;
    else
        m_assemblyState = length == 3 ? 2 : 1;
    m_runningStatus = byte < 0xF0 ? byte : 0;
    return flushed;
}

int MidiInputBase::parseAndDispatch(unsigned char byte, const MIDIMessage& chunk)
{
    return step(byte, chunk);
}

// Hot path: the chunk loop. Two shortcuts give the same messages as stepping byte by byte:
// whole channel messages lying in the chunk (with their status byte, or under running status)
// are handed on by an inner loop that keeps the running status in a register and hands every
// message on through one record, changing only its bytes and length; a run of SysEx data bytes
// is appended in one go. Everything else takes the byte-by-byte step.
int MidiInputBase::parseAndDispatchImpl(const MIDIMessage& chunk)
{
    if (chunk.length <= 0 || !chunk.data)
        return 0;
    const unsigned char* p = chunk.data;
    const unsigned char* const end = p + chunk.length;
    int sum = 0;
    // One record for the messages of the shortcut, all copied into storage: only the length
    // changes from message to message.
    unsigned char storage[4];
    MIDIMessage out(storage, 0, chunk.timestamp, chunk.source);
    while (p < end) {
        if (m_receive.length == 0 && m_assemblyState != 3 && end - p >= 3) {
            // The running status as its table entry (no running status: an entry nothing passes).
            unsigned long long running = m_runningStatus ? WholeMessages.running[m_runningStatus]
                                                         : NoWholeMessage;
            const unsigned char* const start = p;
            while (end - p >= 3) {
                // The message's bytes from the lowest byte up; a fourth byte, read when there
                // is one, never matters.
                unsigned word;
                if (LittleEndian && end - p >= 4)
                    std::memcpy(&word, p, sizeof word);
                else
                    word = p[0] | (p[1] << 8) | (p[2] << 16);
                const unsigned b0 = word & 0xFFu;
                // Masks instead of branches: whether a message starts with its status byte or
                // runs on under running status is what a live stream changes most
                // unpredictably. Where the next message starts follows from b0 and the running
                // status alone, so the walk does not wait for the rest of the message.
                const unsigned own = b0 >> 7;  // the message starts with its status byte
                const unsigned long long wide = 0ULL - own;  // all ones when it does
                const unsigned long long entry = (WholeMessages.own[b0] & wide) | (running & ~wide);
                if ((word | NoWholeMessage) & static_cast<unsigned>(entry))
                    break;
                // The length from b0 itself, not from the table: the next message's start
                // then waits for one load only.
                const unsigned mask = static_cast<unsigned>(wide);
                const unsigned ownLength = 3u - ((b0 & 0xE0u) == 0xC0u);
                const unsigned runningLength = static_cast<unsigned>(running >> 32) & 0xFu;
                const unsigned length = (ownLength & mask) | (runningLength & ~mask);
                const unsigned runningStatus = static_cast<unsigned>(running >> 40) & 0xFFu;
                const unsigned message = (word & mask) | (((word << 8) | runningStatus) & ~mask);
                if (LittleEndian) {
                    std::memcpy(storage, &message, sizeof message);
                } else {
                    storage[0] = static_cast<unsigned char>(message);
                    storage[1] = static_cast<unsigned char>(message >> 8);
                    storage[2] = static_cast<unsigned char>(message >> 16);
                }
                out.length = static_cast<int>(length);
                if (DataListener* listener = m_listener.load())
                    listener->onMidiDeviceMessage(this, out);
                running = (WholeMessages.running[b0] & wide) | (running & ~wide);
                sum += static_cast<int>(length);
                p += length - 1 + own;
            }
            if (p != start) {
                m_runningStatus = static_cast<unsigned char>(running >> 40);
                m_assemblyState = 0;
                continue;
            }
        }
        const unsigned char byte = *p;
        if (byte >= 0xF8) {
            // Real time: straight through, wherever it stands.
            if (!((byte == 0xF8 && !m_passTimingClock.load(std::memory_order_relaxed)) ||
                  (byte == 0xFE && !m_passActiveSensing.load(std::memory_order_relaxed))))
                handOn(p, 1, chunk);
            ++sum;
            ++p;
            continue;
        }
        if (m_assemblyState == 3 && byte < 0x80) {
            // The end of the data run, eight bytes at a time while no status bit is set.
            const unsigned char* run = p;
            while (end - run >= 8) {
                unsigned long long word;
                std::memcpy(&word, run, sizeof word);
                if (word & 0x8080808080808080ULL)
                    break;
                run += 8;
            }
            while (run < end && *run < 0x80)
                ++run;
            int take = static_cast<int>(run - p);
            if (take > ChunkLimit - m_receive.length)
                take = ChunkLimit - m_receive.length;
            if (take > 1 && m_receive.reserve(m_receive.length + take + BufferGrowth + 1)) {
                std::memcpy(m_receive.data + m_receive.length, p, static_cast<size_t>(take));
                m_receive.length += take;
                p += take;
                if (m_receive.length >= ChunkLimit) {
                    handOnReceiveBuffer(chunk);
                    sum += ChunkLimit;
                }
                continue;
            }
        }
        sum += step(byte, chunk);
        ++p;
    }
    return sum;
}

int MidiInputBase::drainReceiveBuffer(const MIDIMessage& chunk)
{
    if (!m_listener.load() || m_receive.length == 0)
        return 0;
    return handOnReceiveBuffer(chunk);
}

namespace {

thread_local int t_realTimeThread = 0;

// Whether the calling thread must never wait: marked so, or scheduled as a real-time thread.
// Asked only when a sender would wait.
bool callerMustNotWait()
{
    if (t_realTimeThread)
        return true;
    int policy = 0;
    sched_param param{};
    return pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
           (policy == SCHED_FIFO || policy == SCHED_RR);
}

}  // namespace

void MidiInputBase::setRealTimeThread(int realTime)
{
    t_realTimeThread = realTime ? 1 : 0;
}

int MidiInputBase::queuePending(const MIDIMessage& chunk, int nested)
{
    if (chunk.length <= 0 || !chunk.data)
        return 0;
    int report = 0;
    // Feedback from inside the listener would wait for its own thread's parse.
    int mayWait = nested ? 0 : -1;  // -1: not asked yet
    std::chrono::steady_clock::time_point deadline{};
    for (int attempt = 0;; ++attempt) {
        // A parsing call waiting to take the queue goes first: against senders that retake the
        // lock at once it could wait tens of milliseconds while they fill the queue.
        while (__builtin_expect(m_drainWaiting.load(std::memory_order_relaxed), 0))
            VThread::yield();
        bool full = false;
        {
            VLockHolder hold(m_pendingLock);
            // A sender that may wait leaves the rest of the buffer to those that may not; a
            // chunk larger than that share still goes into an empty buffer.
            const int length = m_pending.length;
            const bool crowded = length > 0 && length + chunk.length > SenderWaitLimit;
            if (!(crowded && mayWait != 0) && m_pending.makeRoom(chunk.length, PendingLimit)) {
                std::memcpy(m_pending.data + m_pending.length, chunk.data, static_cast<size_t>(chunk.length));
                m_pending.length += chunk.length;
                m_pendingBytes.store(m_pending.length);
                if (m_pending.length > m_peakPending.load(std::memory_order_relaxed))
                    m_peakPending.store(m_pending.length, std::memory_order_relaxed);
                if (nested)
                    m_pendingFromFeedback = 1;
                return chunk.length;
            }
            full = !crowded || mayWait == 0;
            if (full) {
                // Full (or out of memory) for a call that may not wait, or waited too long: the
                // chunk is dropped whole, since a part of it would reach the listener as a broken
                // message. What fits later is queued.
                m_droppedChunks.fetch_add(1, std::memory_order_relaxed);
                report = !m_queueFullReported.exchange(1);
            }
        }
        if (full)
            break;
        // Slowed, not dropped: the parsing call empties the buffer in one swap, and a call that
        // finds bytes queued with the parser free takes it, so room comes unless the listener
        // hangs.
        if (mayWait < 0) {
            mayWait = callerMustNotWait() ? 0 : 1;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SenderWaitMillis);
            continue;
        }
        if (attempt < 64) {
            VThread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (std::chrono::steady_clock::now() >= deadline)
                mayWait = 0;
        }
    }
    // Once per overload, and outside the lock: the report's listeners may take locks of their own.
    if (report)
        ErrorMessages::errors("%s: MIDI input queue full (data lost)", GetName().c_str());
    return 0;
}

// One pass over the queue: takes every byte queued so far and parses it as one chunk with the
// draining call's timestamp and source. The pending block is swapped for the spare one under the
// lock, so that calls arriving meanwhile append to a block of their own, and the parsed block
// becomes the spare again: in a steady stream nothing is allocated. fromFeedback tells whether
// any of the bytes came from inside the listener.
int MidiInputBase::drainPendingPass(const MIDIMessage& chunk, int& fromFeedback)
{
    ByteBlock taken;
    m_drainWaiting.store(1, std::memory_order_relaxed);
    {
        VLockHolder hold(m_pendingLock);
        m_drainWaiting.store(0, std::memory_order_relaxed);
        fromFeedback = m_pendingFromFeedback;
        if (m_pending.length == 0)
            return 0;
        taken = m_pending;
        m_pending = m_spare;
        m_spare = ByteBlock();
        m_pendingFromFeedback = 0;
        m_pendingBytes.store(0);
    }
    const MIDIMessage queued(taken.data, taken.length, chunk.timestamp, chunk.source);
    const int result = parseAndDispatchImpl(queued);
    // The spare belongs to the parsing call: putting the block back needs no lock, which the
    // senders may hold most of the time.
    taken.length = 0;
    m_spare = taken;
    return result;
}

// Works off the queued bytes in arrival order until the queue is empty.
int MidiInputBase::drainPending(const MIDIMessage& chunk)
{
    int result = 0;
    int feedbackPasses = 0;
    while (!isPendingEmpty()) {
        int fromFeedback = 0;
        result += drainPendingPass(chunk, fromFeedback);
        // Only bytes that the listener sent back into this input from inside its call count as
        // an echo; other threads that keep the queue busy are not feedback and lose nothing.
        if (fromFeedback && ++feedbackPasses >= MaxDrainPasses) {
            ErrorMessages::errors("%s: recursive MIDI feedback (data lost)", GetName().c_str());
            VLockHolder hold(m_pendingLock);
            m_pending.length = 0;
            m_pendingFromFeedback = 0;
            m_pendingBytes.store(0);
            break;
        }
    }
    return result;
}

void MidiInputBase::endOverload()
{
    VLockHolder hold(m_pendingLock);
    if (m_pending.length == 0)
        m_queueFullReported.store(0);
}

int MidiInputBase::parseAndDispatch(const MIDIMessage& chunk)
{
    DataListener* listener = m_listener.load();
    if (!listener)
        return -1;

    // Hot path: one atomic step enters the call and takes the parser when it is free.
    int word = m_calls.load(std::memory_order_relaxed);
    while (!m_calls.compare_exchange_weak(word, (word + CallUnit) | ParserBusy)) {
    }
    const int previous = word >> 1;
    int parsing = !(word & ParserBusy);
    if (parsing)
        startParsing();

    int result = 0;
    if (previous >= FeedbackDepthLimit) {
        ErrorMessages::errors("%s: MIDI feedback (data lost)", GetName().c_str());
    } else if (chunk.length == 1 && chunk.data && chunk.data[0] >= 0xF8 &&
               previous <= RealTimeDepthLimit) {
        // Hot path: a lone real-time byte (clock above all) goes straight through, without the
        // parser, the queue or a copy, even while another call is parsing.
        const unsigned char byte = chunk.data[0];
        if ((byte == 0xF8 && !m_passTimingClock.load(std::memory_order_relaxed)) ||
            (byte == 0xFE && !m_passActiveSensing.load(std::memory_order_relaxed))) {
            result = 0;
        } else {
            listener->onMidiDeviceMessage(this, chunk);
            result = 1;
        }
    } else if (parsing) {
        // Chunks queued before this call took the parser go first: they may be earlier
        // messages of the same sender, queued while another call was parsing, and parsing this
        // chunk ahead of them would let a Note Off overtake its Note On. One pass takes
        // everything queued so far; what other threads queue meanwhile is no earlier than this
        // chunk and follows it.
        if (!isPendingEmpty()) {
            int fromFeedback = 0;
            result += drainPendingPass(chunk, fromFeedback);
        }
        result += parseAndDispatchImpl(chunk);
    } else {
        // A call is parsing: the listener's reaction came back into this input (feedback, same
        // thread) or another thread is inside. Queue for the parsing call.
        result = queuePending(chunk, m_parsingThread.load(std::memory_order_relaxed) ==
                                         VThread::getCurrentThreadID());
    }

    for (;;) {
        if (parsing) {
            if (!isPendingEmpty())
                result += drainPending(chunk);
            // An overload is over once the parsing call has found the queue empty: the next
            // one is reported again.
            if (__builtin_expect(m_queueFullReported.load(std::memory_order_relaxed), 0))
                endOverload();
            m_parsingThread.store(VThreadID(), std::memory_order_relaxed);
            m_calls.fetch_sub(CallUnit | ParserBusy);  // leaves and lets the parser go
        } else {
            m_calls.fetch_sub(CallUnit);
        }
        // Bytes queued after the parsing call's last look would otherwise wait for the next
        // call. Both steps are sequentially consistent: a caller that queued and then finds the
        // parser busy, and a parsing call that lets it go and then looks at the queue, cannot
        // both miss the bytes; whoever finds them with the parser free takes it back and parses
        // them. (Taking the parser only when no call at all was inside left the queue unparsed
        // for as long as other senders kept calling, until it overflowed.)
        if (isPendingEmpty())
            break;
        word = m_calls.load(std::memory_order_relaxed);
        do {
            if (word & ParserBusy)
                return result;
        } while (!m_calls.compare_exchange_weak(word, word + (CallUnit | ParserBusy)));
        startParsing();
        parsing = 1;
    }
    return result;
}

// ---- MidiInputReaderBase ----

MidiInputReaderBase::MidiInputReaderBase(MidiDeviceDescriptor* descriptor)
    : MidiInputBase(descriptor), m_thread(this, 0, GetName())
{
}

MidiInputReaderBase::~MidiInputReaderBase()
{
    Close();
}

int MidiInputReaderBase::OpenImpl(VStringList*)
{
    if (m_thread.isActive()) {
        m_thread.Terminate();
        m_thread.Kill();
    }
    const MidiDeviceDescriptor* descriptor = GetDescriptor();
    m_thread.setName((descriptor ? descriptor->GetTypeName() : VString()) + ": " + GetName());
    m_thread.SetPriority(2);
    m_thread.setStackSize(51200);
    setTimestampBase(getMilliTime());
    // Open before the body starts: it reads while the port is open.
    setHandle(this);
    const int started = m_thread.Start();
    if (!started)
        setHandle(nullptr);
    return started;
}

int MidiInputReaderBase::CloseImpl(void*)
{
    m_thread.Terminate();
    m_thread.Kill();
    return 1;
}

void MidiInputReaderBase::onThreadRun(VThread* thread)
{
    unsigned char buffer[ChunkLimit];
    while (isOpen() && !thread->isTerminated()) {
        const int count = readInput(buffer, ChunkLimit);
        if (count <= 0) {
            sleepMillis(1);
            continue;
        }
        const MIDIMessage chunk(buffer, count, getTimestamp(), nullptr);
        parseAndDispatch(chunk);
    }
}

} // namespace Tr

#include "system/vclasses.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <climits>
#include <cstdint>

namespace Vesk {

// ---------------------------------------------------------------------------------------------
// Clock and sleep

namespace {

constexpr unsigned long long NanosPerMilli = 1000000ULL;

// Tick count of the first getMilliTime call; 0 until then.
std::atomic<unsigned long long> g_clockStart{0};

timespec monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec millisToTimespec(unsigned int ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return ts;
}

}  // namespace

unsigned long long getHighResolutionTime() {
    const timespec now = monotonicNow();
    return static_cast<unsigned long long>(now.tv_sec) * 1000000000ULL +
           static_cast<unsigned long long>(now.tv_nsec);
}

// Hot path: time stamps of every MIDI message and timer tick.
unsigned int getMilliTime() {
    const unsigned long long now = getHighResolutionTime();
    unsigned long long start = g_clockStart.load(std::memory_order_acquire);
    if (start == 0) {
        // Two threads making the very first call at once agree on one start tick.
        if (g_clockStart.compare_exchange_strong(start, now, std::memory_order_acq_rel))
            return 0;
    }
    // A thread that read the clock just before the winner stored its start counts from 0.
    return now > start ? static_cast<unsigned int>((now - start) / NanosPerMilli) : 0;
}

void sleepMillis(unsigned int ms) {
    timespec remaining = millisToTimespec(ms);
    // A signal handled by this thread must not cut the sleep short.
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------------------------
// VLock

struct VMutexBlock {
    pthread_mutex_t mutex;
    std::atomic<int> count;
    // Written only by the owning thread; other threads only ever find a handle not their own.
    std::atomic<VThreadID> owner;
};

namespace {

// Zeroed block with a fresh default (non-recursive) mutex.
void initMutexBlock(VMutexBlock* block) {
    block->count.store(0);
    block->owner.store(VThreadID());
    pthread_mutex_init(&block->mutex, nullptr);
}

}  // namespace

VLock::VLock() : m_block(new VMutexBlock) { initMutexBlock(m_block); }

VLock::~VLock() {
    pthread_mutex_destroy(&m_block->mutex);
    delete m_block;
}

void VLock::Enter() {
    const VThreadID self = VThread::getCurrentThreadID();
    if (m_block->owner.load(std::memory_order_relaxed) != self) {
        pthread_mutex_lock(&m_block->mutex);
        m_block->owner.store(self, std::memory_order_relaxed);
    }
    m_block->count.fetch_add(1, std::memory_order_relaxed);
}

void VLock::Leave() {
    if (m_block->count.fetch_sub(1, std::memory_order_relaxed) == 1) {
        m_block->owner.store(VThreadID(), std::memory_order_relaxed);
        pthread_mutex_unlock(&m_block->mutex);
    }
}

void VLock::Reset() {
    pthread_mutex_destroy(&m_block->mutex);
    initMutexBlock(m_block);
}

// ---------------------------------------------------------------------------------------------
// VEvent and VLockedEvent

struct VEventBlock {
    pthread_cond_t cond;
    VMutexBlock lock;  // only its mutex is used
    // Counts notifications, so that a VEvent waiter wakes for a Notify and not spuriously.
    unsigned int generation;
};

namespace {

VEventBlock* createEventBlock() {
    VEventBlock* block = new VEventBlock;
    initMutexBlock(&block->lock);
    block->generation = 0;
    // Time-outs count on the monotonic clock, so a change of the wall clock cannot stretch them.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&block->cond, &attr);
    pthread_condattr_destroy(&attr);
    return block;
}

void destroyEventBlock(VEventBlock* block) {
    pthread_cond_destroy(&block->cond);
    pthread_mutex_destroy(&block->lock.mutex);
    delete block;
}

timespec deadlineAfter(int ms) {
    const timespec delta = millisToTimespec(static_cast<unsigned int>(ms));
    timespec deadline = monotonicNow();
    deadline.tv_sec += delta.tv_sec;
    deadline.tv_nsec += delta.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// One wait on the condition with the mutex held; deadline null waits without limit. Returns
// false when the deadline has passed.
bool waitOnce(VEventBlock* block, const timespec* deadline) {
    if (!deadline) {
        pthread_cond_wait(&block->cond, &block->lock.mutex);
        return true;
    }
    return pthread_cond_timedwait(&block->cond, &block->lock.mutex, deadline) != ETIMEDOUT;
}

}  // namespace

VEvent::VEvent() : m_block(createEventBlock()) {}

VEvent::~VEvent() { destroyEventBlock(m_block); }

void VEvent::Notify() {
    pthread_mutex_lock(&m_block->lock.mutex);
    ++m_block->generation;
    pthread_cond_broadcast(&m_block->cond);
    pthread_mutex_unlock(&m_block->lock.mutex);
}

void VEvent::Wait() { WaitMs(0); }

void VEvent::WaitMs(int ms) {
    timespec deadline;
    const timespec* limit = nullptr;
    if (ms > 0) {
        deadline = deadlineAfter(ms);
        limit = &deadline;
    }
    pthread_mutex_lock(&m_block->lock.mutex);
    const unsigned int seen = m_block->generation;
    while (m_block->generation == seen && waitOnce(m_block, limit)) {
    }
    pthread_mutex_unlock(&m_block->lock.mutex);
}

void VEvent::Reset() {
    destroyEventBlock(m_block);
    m_block = createEventBlock();
}

VLockedEvent::VLockedEvent() : m_block(createEventBlock()) {}

VLockedEvent::~VLockedEvent() { destroyEventBlock(m_block); }

void VLockedEvent::Enter() { pthread_mutex_lock(&m_block->lock.mutex); }

void VLockedEvent::Leave() { pthread_mutex_unlock(&m_block->lock.mutex); }

void VLockedEvent::Notify() { pthread_cond_broadcast(&m_block->cond); }

void VLockedEvent::Wait() { waitOnce(m_block, nullptr); }

void VLockedEvent::WaitMs(int ms) {
    if (ms <= 0) {
        Wait();
        return;
    }
    const timespec deadline = deadlineAfter(ms);
    waitOnce(m_block, &deadline);
}

// ---------------------------------------------------------------------------------------------
// VRWLock

namespace {

// Matches no thread: the writer thread while nobody writes.
const VThreadID NoWriter = static_cast<VThreadID>(static_cast<intptr_t>(-123));

}  // namespace

VRWLock::VRWLock() : m_readers(0), m_writerFlag(0), m_writerNesting(0), m_writerThread(NoWriter) {}

// Hot path: taken for every incoming event; one compare-and-swap while no writer is active.
void VRWLock::enterReader() {
    int seen = m_readers.load();
    for (;;) {
        if ((seen & ReaderMask) > 0) {
            // Readers are inside, so no writer is past its drain: join them, even beside a
            // waiting writer. Counting only while the count stays above 0 is what keeps a
            // reader out once a writer has seen the count reach 0.
            if (m_readers.compare_exchange_weak(seen, seen + 1))
                return;
            continue;
        }
        if (seen == 0) {
            // Neither readers nor a writer: count the first reader in the same step that
            // checks for a writer.
            if (m_readers.compare_exchange_weak(seen, 1))
                return;
            continue;
        }
        // A writer holds or drains the lock. Its own thread may read, uncounted.
        if (m_writerThread.load() == VThread::getCurrentThreadID())
            return;
        sched_yield();
        seen = m_readers.load();
    }
}

void VRWLock::leaveReader() {
    // The writer's reads were not counted (no counted reader can be inside beside it).
    if (m_writerThread.load() == VThread::getCurrentThreadID())
        return;
    m_readers.fetch_sub(1);
}

void VRWLock::enterWriter() {
    const VThreadID self = VThread::getCurrentThreadID();
    while (m_writerFlag.exchange(1) == 1) {
        if (m_writerThread.load() == self) {
            m_writerNesting.fetch_add(1);
            return;
        }
        sched_yield();
    }
    m_writerThread.store(self);
    m_readers.fetch_or(WriterBit);
    while ((m_readers.load() & ReaderMask) != 0)
        sched_yield();
    m_writerNesting.fetch_add(1);
}

void VRWLock::leaveWriter() {
    if (m_writerNesting.fetch_sub(1) != 1)
        return;
    // Forget the writer before releasing the flag: a writer that claims the flag next must
    // not have its own thread overwritten by ours, or its nested calls would wait for ever.
    m_writerThread.store(NoWriter);
    m_readers.fetch_and(ReaderMask);
    m_writerFlag.exchange(0);
}

void VRWLock::reset() {
    m_writerFlag.exchange(0);
    m_readers.exchange(0);
    m_writerNesting.exchange(0);
    m_writerThread.store(NoWriter);
}

// ---------------------------------------------------------------------------------------------
// Random numbers

namespace {

void seedOnce() {
    // Seeded by the first random call of the process, whichever thread makes it.
    static const bool seeded = (srand(static_cast<unsigned int>(time(nullptr))), true);
    (void)seeded;
}

}  // namespace

int vrandom() {
    seedOnce();
    return rand();
}

int vrandom_max() { return RAND_MAX; }

int vrandom(int min, int max) {
    // In 64 bits: max - min overflows 32 bits for wide ranges, and the full 32-bit range of
    // 2^32 values would wrap to a divisor of 0.
    const long long span = static_cast<long long>(max) - min;
    if (span <= 0)
        return min;
    const unsigned long long range = static_cast<unsigned long long>(span) + 1;
    const unsigned long long value = span > INT_MAX ? vrandom32() : static_cast<unsigned>(vrandom());
    return static_cast<int>(min + static_cast<long long>(value % range));
}

unsigned int vrandom32() {
    seedOnce();
    const unsigned int high = static_cast<unsigned int>(rand()) << 16;
    return high | (static_cast<unsigned int>(rand()) & 0xFFFFu);
}

unsigned short vrandom16() {
    seedOnce();
    return static_cast<unsigned short>(rand() & 0xFFFF);
}

unsigned char vrandom8() {
    seedOnce();
    return static_cast<unsigned char>(rand() & 0xFF);
}

}  // namespace Vesk

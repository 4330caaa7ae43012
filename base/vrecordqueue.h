// VQueueSyncVarSize: a first-in first-out queue of variable-size records kept in one ring inside
// the object. The engine, the MIDI layer and the log post their events for the front end into it
// from any thread; the front end reads them one at a time in place. A record that does not fit is
// dropped: the queue never blocks a writer, never grows and never allocates. A writer may hold
// its record to a part of the ring, so that a flood of one kind cannot crowd out the others.
#pragma once

#include <atomic>
#include <cstring>

#include "system/vclasses.h"

namespace Vesk {

// Writes the error line for a ring whose positions differ although nothing is left unread.
void reportQueueInconsistency(const void* readPos, const void* writePos);

// Record frame: each record starts 8-byte aligned in the ring with its payload size (signed
// 32-bit, native order), then the payload, then padding to a multiple of 8. The payload is
// therefore only 4-byte aligned. The value WrapMarker at a record position, or fewer than 4 bytes
// left before the end of the ring, means the next record is at the start.
// Invariants: the unread records lie from the read position to the write position in the order
// they were written, wrapping once; available counts them. A writer never overwrites an unread
// record; an empty queue (available 0) takes its next record at the start of the ring.
// Threading: any number of writers, serialised by the write lock (beginWrite to endWrite); one
// consumer at a time calls read and readDone, which hold the read lock. The only lock order is
// read lock, then write lock. The positions and available are atomics: a record's bytes are
// published by the release of the write position and available in endWrite, and the reader hands
// a record's bytes back by the release of the read position in readDone, so writers and reader
// never touch the same bytes without an order between them. A writer reads the read position
// without the read lock: a stale value only makes it drop a record that would just have fitted.
// It moves the read position only while available is 0, when the reader leaves it alone. The
// reader releases the last record under the write lock too: between its two steps the positions
// are equal while available is not yet 0, which a writer would take for a full ring; so a writer
// that sees that knows the ring is full and drops its record at once, never waiting for the
// reader (it would keep every other writer waiting behind the write lock meanwhile).
template <class T, int N>
class VQueueSyncVarSize {
    static_assert(N > 0 && N <= 0x7fffff00, "the ring size is a positive 32-bit byte count");

public:
    VQueueSyncVarSize() = default;
    VQueueSyncVarSize(const VQueueSyncVarSize&) = delete;
    VQueueSyncVarSize& operator=(const VQueueSyncVarSize&) = delete;
    virtual ~VQueueSyncVarSize() {}

    // Hot path (every event posted for the front end): no allocation; the write lock is the
    // writers' contract. Enters the write lock and reserves a record for payloadSize bytes; the
    // address of its payload, or null when it does not fit now (or never: larger than the ring,
    // or a negative size). The write lock stays held either way: always call endWrite.
    // fillLimit: the most bytes the unread records may take with this one (counting the unused
    // end of the ring a wrap leaves behind); a record that would go beyond it is dropped. A
    // class of records that may come in floods passes less than N, so that its floods leave the
    // rest of the ring to the others however slowly the reader reads.
    T* beginWrite(int payloadSize, int fillLimit = N)
    {
        m_writeLock.Enter();
        m_reservedEnd = -1;
        if (payloadSize < 0 || payloadSize > N - FrameHeader)
            return nullptr;
        const int size = ringSize(payloadSize);
        if (size > N)
            return nullptr;

        const int write = m_writePos.load(std::memory_order_relaxed);
        const int read = m_readPos.load(std::memory_order_acquire);
        const bool empty = m_available.load(std::memory_order_acquire) == 0;
        // The bytes the unread records take: up to the end of the ring once they wrap, and all
        // of it when full. A stale read position only makes it larger.
        const long long used = empty ? 0 : read < write ? write - read : N - read + write;
        int place;
        long long usedAfter;
        if (N - write < size) {
            if (empty) {
                place = restart();
                usedAfter = size;
            } else if (read >= write) {
                return nullptr;  // the free space lies between write and read: too small
            } else {
                // The marker stays even when the record is dropped: unpublished, the next
                // write at this position overwrites or repeats it.
                if (N - write >= FrameHeader)
                    storeInt(write, WrapMarker);
                if (size > read)
                    return nullptr;
                place = 0;
                usedAfter = used + (N - write) + size;
            }
        } else if (read < write || read >= write + size) {
            place = write;
            usedAfter = used + size;
        } else if (empty) {
            place = restart();
            usedAfter = size;
        } else {
            return nullptr;
        }
        // Moving the positions of an empty ring to the start above changed nothing a reader
        // could tell, so dropping the record here is still clean.
        if (usedAfter > fillLimit)
            return nullptr;
        storeInt(place, payloadSize);
        m_reservedEnd = place + size;
        return reinterpret_cast<T*>(m_ring + place + FrameHeader);
    }

    // Publishes the record beginWrite reserved, if any (the write position first, then
    // available, so the reader never sees a count without its bytes), and leaves the write lock.
    void endWrite()
    {
        if (m_reservedEnd >= 0) {
            m_writePos.store(m_reservedEnd, std::memory_order_release);
            m_available.fetch_add(1, std::memory_order_release);
            m_reservedEnd = -1;
        }
        m_writeLock.Leave();
    }

    // Hot path (front-end polling). The oldest payload, left in the queue and valid until
    // readDone, or null when nothing is unread.
    T* read()
    {
        if (m_available.load(std::memory_order_acquire) <= 0)
            return nullptr;
        m_readLock.Enter();
        const int start = oldestRecord();
        m_readLock.Leave();
        return reinterpret_cast<T*>(m_ring + start + FrameHeader);
    }

    // Releases the oldest record: 1, or 0 when nothing is unread. When that emptied the queue
    // but the positions still differ, the ring lost track of a record: that is logged, and the
    // queue carries on.
    int readDone()
    {
        if (m_available.load(std::memory_order_acquire) <= 0)
            return 0;
        m_readLock.Enter();
        const int start = oldestRecord();
        const int end = start + ringSize(loadInt(start));
        // Only the reader lowers available: seen above 1, it stays so until this release, which
        // leaves a record unread, so the positions are equal only when the ring is really full.
        // The last record is released under the write lock (see the class comment).
        const bool last = m_available.load(std::memory_order_acquire) == 1;
        if (last)
            m_writeLock.Enter();
        m_readPos.store(end, std::memory_order_release);
        if (m_available.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
            end != m_writePos.load(std::memory_order_acquire))
            reportQueueInconsistency(m_ring + end, m_ring + m_writePos.load(std::memory_order_relaxed));
        if (last)
            m_writeLock.Leave();
        m_readLock.Leave();
        return 1;
    }

private:
    static constexpr int FrameHeader = 4;
    static constexpr int WrapMarker = 0x6fffffff;

    // The payload plus its size field, rounded up to a multiple of 8.
    static int ringSize(int payloadSize) { return (payloadSize + FrameHeader + 7) & ~7; }

    void storeInt(int pos, int value) { std::memcpy(m_ring + pos, &value, sizeof value); }
    int loadInt(int pos) const
    {
        int value;
        std::memcpy(&value, m_ring + pos, sizeof value);
        return value;
    }

    // Only while the queue is empty: the next record goes to the start of the ring.
    int restart()
    {
        m_readPos.store(0, std::memory_order_release);
        m_writePos.store(0, std::memory_order_release);
        return 0;
    }

    // Where the oldest record begins: at the read position, or at the start of the ring after a
    // marker or when no marker fits before the end. Under the read lock, with a record unread.
    int oldestRecord() const
    {
        const int pos = m_readPos.load(std::memory_order_acquire);
        if (N - pos < FrameHeader || loadInt(pos) == WrapMarker)
            return 0;
        return pos;
    }

    VLock m_writeLock;
    VLock m_readLock;
    std::atomic<int> m_readPos{0};   // byte offset into the ring
    std::atomic<int> m_writePos{0};  // byte offset; may equal N
    std::atomic<int> m_available{0};
    int m_reservedEnd = -1;  // end of the record beginWrite reserved; under the write lock
    alignas(8) unsigned char m_ring[N];
};

}  // namespace Vesk

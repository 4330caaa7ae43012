// MidiByteRing: a lock-free single-producer single-consumer ring of bytes, between the JACK
// backend's real-time process callback and its other threads. JUCE's AbstractFifo keeps the
// two positions (atomics); the bytes live here. Records go in whole or not at all.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace qxplatform {

// Threading: one producer thread calls writeSpace and write, one consumer thread readSpace,
// peek, read and skip, at the same time, without locks and without allocating. Construction
// and destruction need both sides idle. A ring of n bytes holds at most n - 1.
class MidiByteRing {
public:
    // The bytes are not cleared: a ring's memory is touched only as far as it fills, so many
    // large rings of ports that carry little cost little.
    explicit MidiByteRing(std::size_t bytes)
        : m_fifo(static_cast<int>(bytes)), m_data(new unsigned char[bytes]) {}
    MidiByteRing(const MidiByteRing&) = delete;
    MidiByteRing& operator=(const MidiByteRing&) = delete;

    std::size_t writeSpace() const { return static_cast<std::size_t>(m_fifo.getFreeSpace()); }
    std::size_t readSpace() const { return static_cast<std::size_t>(m_fifo.getNumReady()); }

    // Appends a and then b as one record: the consumer sees both or neither. False, and
    // nothing written, when they do not fit.
    bool write(const void* a, std::size_t aBytes, const void* b = nullptr, std::size_t bBytes = 0) {
        const std::size_t total = aBytes + bBytes;
        if (total == 0 || total > writeSpace())
            return false;
        int start1, size1, start2, size2;
        m_fifo.prepareToWrite(static_cast<int>(total), start1, size1, start2, size2);
        std::size_t done = 0;
        auto put = [&](const void* from, std::size_t n) {
            const auto* bytes = static_cast<const unsigned char*>(from);
            while (n > 0) {
                const bool first = done < static_cast<std::size_t>(size1);
                const std::size_t at = first ? static_cast<std::size_t>(start1) + done
                                             : static_cast<std::size_t>(start2) + done - static_cast<std::size_t>(size1);
                const std::size_t room = first ? static_cast<std::size_t>(size1) - done
                                               : static_cast<std::size_t>(size1 + size2) - done;
                const std::size_t step = n < room ? n : room;
                std::memcpy(m_data.get() + at, bytes, step);
                bytes += step;
                n -= step;
                done += step;
            }
        };
        put(a, aBytes);
        if (bBytes > 0)
            put(b, bBytes);
        m_fifo.finishedWrite(static_cast<int>(total));
        return true;
    }

    // Copies the next n bytes without taking them; false when fewer are there.
    bool peek(void* to, std::size_t n) const {
        if (n > readSpace())
            return false;
        int start1, size1, start2, size2;
        m_fifo.prepareToRead(static_cast<int>(n), start1, size1, start2, size2);
        auto* out = static_cast<unsigned char*>(to);
        std::memcpy(out, m_data.get() + start1, static_cast<std::size_t>(size1));
        if (size2 > 0)
            std::memcpy(out + size1, m_data.get() + start2, static_cast<std::size_t>(size2));
        return true;
    }
    // Takes the next n bytes; false (and nothing taken) when fewer are there.
    bool read(void* to, std::size_t n) {
        if (!peek(to, n))
            return false;
        m_fifo.finishedRead(static_cast<int>(n));
        return true;
    }
    // Drops the next n bytes (at most what is there).
    void skip(std::size_t n) {
        const std::size_t ready = readSpace();
        m_fifo.finishedRead(static_cast<int>(n < ready ? n : ready));
    }

private:
    juce::AbstractFifo m_fifo;
    std::unique_ptr<unsigned char[]> m_data;
};

}  // namespace qxplatform

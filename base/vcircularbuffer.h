// VCircularBuffer: a fixed-size ring that collects incoming elements until a reader consumes
// them (the serial-port action keeps its received bytes in one). What does not fit is dropped.
#pragma once

#include <algorithm>

namespace Vesk {

// Invariants: 0 <= count <= size; the unread elements are the count elements from the read
// position on, wrapping at size; the write position is (read position + count) mod size. The
// ring array is allocated by the first write after the size was set.
// Threading: none; the owner locks around it.
template <class T>
class VCircularBuffer {
public:
    VCircularBuffer() = default;
    VCircularBuffer(const VCircularBuffer&) = delete;
    VCircularBuffer& operator=(const VCircularBuffer&) = delete;
    virtual ~VCircularBuffer() { delete[] m_data; }

    // With keepData (and a positive size and a ring already allocated) the unread elements move
    // to the start of a new ring, oldest first, as many as fit. Otherwise the ring is emptied,
    // and its array released when the size changes.
    void setSize(int size, int keepData)
    {
        size = std::max(size, 0);
        if (keepData && size > 0 && m_data) {
            T* data = new T[size];
            const int kept = std::min(m_count, size);
            const int first = std::min(kept, m_size - m_read);
            std::copy(m_data + m_read, m_data + m_read + first, data);
            std::copy(m_data, m_data + (kept - first), data + first);
            delete[] m_data;
            m_data = data;
            m_size = size;
            m_read = 0;
            m_count = kept;
            m_write = kept == size ? 0 : kept;
            return;
        }
        m_read = m_write = m_count = 0;
        if (size != m_size) {
            delete[] m_data;
            m_data = nullptr;
            m_size = size;
        }
    }

    // Hot path (per chunk of received bytes): no allocation after the first write.
    // Appends as many of the n elements as fit; the rest is dropped.
    void write(const T* src, int n)
    {
        if (m_size <= 0 || !src || n <= 0)
            return;
        if (!m_data)
            m_data = new T[m_size];
        const int k = std::min(n, m_size - m_count);
        const int first = std::min(k, m_size - m_write);
        std::copy(src, src + first, m_data + m_write);
        std::copy(src + first, src + k, m_data);
        m_write += k;
        if (m_write >= m_size)
            m_write -= m_size;
        m_count += k;
    }

    void clear() { m_read = m_write = m_count = 0; }

    int getCount() const { return m_count; }
    int getFreeSpace() const { return m_size - m_count; }
    int getSize() const { return m_size; }

    // The unread element offset places after the read position, wrapping at size; the caller
    // keeps 0 <= offset < getCount().
    const T& peek(int offset) const
    {
        int index = m_read + offset;
        if (index >= m_size)
            index -= m_size;
        return m_data[index];
    }

    // The unread elements that lie in one piece from the read position. A reader takes them
    // all in at most two runs: this one, then after skip() the next one from index 0.
    const T* getContiguousData(int& length) const
    {
        length = std::min(m_count, m_size - m_read);
        return m_data + m_read;
    }

    // Consumes up to n unread elements.
    void skip(int n)
    {
        if (n <= 0)
            return;
        n = std::min(n, m_count);
        m_read += n;
        if (m_read >= m_size)
            m_read -= m_size;
        m_count -= n;
    }

private:
    T* m_data = nullptr;
    int m_size = 0;
    int m_read = 0;
    int m_write = 0;
    int m_count = 0;
};

extern template class VCircularBuffer<unsigned char>;

} // namespace Vesk

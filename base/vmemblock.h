// VMemBlock: a growable block of plain elements in malloc'ed memory: byte buffers,
// double-NUL-terminated string lists, cipher output and the words of a bit set. Running out of
// memory is reported by results, never thrown.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace Vesk {

// Invariants: 0 <= count <= capacity; data is null until something is allocated. Elements are
// plain (copied as bytes); elements past count are uninitialised.
// Threading: none; one thread at a time.
template <class T>
class VMemBlock {
    static_assert(std::is_trivially_copyable<T>::value, "a memory block holds plain elements");

public:
    VMemBlock() = default;
    VMemBlock(const VMemBlock&) = delete;
    VMemBlock& operator=(const VMemBlock&) = delete;
    ~VMemBlock() { std::free(m_data); }

    // Appends n elements; the block grows by at least the grow step. 1 on success and, without
    // change, for a null src or n <= 0; 0 when memory ran out (content intact).
    int append(const T* src, int n)
    {
        if (!src || n <= 0)
            return 1;
        if (m_count + n > m_capacity) {
            const int capacity = m_count + std::max(m_growStep, n);
            T* data = allocate(capacity);
            if (!data)
                return 0;
            // Copy src before the old block is freed: it may lie inside this block.
            std::memcpy(data + m_count, src, sizeof(T) * n);
            replace(data, capacity);
        } else {
            std::memcpy(m_data + m_count, src, sizeof(T) * n);
        }
        m_count += n;
        return 1;
    }

    // Makes the capacity exactly `capacity` when that is larger; 0 when memory ran out.
    int reserve(int capacity)
    {
        if (capacity <= m_capacity)
            return 1;
        T* data = allocate(capacity);
        if (!data)
            return 0;
        replace(data, capacity);
        return 1;
    }

    // Sets the count, first growing to exactly n elements when needed (new elements are
    // uninitialised). A negative count is taken as 0. 0 when memory ran out (nothing changed).
    int setCount(int n)
    {
        if (n <= 0) {
            m_count = 0;
            return 1;
        }
        if (!reserve(n))
            return 0;
        m_count = n;
        return 1;
    }

    T* getData() { return m_data; }
    const T* getData() const { return m_data; }
    int getCount() const { return m_count; }
    int getCapacity() const { return m_capacity; }

private:
    // A block of `capacity` elements holding a copy of the current ones; null when memory ran out.
    T* allocate(int capacity) const
    {
        T* data = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(capacity)));
        if (data && m_count > 0)
            std::memcpy(data, m_data, sizeof(T) * m_count);
        return data;
    }

    void replace(T* data, int capacity)
    {
        std::free(m_data);
        m_data = data;
        m_capacity = capacity;
    }

    T* m_data = nullptr;
    int m_count = 0;
    int m_capacity = 0;
    const int m_growStep = 64;
};

extern template class VMemBlock<char>;
extern template class VMemBlock<unsigned char>;
extern template class VMemBlock<unsigned int>;

} // namespace Vesk

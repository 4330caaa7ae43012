// VList: the growable array every subsystem keeps its lists in (listeners, ports, devices,
// strings, map walk stacks). Mutators are virtual so that a derived list (VOwnedList) can change
// what happens to items that leave it while code holding a plain VList keeps working.
#pragma once

#include "base/vcstring.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace Vesk {

class VString;

// Three-way comparison of two list slots in the form the sort entry point expects: -1 when the
// first item orders before the second, 1 when after, 0 otherwise.
template <class T>
struct VListCompare {
    static int compare(const void* a, const void* b)
    {
        const T& x = *static_cast<const T*>(a);
        const T& y = *static_cast<const T*>(b);
        if (x < y)
            return -1;
        if (x > y)
            return 1;
        return 0;
    }
};

// Byte-wise text order.
template <>
struct VListCompare<VString> {
    static int compare(const void* a, const void* b);
};

// Invariants: 0 <= count <= capacity; the array holds exactly capacity slots (null when none).
// Class items enter slots by assignment; slots from count upwards keep stale copies until they
// are overwritten or the array is released. A list of pointers owns nothing, except through
// removeAndDelete and clearAndDelete.
// Threading: none. Owners that share a list between threads hold their own lock around it.
template <class T>
class VList {
public:
    VList() = default;

    // Allocates exactly `capacity` slots, even for 0; a negative capacity throws as a failed
    // allocation does. Thrown here rather than left to new[]: clang passes an impossible size to
    // the allocator instead, which AddressSanitizer reports as a fault rather than throwing.
    explicit VList(int capacity)
        : m_items(capacity >= 0 ? new T[capacity] : throw std::bad_array_new_length()),
          m_capacity(capacity)
    {
    }

    // The copy is sized to the source's items, not to its capacity.
    VList(const VList& other) : m_count(other.m_count), m_capacity(other.m_count)
    {
        if (m_count == 0)
            return;
        m_items = new T[m_count];
        std::copy(other.m_items, other.m_items + m_count, m_items);
    }

    // Nothing assigns whole lists; a member-wise copy would share the array.
    VList& operator=(const VList&) = delete;

    virtual ~VList()
    {
        m_count = 0;
        delete[] m_items;
    }

    // Unchecked: the caller keeps 0 <= index < count.
    virtual void setItem(int index, const T& item) { m_items[index] = item; }

    // Keeps the array and capacity; returns 1 when the list had items.
    virtual int clear()
    {
        if (m_count <= 0)
            return 0;
        m_count = 0;
        return 1;
    }

    // Empties the list and reallocates to exactly `capacity` slots; returns 1 when it had items.
    virtual int clear(int capacity)
    {
        const int hadItems = m_count > 0;
        m_count = 0;
        setCapacity(capacity, 0);
        return hadItems;
    }

    virtual void add(const T& item)
    {
        if (m_count == m_capacity) {
            // `item` may be a slot of this very list, which growing releases.
            const T value(item);
            grow();
            m_items[m_count++] = value;
            return;
        }
        m_items[m_count++] = item;
    }

    // Removes up to `count` items from `index` on and closes the gap. 0 when index is out of
    // range or count is negative, 1 otherwise (also for a count of 0).
    virtual int remove(int index, int count)
    {
        const int n = runLength(index, count);
        if (n < 0)
            return 0;
        closeGap(index, n);
        return 1;
    }

    // Removes the first item equal to `item`; 0 when there is none.
    virtual int remove(const T& item) { return remove(indexOf(item), 1); }

    // Reallocates to exactly `capacity` slots (none for 0 or less); with keepItems the first
    // items that fit are kept, otherwise the list is empty afterwards.
    virtual void setCapacity(int capacity, int keepItems)
    {
        if (capacity < 0)
            capacity = 0;
        if (capacity == m_capacity)
            return;
        T* items = capacity > 0 ? new T[capacity] : nullptr;
        const int count = std::min(m_count, capacity);
        if (keepItems && count > 0)
            relocate(m_items, count, items);
        // Without keeping, the list ends empty even when a caller did not empty it first: a
        // count over the fresh slots would expose uninitialised items.
        m_count = keepItems ? count : 0;
        delete[] m_items;
        m_items = items;
        m_capacity = capacity;
    }

    // Like remove(index, count), and deletes every removed non-null item. A single item leaves
    // the list before it is deleted; of a longer run, each slot is nulled before its item is.
    int removeAndDelete(int index, int count)
    {
        static_assert(std::is_pointer<T>::value, "only lists of pointers delete their items");
        const int n = runLength(index, count);
        if (n < 0)
            return 0;
        if (n == 1) {
            T item = m_items[index];
            closeGap(index, 1);
            delete item;
            return 1;
        }
        for (int i = index; i < index + n; ++i) {
            T item = m_items[i];
            m_items[i] = nullptr;
            delete item;
        }
        closeGap(index, n);
        return 1;
    }

    // Deletes every non-null item and empties the list, keeping the array. The items are
    // deleted while the list is detached from its array and empty, so a destructor that looks
    // the list up sees nothing, and one that adds to it does not disturb the loop; what it adds
    // stays in the list.
    int clearAndDelete()
    {
        static_assert(std::is_pointer<T>::value, "only lists of pointers delete their items");
        if (m_count <= 0)
            return 0;
        T* items = m_items;
        const int count = m_count;
        const int capacity = m_capacity;
        m_items = nullptr;
        m_count = m_capacity = 0;
        for (int i = 0; i < count; ++i) {
            T item = items[i];
            items[i] = nullptr;
            delete item;
        }
        if (m_items) {
            delete[] items;
        } else {
            m_items = items;
            m_capacity = capacity;
        }
        return 1;
    }

    int getCount() const { return m_count; }
    int getCapacity() const { return m_capacity; }

    // Hot path: listener lists are walked per MIDI message. Unchecked: the caller keeps
    // 0 <= index < count.
    const T& operator[](int index) const { return m_items[index]; }
    T& operator[](int index) { return m_items[index]; }

    // Index of the first item equal to `item`, or -1.
    int indexOf(const T& item) const
    {
        for (int i = 0; i < m_count; ++i) {
            if (m_items[i] == item)
                return i;
        }
        return -1;
    }

    // Inserts before `index`: a negative index inserts at the front, one at or past the end
    // appends.
    void insert(int index, const T& item)
    {
        if (index >= m_count) {
            add(item);
            return;
        }
        // `item` may be a slot of this list: growing releases it and shifting overwrites it.
        const T value(item);
        if (m_count == m_capacity)
            grow();
        if (index < 0)
            index = 0;
        if constexpr (std::is_trivially_copyable<T>::value) {
            std::memmove(static_cast<void*>(m_items + index + 1), m_items + index,
                         sizeof(T) * (m_count - index));
        } else {
            std::copy_backward(m_items + index, m_items + m_count, m_items + m_count + 1);
        }
        m_items[index] = value;
        ++m_count;
    }

    // Not stable. The sort moves items as raw bytes, so class items must not mind being
    // relocated that way (VString, VVar and pointers do not).
    void sort(int (*compare)(const void*, const void*) = &VListCompare<T>::compare)
    {
        vsort(static_cast<void*>(m_items), m_count, static_cast<int>(sizeof(T)), compare);
    }

protected:
    T* m_items = nullptr;
    int m_count = 0;
    int m_capacity = 0;

private:
    // An empty list grows to 16 slots, a full one doubles and keeps its items.
    void grow()
    {
        if (m_count == 0)
            setCapacity(16, 0);
        else
            setCapacity(m_count * 2, 1);
    }

    // The number of items a run of `count` from `index` covers, clipped to the end of the list;
    // -1 when the run is refused.
    int runLength(int index, int count) const
    {
        if (index < 0 || index >= m_count || count < 0)
            return -1;
        return std::min(count, m_count - index);
    }

    // Moves the items behind the run [index, index + n) down over it.
    void closeGap(int index, int n)
    {
        if (n == 0)
            return;
        if constexpr (std::is_trivially_copyable<T>::value) {
            std::memmove(static_cast<void*>(m_items + index), m_items + index + n,
                         sizeof(T) * (m_count - index - n));
        } else {
            std::copy(m_items + index + n, m_items + m_count, m_items + index);
        }
        m_count -= n;
    }

    static void relocate(T* from, int count, T* to)
    {
        if constexpr (std::is_trivially_copyable<T>::value)
            std::memcpy(static_cast<void*>(to), from, sizeof(T) * count);
        else
            std::move(from, from + count, to);
    }
};

} // namespace Vesk

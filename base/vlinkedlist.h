// Intrusive singly linked lists: the items carry their own `next` link, so linking an item in or
// out never allocates. The runtime dispatcher keeps its delayed events in a sorted list, its
// immediate events in a queue and its spare events in stacks; the key queue sorts its delayed keys.
#pragma once

#include <type_traits>

namespace Vesk {

// T is a pointer to an item with a public member `next` of type T (null when the item is last or
// in no list); the sorted list's default order also reads an unsigned 32-bit `dueTime`.
// An item is in at most one list at a time. The lists never own their items: the destructors
// leave linked items untouched.
// Invariants (all three): following `next` from the first item visits exactly count items and
// ends with null. Walking is from getFirst along `next`; a walker may mark items but never
// unlinks in the middle.
// Threading: none; each list belongs to one owner that holds its own lock around every call.

// What the three lists share: the first item, the count and taking the first item off.
template <class T>
class VLinkedListBase {
    static_assert(std::is_pointer<T>::value, "the list links items through pointers");

public:
    VLinkedListBase() = default;
    VLinkedListBase(const VLinkedListBase&) = delete;
    VLinkedListBase& operator=(const VLinkedListBase&) = delete;
    virtual ~VLinkedListBase() {}

    // The first item, unlinked (its `next` null), or null when the list is empty.
    T removeFirst()
    {
        T item = m_first;
        if (!item)
            return nullptr;
        m_first = item->next;
        item->next = nullptr;
        --m_count;
        return item;
    }

    T getFirst() const { return m_first; }
    int getCount() const { return m_count; }

protected:
    T m_first = nullptr;
    int m_count = 0;
};

// Ordered by a comparison (by default the due time); items that compare equal keep the order
// in which they were added. Invariant: comparing an item with its successor is never positive.
template <class T>
class VLinkedListSorted : public VLinkedListBase<T> {
protected:
    using VLinkedListBase<T>::m_first;
    using VLinkedListBase<T>::m_count;

public:
    // Negative when a belongs before b.
    using CompareFunc = int (*)(T a, T b);

    // Walks the list: links the item in after every item that does not compare above it.
    void add(T item)
    {
        if (!m_first || m_compare(m_first, item) > 0) {
            item->next = m_first;
            m_first = item;
        } else {
            T prev = m_first;
            while (prev->next && m_compare(prev->next, item) <= 0)
                prev = prev->next;
            item->next = prev->next;
            prev->next = item;
        }
        ++m_count;
    }

    // Plain unsigned order without allowance for the clock's wrap: callers compute due times
    // from the current time and measure the wait for the first item as a signed difference.
    static int defaultCompare(T a, T b)
    {
        if (a->dueTime < b->dueTime)
            return -1;
        return a->dueTime > b->dueTime ? 1 : 0;
    }

protected:
    CompareFunc m_compare = &defaultCompare;
};

// First in, first out. Invariant: first and last are both null or both set; last's `next` is
// null.
template <class T>
class VLinkedListQueue : public VLinkedListBase<T> {
protected:
    using VLinkedListBase<T>::m_first;
    using VLinkedListBase<T>::m_count;

public:
    // Appends at the end.
    void add(T item)
    {
        item->next = nullptr;
        if (m_last)
            m_last->next = item;
        else
            m_first = item;
        m_last = item;
        ++m_count;
    }

    // The first item, unlinked (its `next` null), or null when the queue is empty.
    T removeFirst()
    {
        T item = VLinkedListBase<T>::removeFirst();
        if (!m_first)
            m_last = nullptr;
        return item;
    }

protected:
    T m_last = nullptr;
};

// Last in, first out: the first item is the top.
template <class T>
class VLinkedListStack : public VLinkedListBase<T> {
protected:
    using VLinkedListBase<T>::m_first;
    using VLinkedListBase<T>::m_count;

public:
    // Pushes the item on top.
    void add(T item)
    {
        item->next = m_first;
        m_first = item;
        ++m_count;
    }
};

}  // namespace Vesk

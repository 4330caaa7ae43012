// VOwnedList: a list of pointers that owns its items. Whatever leaves it through removal,
// replacement, clearing, shrinking or the list's own destruction is deleted, also when the
// list is handled as a plain VList.
#pragma once

#include "base/vlist.h"

namespace Vesk {

// Invariants: each item is owned exactly once, so a pointer is never in the list twice; null
// slots are allowed and skipped. An item's destructor runs while the list is consistent (empty
// and detached, already shortened, or with the item's slot nulled), so it may use the list.
// Threading: none; owners lock around their lists.
template <class T>
class VOwnedList : public VList<T> {
    static_assert(std::is_pointer<T>::value, "an owning list holds pointers");

public:
    VOwnedList() = default;
    explicit VOwnedList(int capacity) : VList<T>(capacity) {}

    // Copies would own the same items twice.
    VOwnedList(const VOwnedList&) = delete;
    VOwnedList& operator=(const VOwnedList&) = delete;

    ~VOwnedList() override { this->clearAndDelete(); }

    // Deletes the slot's previous item first. Unchecked: the caller keeps 0 <= index < count.
    void setItem(int index, const T& item) override
    {
        T old = this->m_items[index];
        this->m_items[index] = nullptr;
        delete old;
        this->m_items[index] = item;
    }

    int clear() override { return this->clearAndDelete(); }

    int clear(int capacity) override
    {
        const int hadItems = clear();
        setCapacity(capacity, 1);
        return hadItems;
    }

    int remove(int index, int count) override { return this->removeAndDelete(index, count); }

    // 0 when the pointer is not in the list.
    int remove(const T& item) override { return this->removeAndDelete(this->indexOf(item), 1); }

    // With keepItems, the items that no longer fit are deleted from the highest index down;
    // without, every item is deleted first.
    void setCapacity(int capacity, int keepItems) override
    {
        if (capacity < 0)
            capacity = 0;
        if (!keepItems)
            clear();
        // Items an item's destructor added during clear() are kept, as clear() itself keeps
        // them: reallocating without copying would leak them.
        while (this->m_count > capacity)
            this->removeAndDelete(this->m_count - 1, 1);
        VList<T>::setCapacity(capacity, 1);
    }
};

} // namespace Vesk

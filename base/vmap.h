// VMap: the library's associative container, a plain binary search tree kept in ascending key
// order. Nothing balances it on insertion; bulk loaders call compact() once afterwards. Every
// walk is iterative with an explicit stack, so a degenerate chain never deepens the call stack.
#pragma once

#include <type_traits>

#include "base/vlist.h"
#include "system/vclasses.h"

namespace Vesk {

// Map from unique keys to values, ordered by K's operator< and operator>.
// Threading: none; one thread at a time, owners that share a map lock around it.
// Invariants: left subtree keys < key < right subtree keys; count == number of elements;
// an empty map has a null root and count 0. The map owns its elements (not pointed-to values,
// except through clearAndDeleteValues).
template <class K, class V>
class VMap {
public:
    struct Element {
        explicit Element(const K& k) : key(k) {}
        Element* left = nullptr;
        Element* right = nullptr;
        const K key;
        V value{};
    };

private:
    // Stack of element pointers over a VList, used by every walk.
    class WalkStack {
    public:
        explicit WalkStack(int capacity) : list(capacity) {}
        WalkStack() = default;
        bool isEmpty() const { return list.getCount() == 0; }
        void push(Element* e) { list.add(e); }
        Element* top() const { return list[list.getCount() - 1]; }
        Element* pop() {
            Element* e = top();
            list.remove(list.getCount() - 1, 1);
            return e;
        }

    private:
        VList<Element*> list;
    };

    enum { WalkStackCapacity = 100 };

public:
    // In-order walk. An element removed during the walk must be neither the current one nor
    // one of its ancestors.
    template <bool IsConst>
    class IteratorT {
    public:
        using MapType = std::conditional_t<IsConst, const VMap, VMap>;
        using ElementType = std::conditional_t<IsConst, const Element, Element>;

        explicit IteratorT(MapType& map) : map(&map), current(map.root) {
            if (current)
                descendLeft();
        }

        // The element at the iterator, null at the end.
        ElementType* getElement() const { return current; }

        void next() {
            if (map->count == 0 || !current) {
                current = nullptr;
                return;
            }
            if (current->right) {
                path.push(current);
                current = current->right;
                descendLeft();
                return;
            }
            Element* from = current;
            while (!path.isEmpty()) {
                Element* up = path.pop();
                if (up->left == from) {
                    current = up;
                    return;
                }
                from = up;
            }
            current = nullptr;
        }

    private:
        friend class VMap;

        void descendLeft() {
            while (current->left) {
                path.push(current);
                current = current->left;
            }
        }
        Element* parent() const { return path.isEmpty() ? nullptr : path.top(); }

        MapType* map;
        Element* current;
        WalkStack path;  // ancestors of current, root first; no storage until the first descent
    };
    using Iterator = IteratorT<false>;
    using ConstIterator = IteratorT<true>;

    VMap() = default;
    VMap(const VMap& other) { *this = other; }
    ~VMap() { clear(); }

    int getCount() const { return count; }
    Element* getRoot() const { return root; }

    Element* getElement(const K& key) const {
        Element* e = root;
        while (e) {
            if (key < e->key)
                e = e->left;
            else if (key > e->key)
                e = e->right;
            else
                return e;
        }
        return nullptr;
    }

    // The element of key; a missing key is inserted as a new leaf with a default value and
    // added set to 1 (else 0).
    Element* getElementOrAdd(const K& key, int& added) {
        added = 0;
        Element** slot;
        bool newMaximum = true;
        // Keys arriving in ascending order (files written sorted, copies) go straight to the
        // right of the largest element, which is exactly where the full walk would put them.
        if (maximum && key > maximum->key) {
            slot = &maximum->right;
        } else {
            slot = &root;
            while (Element* e = *slot) {
                if (key < e->key) {
                    slot = &e->left;
                    newMaximum = false;
                } else if (key > e->key) {
                    slot = &e->right;
                } else {
                    return e;
                }
            }
        }
        Element* e = new Element(key);
        *slot = e;
        ++count;
        if (newMaximum)
            maximum = e;
        added = 1;
        return e;
    }

    // 1 when key was found and removed.
    int remove(const K& key) {
        Element* parent = nullptr;
        Element* e = root;
        while (e) {
            if (key < e->key) {
                parent = e;
                e = e->left;
            } else if (key > e->key) {
                parent = e;
                e = e->right;
            } else {
                removeImpl(e, parent);
                return 1;
            }
        }
        return 0;
    }

    // Unlinks and destroys e; parent must be e's actual parent (null for the root).
    void removeImpl(Element* e, Element* parent) {
        if (!e || count == 0)
            return;
        if (--count == 0) {
            clear();
            return;
        }
        if (e == maximum)
            maximum = nullptr;  // unknown until an insertion walks the right spine again
        Element* replacement;
        if (!e->left) {
            replacement = e->right;
        } else if (!e->right) {
            replacement = e->left;
        } else {
            replacement = spliceNeighbour(e);
        }
        hang(parent, e, replacement);
        delete e;
    }

    void clear() { destroyAll<false>(); }

    // For pointer values: clear(), deleting every value's object as well.
    void clearAndDeleteValues() {
        static_assert(std::is_pointer_v<V>, "clearAndDeleteValues needs pointer values");
        destroyAll<true>();
    }

    // Number of elements in the subtree of e, e included; 0 for null.
    static int getNodeCount(const Element* e) {
        if (!e)
            return 0;
        WalkStack stack(WalkStackCapacity);
        return countNodes(e, stack);
    }

    // Rebalances so that at every element, when visited, the two subtree sizes differ by at
    // most 1. Quadratic in the worst case: run it once after a bulk load.
    void compact() {
        if (!root)
            return;
        WalkStack stack(WalkStackCapacity);  // top is always the parent of x
        WalkStack counting(WalkStackCapacity);  // one for all the counts of this pass
        Element* x = root;
        for (;;) {
            Element* parent = stack.isEmpty() ? nullptr : stack.top();
            int d = countNodes(x->left, counting) - countNodes(x->right, counting);
            // Each step moves exactly one element across, so the counts are not redone.
            for (int k = d / 2; k > 0; --k)
                x = promoteFromLeft(x, parent);
            for (int k = d / 2; k < 0; ++k)
                x = promoteFromRight(x, parent);

            if (x->left || x->right) {
                stack.push(x);
                x = x->left ? x->left : x->right;
                continue;
            }
            Element* finished = x;
            for (;;) {
                if (stack.isEmpty())
                    return;
                Element* top = stack.top();
                if (top->left == finished && top->right) {
                    x = top->right;
                    break;
                }
                finished = stack.pop();
            }
        }
    }

    // The first element in key order whose value equals value, with its parent (null for the
    // root) stored in parent; null when none, parent then untouched.
    Element* getElementOfValue(const V& value, Element*& parent) const {
        for (ConstIterator it(*this); it.getElement(); it.next()) {
            if (it.getElement()->value == value) {
                parent = it.parent();
                return it.current;
            }
        }
        return nullptr;
    }
    Element* getElementOfValue(const V& value) const {
        Element* parent = nullptr;
        return getElementOfValue(value, parent);
    }

    bool operator==(const VMap& other) const {
        if (count != other.count)
            return false;
        ConstIterator a(*this), b(other);
        for (; a.getElement() && b.getElement(); a.next(), b.next()) {
            if (!(a.getElement()->key == b.getElement()->key) ||
                !(a.getElement()->value == b.getElement()->value))
                return false;
        }
        return !a.getElement() && !b.getElement();
    }
    bool operator!=(const VMap& other) const { return !(*this == other); }

    // The copy is a right-leaning chain (keys arrive sorted); it is not compacted.
    VMap& operator=(const VMap& other) {
        if (this == &other)
            return *this;  // clearing first would destroy the source
        clear();
        int added;
        for (ConstIterator it(other); it.getElement(); it.next())
            getElementOrAdd(it.getElement()->key, added)->value = it.getElement()->value;
        return *this;
    }

private:
    // Pre-order count of e's subtree on an empty stack, which it leaves empty.
    static int countNodes(const Element* e, WalkStack& stack) {
        if (!e)
            return 0;
        stack.push(const_cast<Element*>(e));
        int n = 0;
        while (!stack.isEmpty()) {
            Element* x = stack.pop();
            ++n;
            if (x->right)
                stack.push(x->right);
            if (x->left)
                stack.push(x->left);
        }
        return n;
    }

    // Replaces child under parent (the root when parent is null) by replacement.
    void hang(Element* parent, Element* child, Element* replacement) {
        if (!parent)
            root = replacement;
        else if (parent->left == child)
            parent->left = replacement;
        else
            parent->right = replacement;
    }

    // For an element with two children: unlinks its in-order predecessor or successor from
    // below it (whichever side has the longer spine; a tie is decided at random) and returns
    // it carrying both of e's subtrees.
    static Element* spliceNeighbour(Element* e) {
        Element* l = e->left;
        Element* r = e->right;
        int predLinks = 0, leftLinks = 0, succLinks = 0, rightLinks = 0;
        Element* pred = l;
        Element* predParent = nullptr;
        for (; pred->right; pred = pred->right, ++predLinks)
            predParent = pred;
        for (Element* x = l; x->left; x = x->left)
            ++leftLinks;
        Element* succ = r;
        Element* succParent = nullptr;
        for (; succ->left; succ = succ->left, ++succLinks)
            succParent = succ;
        for (Element* x = r; x->right; x = x->right)
            ++rightLinks;

        int leftMeasure = predLinks > leftLinks ? predLinks : leftLinks;
        int rightMeasure = succLinks > rightLinks ? succLinks : rightLinks;
        if (leftMeasure == rightMeasure)
            leftMeasure += vrandom(0, 1);
        if (leftMeasure > rightMeasure) {
            if (pred != l) {
                predParent->right = pred->left;
                pred->left = l;
            }
            pred->right = r;
            return pred;
        }
        if (succ != r) {
            succParent->left = succ->right;
            succ->right = r;
        }
        succ->left = l;
        return succ;
    }

    // One step of compact: the largest element of x's left subtree takes x's place, x becomes
    // its right child. Returns the new subtree root.
    Element* promoteFromLeft(Element* x, Element* parent) {
        Element* l = x->left;
        if (!l)
            return x;
        Element* p = l;
        Element* pParent = nullptr;
        for (; p->right; p = p->right)
            pParent = p;
        if (p != l) {
            pParent->right = p->left;
            p->left = l;
        }
        p->right = x;
        x->left = nullptr;
        hang(parent, x, p);
        return p;
    }

    // Mirror of promoteFromLeft.
    Element* promoteFromRight(Element* x, Element* parent) {
        Element* r = x->right;
        if (!r)
            return x;
        Element* s = r;
        Element* sParent = nullptr;
        for (; s->left; s = s->left)
            sParent = s;
        if (s != r) {
            sParent->left = s->right;
            s->right = r;
        }
        s->left = x;
        x->right = nullptr;
        hang(parent, x, s);
        return s;
    }

    template <bool DeleteValues>
    static void destroy(Element* e) {
        if constexpr (DeleteValues)
            delete e->value;
        delete e;
    }

    // Post-order destruction. The tree is detached first, so the map is already empty while
    // elements (and, with DeleteValues, the values' objects) are destroyed.
    template <bool DeleteValues>
    void destroyAll() {
        Element* e = root;
        root = nullptr;
        maximum = nullptr;
        count = 0;
        if (!e)
            return;
        WalkStack stack(WalkStackCapacity);
        for (;;) {
            if (e->left || e->right) {
                stack.push(e);
                e = e->left ? e->left : e->right;
                continue;
            }
            for (;;) {
                if (stack.isEmpty()) {
                    destroy<DeleteValues>(e);
                    return;
                }
                Element* top = stack.top();
                bool goRight = top->left == e && top->right;
                destroy<DeleteValues>(e);
                if (goRight) {
                    top->left = nullptr;  // done with; leaves no dangling pointer behind
                    e = top->right;
                    break;
                }
                e = stack.pop();
            }
        }
    }

    Element* root = nullptr;
    int count = 0;
    // The element with the largest key, or null when not known. The largest element never has
    // a right child, and no rotation or removal of another element changes which one it is.
    Element* maximum = nullptr;
};

}  // namespace Vesk

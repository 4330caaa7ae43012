#include "base/vmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "base/vstring.h"

using Vesk::VMap;
using Vesk::VString;

namespace {

using IntMap = VMap<unsigned int, int>;

// Keys in iteration order.
template <class K, class V>
std::vector<K> keysOf(const VMap<K, V>& map) {
    std::vector<K> keys;
    for (typename VMap<K, V>::ConstIterator it(map); it.getElement(); it.next())
        keys.push_back(it.getElement()->key);
    return keys;
}

// Checks the search-tree order over the whole tree and that the count matches; returns the
// number of elements found. Walks with its own stack: the trees in these tests may be chains.
int checkSearchTree(const IntMap& map) {
    struct Bound {
        const IntMap::Element* e;
        long long low, high;  // exclusive bounds
    };
    std::vector<Bound> stack;
    int n = 0;
    if (map.getRoot())
        stack.push_back({map.getRoot(), -1, 1LL << 40});
    while (!stack.empty()) {
        Bound b = stack.back();
        stack.pop_back();
        ++n;
        EXPECT_GT(static_cast<long long>(b.e->key), b.low);
        EXPECT_LT(static_cast<long long>(b.e->key), b.high);
        if (b.e->left)
            stack.push_back({b.e->left, b.low, b.e->key});
        if (b.e->right)
            stack.push_back({b.e->right, b.e->key, b.high});
    }
    EXPECT_EQ(n, map.getCount());
    return n;
}

// Largest difference between the sizes of the two subtrees of any element.
int worstImbalance(const IntMap& map) {
    int worst = 0;
    std::vector<const IntMap::Element*> stack;
    if (map.getRoot())
        stack.push_back(map.getRoot());
    while (!stack.empty()) {
        const IntMap::Element* e = stack.back();
        stack.pop_back();
        worst = std::max(worst, std::abs(IntMap::getNodeCount(e->left) -
                                         IntMap::getNodeCount(e->right)));
        if (e->left)
            stack.push_back(e->left);
        if (e->right)
            stack.push_back(e->right);
    }
    return worst;
}

int depthOf(const IntMap& map) {
    int depth = 0;
    std::vector<std::pair<const IntMap::Element*, int>> stack;
    if (map.getRoot())
        stack.push_back({map.getRoot(), 1});
    while (!stack.empty()) {
        auto [e, d] = stack.back();
        stack.pop_back();
        depth = std::max(depth, d);
        if (e->left)
            stack.push_back({e->left, d + 1});
        if (e->right)
            stack.push_back({e->right, d + 1});
    }
    return depth;
}

void insertAll(IntMap& map, const std::vector<unsigned int>& keys) {
    int added;
    for (unsigned int k : keys)
        map.getElementOrAdd(k, added)->value = static_cast<int>(k) * 10;
}

IntMap mapOf(const std::vector<unsigned int>& keys) {
    IntMap map;
    insertAll(map, keys);
    return map;
}

std::vector<unsigned int> range(unsigned int n) {
    std::vector<unsigned int> keys(n);
    std::iota(keys.begin(), keys.end(), 1u);
    return keys;
}

}  // namespace

TEST(VMap, EmptyMapHasNoRootAndAnIteratorAtTheEnd) {
    IntMap map;
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.getRoot(), nullptr);
    EXPECT_EQ(map.getElement(5), nullptr);
    EXPECT_EQ(IntMap::getNodeCount(nullptr), 0);
    IntMap::Iterator it(map);
    EXPECT_EQ(it.getElement(), nullptr);
    it.next();
    EXPECT_EQ(it.getElement(), nullptr);
}

TEST(VMap, GetElementOrAddInsertsOnceWithDefaultValue) {
    VMap<unsigned int, void*> pointers;
    VMap<unsigned int, int> numbers;
    VMap<unsigned int, VString> texts;
    int added = 7;
    EXPECT_EQ(pointers.getElementOrAdd(3, added)->value, nullptr);
    EXPECT_EQ(added, 1);
    EXPECT_EQ(numbers.getElementOrAdd(3, added)->value, 0);
    EXPECT_TRUE(texts.getElementOrAdd(3, added)->value.isEmpty());

    auto* first = numbers.getElement(3);
    first->value = 42;
    EXPECT_EQ(numbers.getElementOrAdd(3, added), first);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(numbers.getElementOrAdd(3, added)->value, 42);
    EXPECT_EQ(numbers.getCount(), 1);
}

TEST(VMap, IteratesKeysInAscendingOrderWhateverTheInsertionOrder) {
    const std::vector<std::vector<unsigned int>> orders = {
        {1, 2, 3, 4, 5, 6, 7},
        {7, 6, 5, 4, 3, 2, 1},
        {4, 2, 6, 1, 3, 5, 7},
        {1, 7, 2, 6, 3, 5, 4},
        {5, 5, 1, 1, 7, 3, 2, 6, 4, 4},
    };
    for (const auto& order : orders) {
        IntMap map = mapOf(order);
        EXPECT_EQ(keysOf(map), range(7));
        EXPECT_EQ(checkSearchTree(map), 7);
        for (unsigned int k = 1; k <= 7; ++k) {
            ASSERT_NE(map.getElement(k), nullptr);
            EXPECT_EQ(map.getElement(k)->value, static_cast<int>(k) * 10);
        }
        EXPECT_EQ(map.getElement(0), nullptr);
        EXPECT_EQ(map.getElement(8), nullptr);
    }
}

TEST(VMap, TextKeysSortByteWise) {
    VMap<VString, int> map;
    int added;
    for (const char* k : {"Preset.2", "a", "Preset.10", "B", "ab\x80", "abz", "Z"})
        map.getElementOrAdd(VString(k), added);
    std::vector<VString> keys = keysOf(map);
    std::vector<const char*> expected = {"B", "Preset.10", "Preset.2", "Z", "a", "abz", "ab\x80"};
    ASSERT_EQ(keys.size(), expected.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_STREQ(keys[i].c_str(), expected[i]) << i;
}

TEST(VMap, RemovingTheOnlyElementLeavesAnEmptyMap) {
    IntMap map = mapOf({9});
    EXPECT_EQ(map.remove(9), 1);
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.getRoot(), nullptr);
    EXPECT_EQ(map.remove(9), 0);
}

TEST(VMap, RemovingARootWithOneChildMakesThatChildTheRoot) {
    IntMap left = mapOf({5, 3, 1});
    ASSERT_EQ(left.remove(5), 1);
    EXPECT_EQ(left.getRoot()->key, 3u);
    EXPECT_EQ(keysOf(left), (std::vector<unsigned int>{1, 3}));

    IntMap right = mapOf({5, 8});
    ASSERT_EQ(right.remove(5), 1);
    EXPECT_EQ(right.getRoot()->key, 8u);
    EXPECT_EQ(right.getCount(), 1);
}

TEST(VMap, RemovingAnElementWithTwoChildrenPromotesTheLongerSide) {
    // Left side: 2 with the right spine 3 -> 4 (two links to the predecessor 4).
    IntMap map = mapOf({5, 2, 6, 3, 4});
    ASSERT_EQ(map.remove(5), 1);
    const IntMap::Element* root = map.getRoot();
    EXPECT_EQ(root->key, 4u);
    EXPECT_EQ(root->right->key, 6u);
    EXPECT_EQ(root->left->key, 2u);
    EXPECT_EQ(root->left->right->key, 3u);
    EXPECT_EQ(root->left->right->right, nullptr);
    checkSearchTree(map);

    // Right side: 8 with the left spine 7 -> 6 (two links to the successor 6).
    IntMap mirror = mapOf({5, 4, 8, 7, 6});
    ASSERT_EQ(mirror.remove(5), 1);
    root = mirror.getRoot();
    EXPECT_EQ(root->key, 6u);
    EXPECT_EQ(root->left->key, 4u);
    EXPECT_EQ(root->right->key, 8u);
    EXPECT_EQ(root->right->left->key, 7u);
    EXPECT_EQ(root->right->left->left, nullptr);
    checkSearchTree(mirror);
}

TEST(VMap, RemovingWithEqualSidesPicksPredecessorOrSuccessorAtRandom) {
    std::set<unsigned int> newRoots;
    for (int i = 0; i < 200 && newRoots.size() < 2; ++i) {
        IntMap map = mapOf({2, 1, 3});
        ASSERT_EQ(map.remove(2), 1);
        checkSearchTree(map);
        EXPECT_EQ(keysOf(map), (std::vector<unsigned int>{1, 3}));
        newRoots.insert(map.getRoot()->key);
    }
    EXPECT_EQ(newRoots, (std::set<unsigned int>{1, 3}));
}

TEST(VMap, RandomRemovalsKeepAValidTree) {
    std::mt19937 rng(7);
    std::vector<unsigned int> keys = range(500);
    std::shuffle(keys.begin(), keys.end(), rng);
    IntMap map = mapOf(keys);
    std::set<unsigned int> present(keys.begin(), keys.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(map.remove(keys[i]), 1);
        present.erase(keys[i]);
        if (i % 25 == 0) {
            checkSearchTree(map);
            EXPECT_EQ(keysOf(map), std::vector<unsigned int>(present.begin(), present.end()));
        }
    }
    EXPECT_EQ(map.getRoot(), nullptr);
    EXPECT_EQ(map.getCount(), 0);
}

TEST(VMap, SortedInsertionFormsARightChainThatCompactBalances) {
    for (unsigned int n : {1u, 2u, 3u, 7u, 100u, 1000u}) {
        IntMap map = mapOf(range(n));
        EXPECT_EQ(depthOf(map), static_cast<int>(n)) << n;
        map.compact();
        EXPECT_LE(worstImbalance(map), 1) << n;
        EXPECT_EQ(keysOf(map), range(n));
        checkSearchTree(map);
    }
}

TEST(VMap, CompactPromotesTheLargestOfThreeLeftElements) {
    IntMap map = mapOf({4, 2, 1, 3});
    map.compact();
    const IntMap::Element* root = map.getRoot();
    EXPECT_EQ(root->key, 3u);
    EXPECT_EQ(root->right->key, 4u);
    EXPECT_EQ(root->left->key, 2u);
    EXPECT_EQ(root->left->left->key, 1u);
    EXPECT_EQ(root->left->right, nullptr);
    EXPECT_EQ(map.getCount(), 4);
}

TEST(VMap, CompactLeavesADifferenceOfOneAlone) {
    IntMap map = mapOf({2, 1});
    map.compact();
    EXPECT_EQ(map.getRoot()->key, 2u);
    EXPECT_EQ(map.getRoot()->left->key, 1u);

    IntMap empty;
    empty.compact();
    EXPECT_EQ(empty.getRoot(), nullptr);
}

TEST(VMap, GetNodeCountCountsASubtree) {
    IntMap map = mapOf({4, 2, 6, 1, 3});
    EXPECT_EQ(IntMap::getNodeCount(map.getRoot()), 5);
    EXPECT_EQ(IntMap::getNodeCount(map.getRoot()->left), 3);
    EXPECT_EQ(IntMap::getNodeCount(map.getRoot()->right), 1);
}

TEST(VMap, LongChainsAreWalkedWithoutRecursion) {
    // Deep enough to overflow the machine stack if any walk recursed.
    const unsigned int n = 200000;
    IntMap map = mapOf(range(n));
    EXPECT_EQ(IntMap::getNodeCount(map.getRoot()), static_cast<int>(n));
    unsigned int expected = 1;
    bool inOrder = true;
    for (IntMap::ConstIterator it(map); it.getElement(); it.next())
        inOrder = inOrder && it.getElement()->key == expected++;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, n + 1);

    IntMap copy;
    copy = map;
    EXPECT_TRUE(copy == map);
    copy.compact();
    EXPECT_LE(depthOf(copy), 18);
    EXPECT_TRUE(copy == map);
    map.clear();
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.getRoot(), nullptr);
}

namespace {

// Records, when destroyed, how many elements its map still had.
struct Probe {
    static std::vector<int> countsSeen;
    const VMap<unsigned int, Probe*>* map;
    explicit Probe(const VMap<unsigned int, Probe*>* m) : map(m) {}
    ~Probe() { countsSeen.push_back(map->getCount()); }
};
std::vector<int> Probe::countsSeen;

}  // namespace

TEST(VMap, ClearAndDeleteValuesDeletesEveryValueAfterEmptyingTheMap) {
    Probe::countsSeen.clear();
    VMap<unsigned int, Probe*> map;
    int added;
    for (unsigned int k : {5u, 2u, 8u, 1u, 3u, 9u})
        map.getElementOrAdd(k, added)->value = new Probe(&map);
    map.clearAndDeleteValues();
    EXPECT_EQ(Probe::countsSeen, std::vector<int>(6, 0));
    EXPECT_EQ(map.getCount(), 0);
    EXPECT_EQ(map.getRoot(), nullptr);
}

TEST(VMap, ClearAndRemoveLeavePointedToValuesAlive) {
    Probe::countsSeen.clear();
    VMap<unsigned int, Probe*> map;
    int added;
    Probe a(&map), b(&map);
    map.getElementOrAdd(1, added)->value = &a;
    map.getElementOrAdd(2, added)->value = &b;
    map.remove(1);
    map.clear();
    EXPECT_TRUE(Probe::countsSeen.empty());
}

TEST(VMap, GetElementOfValueFindsTheFirstInKeyOrderWithItsParent) {
    IntMap map = mapOf({4, 2, 6, 1, 3, 5, 7});
    map.getElement(3)->value = 99;
    map.getElement(6)->value = 99;
    IntMap::Element* parent = reinterpret_cast<IntMap::Element*>(0x1);
    IntMap::Element* e = map.getElementOfValue(99, parent);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, 3u);
    EXPECT_EQ(parent, map.getElement(2));

    e = map.getElementOfValue(40, parent);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(parent, nullptr);  // the root

    parent = reinterpret_cast<IntMap::Element*>(0x1);
    EXPECT_EQ(map.getElementOfValue(12345, parent), nullptr);
    EXPECT_EQ(parent, reinterpret_cast<IntMap::Element*>(0x1));
}

TEST(VMap, RemovingAllElementsOfAValueByLookupAndRemoveImpl) {
    IntMap map = mapOf({4, 2, 6, 1, 3, 5, 7});
    for (unsigned int k : {1u, 4u, 7u, 5u})
        map.getElement(k)->value = -1;
    IntMap::Element* parent = nullptr;
    while (IntMap::Element* e = map.getElementOfValue(-1, parent))
        map.removeImpl(e, parent);
    EXPECT_EQ(keysOf(map), (std::vector<unsigned int>{2, 3, 6}));
    checkSearchTree(map);
}

TEST(VMap, MapsWithTheSamePairsCompareEqual) {
    IntMap a = mapOf({1, 2, 3, 4, 5});
    IntMap b = mapOf({5, 3, 1, 4, 2});
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    IntMap shorter = mapOf({1, 2, 3, 4});
    EXPECT_FALSE(a == shorter);
    EXPECT_FALSE(shorter == a);

    b.getElement(4)->value = 0;
    EXPECT_FALSE(a == b);

    IntMap otherKey = mapOf({1, 2, 3, 4, 6});
    otherKey.getElement(6)->value = 50;
    EXPECT_FALSE(a == otherKey);
    EXPECT_TRUE(IntMap() == IntMap());
}

TEST(VMap, AssignmentCopiesIntoAnIndependentRightChain) {
    IntMap source = mapOf({4, 2, 6, 1, 3});
    IntMap copy = mapOf({100});
    copy = source;
    EXPECT_TRUE(copy == source);
    EXPECT_EQ(depthOf(copy), 5);  // keys arrive sorted; the copy is not compacted
    source.getElement(2)->value = -5;
    source.remove(4);
    EXPECT_EQ(copy.getElement(2)->value, 20);
    EXPECT_NE(copy.getElement(4), nullptr);

    IntMap constructed(copy);
    EXPECT_TRUE(constructed == copy);
}

TEST(VMap, AssigningAMapToItselfLeavesItUnchanged) {
    IntMap map = mapOf({4, 2, 6});
    IntMap& alias = map;
    map = alias;
    EXPECT_EQ(map.getCount(), 3);
    EXPECT_EQ(keysOf(map), (std::vector<unsigned int>{2, 4, 6}));
    EXPECT_EQ(map.getElement(6)->value, 60);
}

TEST(VMap, InsertionAfterRemovingTheLargestKeyStaysOrdered) {
    IntMap map = mapOf(range(10));
    ASSERT_EQ(map.remove(10), 1);
    ASSERT_EQ(map.remove(9), 1);
    insertAll(map, {8, 12, 9, 11});
    EXPECT_EQ(keysOf(map), (std::vector<unsigned int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}));
    checkSearchTree(map);
    map.compact();
    insertAll(map, {13, 10, 14});
    EXPECT_EQ(keysOf(map), range(14));
    checkSearchTree(map);
}

#include "base/vmemblock.h"

#include <gtest/gtest.h>

#include <string>

using Vesk::VMemBlock;

namespace {

std::string textOf(const VMemBlock<char>& block)
{
    return std::string(block.getData(), block.getCount());
}

} // namespace

TEST(VMemBlock, StartsEmptyWithoutData)
{
    VMemBlock<char> block;
    EXPECT_EQ(block.getData(), nullptr);
    EXPECT_EQ(block.getCount(), 0);
    EXPECT_EQ(block.getCapacity(), 0);
}

TEST(VMemBlock, AppendGrowsByAtLeastTheGrowStep)
{
    VMemBlock<char> block;
    EXPECT_EQ(block.append("abc", 3), 1);
    EXPECT_EQ(block.getCount(), 3);
    EXPECT_EQ(block.getCapacity(), 64);
    const std::string big(100, 'x');
    EXPECT_EQ(block.append(big.data(), 100), 1);
    EXPECT_EQ(block.getCapacity(), 103);
    EXPECT_EQ(textOf(block), "abc" + big);
}

TEST(VMemBlock, ByteAppendsGrowInStepsOf64)
{
    VMemBlock<unsigned char> block;
    const std::pair<int, int> capacityAfterAppends[] = {{1, 64}, {64, 64}, {65, 128}, {129, 192}};
    int appended = 0;
    for (const auto& [appends, capacity] : capacityAfterAppends) {
        for (; appended < appends; ++appended) {
            const unsigned char byte = static_cast<unsigned char>(appended);
            ASSERT_EQ(block.append(&byte, 1), 1);
        }
        EXPECT_EQ(block.getCapacity(), capacity) << "after " << appends << " appends";
    }
    for (int i = 0; i < block.getCount(); ++i)
        EXPECT_EQ(block.getData()[i], static_cast<unsigned char>(i));
}

TEST(VMemBlock, AppendOfNothingSucceedsWithoutChange)
{
    VMemBlock<char> block;
    EXPECT_EQ(block.append(nullptr, 5), 1);
    EXPECT_EQ(block.append("abc", 0), 1);
    EXPECT_EQ(block.append("abc", -1), 1);
    EXPECT_EQ(block.getData(), nullptr);
    EXPECT_EQ(block.getCount(), 0);
}

TEST(VMemBlock, AppendsItsOwnContentWhileGrowing)
{
    // The source lies in the block that growing replaces.
    VMemBlock<char> block;
    const std::string text(64, 'q');
    block.append(text.data(), 64);
    ASSERT_EQ(block.getCapacity(), 64);
    EXPECT_EQ(block.append(block.getData(), block.getCount()), 1);
    EXPECT_EQ(textOf(block), text + text);
}

TEST(VMemBlock, ReserveMakesTheCapacityExactWhenLarger)
{
    VMemBlock<unsigned int> block;
    const unsigned int words[] = {1, 2, 3};
    block.append(words, 3);
    EXPECT_EQ(block.reserve(10), 1);
    EXPECT_EQ(block.getCapacity(), 64) << "smaller than the capacity: unchanged";
    EXPECT_EQ(block.reserve(200), 1);
    EXPECT_EQ(block.getCapacity(), 200);
    EXPECT_EQ(block.getCount(), 3);
    EXPECT_EQ(block.getData()[2], 3u);
}

TEST(VMemBlock, SetCountGrowsExactlyAndKeepsContent)
{
    VMemBlock<char> block;
    EXPECT_EQ(block.setCount(5), 1);
    EXPECT_EQ(block.getCapacity(), 5);
    block.getData()[0] = 'h';
    block.getData()[4] = 'o';
    EXPECT_EQ(block.setCount(7), 1);
    EXPECT_EQ(block.getCapacity(), 7);
    EXPECT_EQ(block.getData()[0], 'h');
    EXPECT_EQ(block.getData()[4], 'o');
    EXPECT_EQ(block.setCount(2), 1);
    EXPECT_EQ(block.getCount(), 2);
    EXPECT_EQ(block.getCapacity(), 7);
    EXPECT_EQ(block.setCount(-4), 1);
    EXPECT_EQ(block.getCount(), 0) << "a negative count must not corrupt the block";
    block.append("xy", 2);
    EXPECT_EQ(textOf(block), "xy");
}

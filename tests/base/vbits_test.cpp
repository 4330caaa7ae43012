#include "base/vbits.h"

#include <gtest/gtest.h>

#include <bitset>
#include <random>

using Vesk::VBits;

TEST(VBitsWord, PopcntCountsSetBits)
{
    const std::pair<unsigned int, int> cases[] = {
        {0u, 0}, {1u, 1}, {255u, 8}, {0x80000000u, 1}, {0xFFFFFFFFu, 32}, {0xF0F00001u, 9}};
    for (const auto& [word, count] : cases)
        EXPECT_EQ(Vesk::VBits_popcnt(word), count) << std::hex << word;
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
        const unsigned int word = random();
        EXPECT_EQ(Vesk::VBits_popcnt(word), static_cast<int>(std::bitset<32>(word).count())) << word;
    }
}

TEST(VBitsWord, FindsTheLowestSetAndZeroBit)
{
    EXPECT_EQ(Vesk::VBits_firstBit(0), -1);
    EXPECT_EQ(Vesk::VBits_firstZeroBit(0xFFFFFFFFu), -1);
    EXPECT_EQ(Vesk::VBits_firstZeroBit(0x7FFFFFFFu), 31);
    for (int bit = 0; bit < 32; ++bit) {
        const unsigned int single = 1u << bit;
        // Bits above the lowest one must not matter.
        EXPECT_EQ(Vesk::VBits_firstBit(single), bit);
        EXPECT_EQ(Vesk::VBits_firstBit(single | (0xFFFFFFFFu << bit)), bit);
        EXPECT_EQ(Vesk::VBits_firstZeroBit(~single), bit);
        EXPECT_EQ(Vesk::VBits_firstZeroBit(single - 1), bit);
    }
}

TEST(VBits, SettingABitPutsItsWordsInUse)
{
    VBits bits;
    EXPECT_EQ(bits.setBit(40, 1), 1);
    EXPECT_EQ(bits.getBit(40), 1);
    EXPECT_EQ(bits.getBit(64), 0);
    EXPECT_EQ(bits.getBit(-1), 0);
    EXPECT_EQ(bits.getSetBitCount(), 1);
    EXPECT_EQ(bits.getFirstSetBit(), 40);
    EXPECT_EQ(bits.getFirstZeroBit(), 0);
    for (int bit = 0; bit < 64; ++bit)
        EXPECT_EQ(bits.getBitUnchecked(bit), bit == 40 ? 1 : 0) << bit;
    EXPECT_EQ(bits.setBit(40, 0), 1);
    EXPECT_EQ(bits.getBit(40), 0);
    EXPECT_EQ(bits.getFirstSetBit(), -1);
}

TEST(VBits, RefusesNegativeBits)
{
    VBits bits;
    EXPECT_EQ(bits.setBit(-1, 1), 0);
    EXPECT_EQ(bits.toggleBit(-5), 0);
    EXPECT_EQ(bits.getFirstZeroBit(), -1) << "no word came into use";
}

TEST(VBits, ReservedSetReadsAsEmpty)
{
    VBits bits(100);
    EXPECT_EQ(bits.getBit(5), 0);
    EXPECT_EQ(bits.getSetBitCount(), 0);
    EXPECT_EQ(bits.getFirstSetBit(), -1);
    EXPECT_EQ(bits.getFirstZeroBit(), -1);
    EXPECT_EQ(bits.setBit(99, 1), 1);
    EXPECT_EQ(bits.getBit(99), 1);
    EXPECT_EQ(bits.getFirstZeroBit(), 0);
}

TEST(VBits, EnsureBitsZeroesNewWords)
{
    VBits bits;
    EXPECT_EQ(bits.ensureBits(0), 1);
    EXPECT_EQ(bits.ensureBits(-4), 1);
    EXPECT_EQ(bits.getFirstZeroBit(), -1);
    EXPECT_EQ(bits.ensureBits(33), 1);
    EXPECT_EQ(bits.getFirstZeroBit(), 0);
    for (int bit = 0; bit < 64; ++bit)
        bits.setBit(bit, 1);
    EXPECT_EQ(bits.getFirstZeroBit(), -1) << "only two words are in use";
    EXPECT_EQ(bits.ensureBits(64), 1);
    EXPECT_EQ(bits.getFirstZeroBit(), -1);
    EXPECT_EQ(bits.ensureBits(65), 1);
    EXPECT_EQ(bits.getFirstZeroBit(), 64);
    EXPECT_EQ(bits.getSetBitCount(), 64);
}

TEST(VBits, ToggleInvertsAndGrows)
{
    VBits bits;
    EXPECT_EQ(bits.toggleBit(70), 1);
    EXPECT_EQ(bits.getBit(70), 1);
    EXPECT_EQ(bits.getFirstSetBit(), 70);
    EXPECT_EQ(bits.toggleBit(70), 1);
    EXPECT_EQ(bits.getBit(70), 0);
    EXPECT_EQ(bits.getFirstZeroBit(), 0) << "three words stay in use";
}

TEST(VBits, ClearKeepsTheWordsInUse)
{
    VBits bits;
    for (int bit = 0; bit < 96; ++bit)
        bits.setBit(bit, 1);
    bits.clear();
    EXPECT_EQ(bits.getSetBitCount(), 0);
    EXPECT_EQ(bits.getFirstZeroBit(), 0);
    VBits empty;
    empty.clear();
    EXPECT_EQ(empty.getFirstZeroBit(), -1);
}

TEST(VBits, EqualityIgnoresTrailingZeroWords)
{
    VBits short_, long_;
    short_.setBit(3, 1);
    long_.setBit(3, 1);
    long_.ensureBits(11 * 32);
    EXPECT_TRUE(short_.equals(long_));
    EXPECT_TRUE(long_.equals(short_));
    long_.setBit(300, 1);
    EXPECT_FALSE(short_.equals(long_));
    EXPECT_FALSE(long_.equals(short_));
    EXPECT_TRUE(VBits().equals(VBits(64)));
    VBits zeros;
    zeros.ensureBits(64);
    EXPECT_TRUE(VBits().equals(zeros));
    EXPECT_FALSE(VBits().equals(short_));
}

TEST(VBits, CopyHoldsTheSameBitsIndependently)
{
    VBits original;
    original.setBit(1, 1);
    original.setBit(33, 1);
    VBits copy(original);
    EXPECT_TRUE(copy.equals(original));
    EXPECT_EQ(copy.getSetBitCount(), 2);
    copy.setBit(1, 0);
    EXPECT_EQ(original.getBit(1), 1);
    const VBits reserved(10);
    VBits emptyCopy(reserved);
    EXPECT_EQ(emptyCopy.getFirstZeroBit(), -1);
}

TEST(VBits, SearchesAcrossWords)
{
    VBits bits;
    for (int bit = 0; bit < 100; ++bit)
        bits.setBit(bit, 1);
    bits.setBit(77, 0);
    EXPECT_EQ(bits.getFirstZeroBit(), 77);
    EXPECT_EQ(bits.getSetBitCount(), 99);
    bits.clear();
    bits.setBit(127, 1);
    EXPECT_EQ(bits.getFirstSetBit(), 127);
}

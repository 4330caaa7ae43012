#include "base/vbits.h"

#include <cstring>

namespace Vesk {

namespace {

// Words needed for `bits` bits; written so that bits near INT_MAX do not overflow.
int wordsFor(int bits)
{
    return bits > 0 ? (bits - 1) / 32 + 1 : 0;
}

} // namespace

int VBits_popcnt(unsigned int word)
{
    word = word - ((word >> 1) & 0x55555555u);
    word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((word * 0x01010101u) >> 24);
}

int VBits_firstBit(unsigned int word)
{
    return word ? __builtin_ctz(word) : -1;
}

int VBits_firstZeroBit(unsigned int word)
{
    return VBits_firstBit(~word);
}

VBits::VBits(int bits)
{
    // Without memory the set simply starts without room; the first setBit tries again.
    reserve(wordsFor(bits));
}

VBits::VBits(const VBits& other) : VMemBlock<unsigned int>()
{
    // On exhausted memory the copy stays without words, as documented.
    if (other.getCount() > 0 && setCount(other.getCount()))
        std::memcpy(getData(), other.getData(), sizeof(unsigned int) * other.getCount());
}

VBits::~VBits() = default;

int VBits::ensureWords(int words)
{
    const int used = getCount();
    if (words <= used)
        return 1;
    if (!setCount(words))
        return 0;
    std::memset(getData() + used, 0, sizeof(unsigned int) * (words - used));
    return 1;
}

int VBits::setBit(int bit, int value)
{
    if (bit < 0 || !ensureWords(bit / 32 + 1))
        return 0;
    const unsigned int mask = 1u << (bit & 31);
    if (value)
        getData()[bit >> 5] |= mask;
    else
        getData()[bit >> 5] &= ~mask;
    return 1;
}

int VBits::toggleBit(int bit)
{
    if (bit < 0 || !ensureWords(bit / 32 + 1))
        return 0;
    getData()[bit >> 5] ^= 1u << (bit & 31);
    return 1;
}

int VBits::ensureBits(int bits)
{
    return ensureWords(wordsFor(bits));
}

int VBits::getBit(int bit) const
{
    if (bit < 0 || bit / 32 >= getCount())
        return 0;
    return getBitUnchecked(bit);
}

void VBits::clear()
{
    if (getCount() > 0)
        std::memset(getData(), 0, sizeof(unsigned int) * getCount());
}

bool VBits::equals(const VBits& other) const
{
    const int words = std::max(getCount(), other.getCount());
    for (int i = 0; i < words; ++i) {
        const unsigned int a = i < getCount() ? getData()[i] : 0;
        const unsigned int b = i < other.getCount() ? other.getData()[i] : 0;
        if (a != b)
            return false;
    }
    return true;
}

int VBits::getSetBitCount() const
{
    int count = 0;
    for (int i = 0; i < getCount(); ++i)
        count += VBits_popcnt(getData()[i]);
    return count;
}

int VBits::findFirst(int (*find)(unsigned int)) const
{
    for (int i = 0; i < getCount(); ++i) {
        const int bit = find(getData()[i]);
        if (bit >= 0)
            return i * 32 + bit;
    }
    return -1;
}

int VBits::getFirstSetBit() const
{
    return findFirst(&VBits_firstBit);
}

int VBits::getFirstZeroBit() const
{
    return findFirst(&VBits_firstZeroBit);
}

} // namespace Vesk

// VBits: a growable set of bits numbered from 0, kept in 32-bit words, plus the single-word
// helpers (the keystroke action's sequence matching finds free slots with VBits_firstZeroBit).
#pragma once

#include "base/vmemblock.h"

namespace Vesk {

// Number of set bits of the word.
int VBits_popcnt(unsigned int word);
// Index 0 to 31 of the lowest set bit; -1 for 0.
int VBits_firstBit(unsigned int word);
// Index 0 to 31 of the lowest zero bit; -1 for 0xFFFFFFFF. Hot path: per key of a keystroke
// sequence being matched.
int VBits_firstZeroBit(unsigned int word);

// Bit i is bit i % 32 (least significant first) of word i / 32. Words come into use only
// through setBit, toggleBit and ensureBits, which zero them; bits beyond the words in use read
// as 0. Running out of memory is reported by results and changes nothing.
// Threading: none; one thread at a time.
class VBits : private VMemBlock<unsigned int> {
public:
    VBits() = default;
    // Reserves room for `bits` bits without putting words in use.
    explicit VBits(int bits);
    VBits(const VBits& other);
    VBits& operator=(const VBits&) = delete;
    virtual ~VBits();

    // 0 for a negative bit or when memory ran out.
    int setBit(int bit, int value);
    int toggleBit(int bit);
    // Puts the words for `bits` bits in use; 1 without change when enough are.
    int ensureBits(int bits);

    // 0 for a negative bit or one beyond the words in use.
    int getBit(int bit) const;
    // The caller keeps 0 <= bit < 32 * words in use.
    int getBitUnchecked(int bit) const { return (getData()[bit >> 5] >> (bit & 31)) & 1; }

    // Zeroes the words in use; they stay in use.
    void clear();
    // Same bits set; a word one set lacks counts as 0.
    bool equals(const VBits& other) const;
    int getSetBitCount() const;
    // -1 when no bit is set.
    int getFirstSetBit() const;
    // Within the words in use only; -1 when all their bits are set or none is in use.
    int getFirstZeroBit() const;

private:
    // Puts `words` words in use, allocating exactly that many when the capacity is short.
    int ensureWords(int words);
    // Index of the first bit that `find` picks in the words in use, scanned in order; -1 when none.
    int findFirst(int (*find)(unsigned int)) const;
};

} // namespace Vesk

// Stand-in for the platform's reference-counted string objects (CoreFoundation strings on
// macOS): an immutable UTF-16 string made from UTF-8, read back as UTF-8. VString converts to
// and from it; code outside platform/ sees only these functions.
#pragma once

namespace qxplatform {

// Immutable once made, so objects may be shared between threads; the reference count is
// atomic. Every object made or retained is released exactly once by its holder.
struct CFStr;

// A new object (one reference) holding the UTF-16 form of `utf8`; null when `utf8` is null or
// not well-formed UTF-8 (bad or truncated sequences, overlong forms, surrogates, values above
// 0x10FFFF).
const CFStr* cfStrCreateWithUTF8(const char* utf8);
const CFStr* cfStrRetain(const CFStr* s);
// Drops one reference; the last one frees the object. Null is ignored.
void cfStrRelease(const CFStr* s);
// Length in UTF-16 units; 0 for null.
int cfStrLength(const CFStr* s);
// Writes the UTF-8 form and a NUL into buffer; false (buffer untouched) when null or when
// the text and its NUL need more than size bytes.
bool cfStrGetUTF8(const CFStr* s, char* buffer, int size);

// --- Test surface -----------------------------------------------------------------------
// The UTF-16 units of the object (length given by cfStrLength); null for null.
const unsigned short* cfStrUnits(const CFStr* s);
// Objects currently alive in the process, to find leaks and double releases.
int cfStrLiveCount();

} // namespace qxplatform

#include "base/vstring.h"

#include "base/vcstring.h"
#include "base/vunicode.h"
#include "platform/cf_string.h"

#include <climits>
#include <cstring>
#include <functional>
#include <new>

namespace Vesk {

static_assert(sizeof(wchar_t) == sizeof(unsigned int), "wchar_t must be the 32-bit unit");

// ---- Blocks ------------------------------------------------------------------------------

VStringContainer* VStringContainer::create(int capacity)
{
    if (capacity < 0)
        capacity = 0;
    // sizeof already holds one text byte: the terminator's room.
    void* memory = ::operator new(sizeof(VStringContainer) + static_cast<size_t>(capacity));
    VStringContainer* block = static_cast<VStringContainer*>(memory);
    new (&block->refCount) std::atomic<int32_t>(1);
    block->cache = nullptr;
    block->capacity = capacity;
    block->text[0] = 0;
    return block;
}

void VStringContainer::destroy()
{
    if (cache) {
        delete[] cache->utf16;
        delete[] cache->utf32;
        delete cache;
    }
    ::operator delete(this);
}

namespace {

// The shared empty block: null until this unit's static initialisation has run (strings made
// earlier get a fresh empty block) and again after its destruction at exit.
VStringContainer* g_sharedEmpty = nullptr;

struct SharedEmptyOwner {
    SharedEmptyOwner() { g_sharedEmpty = VStringContainer::create(0); }
    ~SharedEmptyOwner()
    {
        VStringContainer* block = g_sharedEmpty;
        g_sharedEmpty = nullptr;
        block->release(); // strings still holding it keep it alive
    }
} g_sharedEmptyOwner; // defined before VString::empty, so it outlives it

VStringContainer* sharedEmptyBlock()
{
    if (VStringContainer* block = g_sharedEmpty) {
        block->retain();
        return block;
    }
    return VStringContainer::create(0);
}

// Bytes of s before its NUL, at most length; 0 for null or a length of 0 or less.
int boundedLength(const char* s, int length)
{
    return length > 0 ? vstrlen(s, length) : 0;
}

VStringContainer* blockWithBytes(const char* s, int n, int minCapacity)
{
    VStringContainer* block = VStringContainer::create(n > minCapacity ? n : minCapacity);
    vmemcpy(block->text, s, n);
    block->text[n] = 0;
    return block;
}

template <typename Unit>
using ToUTF8 = int (*)(const Unit*, unsigned char*, int);

template <typename Unit>
VStringContainer* blockFromWide(const Unit* s, int length, int minCapacity, ToUTF8<Unit> convert)
{
    int needed = convert(s, nullptr, length);
    VStringContainer* block = VStringContainer::create(needed > minCapacity ? needed : minCapacity);
    convert(s, reinterpret_cast<unsigned char*>(block->text), length);
    return block;
}

const unsigned int* asUnits(const wchar_t* s)
{
    return reinterpret_cast<const unsigned int*>(s);
}

// Whether p points into the size bytes at begin (a total order, so unrelated blocks compare).
bool pointsInto(const void* p, const void* begin, size_t size)
{
    std::less_equal<const char*> le;
    std::less<const char*> lt;
    const char* q = static_cast<const char*>(p);
    const char* b = static_cast<const char*>(begin);
    return b && le(b, q) && lt(q, b + size);
}

// Keeps a block alive while its string replaces it, when the source text of the operation
// lies inside it or inside its UTF-16/UTF-32 buffers (appending or assigning a piece of the
// string itself, of its own toUTF16()/toWChar() result, or of a copy sharing the block):
// without the pin the text would be read from freed memory after the string grew, since the
// buffers die with the block. The pin also makes the block count as shared, so the string
// always copies before writing.
class SourcePin {
public:
    SourcePin(VStringContainer* block, const void* source)
    {
        if (source && holds(block, source)) {
            block->retain();
            m_block = block;
        }
    }
    ~SourcePin()
    {
        if (m_block)
            m_block->release();
    }
    SourcePin(const SourcePin&) = delete;
    SourcePin& operator=(const SourcePin&) = delete;

private:
    static bool holds(const VStringContainer* block, const void* source)
    {
        // The terminator byte counts: an empty piece at the very end still points in.
        if (pointsInto(source, block->text, static_cast<size_t>(block->capacity) + 1))
            return true;
        const VStringConversionCache* cache = block->cache;
        return cache
            && (pointsInto(source, cache->utf16, sizeof(*cache->utf16) * static_cast<size_t>(cache->utf16Size))
                || pointsInto(source, cache->utf32, sizeof(*cache->utf32) * static_cast<size_t>(cache->utf32Size)));
    }

    VStringContainer* m_block = nullptr;
};

// Walks the code points of UTF-8 text as the forgiving decoder yields them; f returns false
// to stop. Returns where the walk stopped. Never reads past the terminator.
template <typename F>
const unsigned char* walkCodePoints(const unsigned char* p, F f)
{
    for (;;) {
        unsigned int cp = 0;
        int step = VUnicodeUtils::convert8to32(p, INT_MAX, &cp);
        if (step == 0 || !f(cp))
            return p;
        p += step;
    }
}

} // namespace

const VString VString::empty;

// ---- Construction ------------------------------------------------------------------------

VString::VString() : m_data(sharedEmptyBlock()) {}

VString::VString(const VString& other, int length, int minCapacity)
{
    if (length == ToEnd && minCapacity < 0) {
        m_data = other.m_data;
        m_data->retain();
    } else {
        m_data = blockWithBytes(other.c_str(), boundedLength(other.c_str(), length), minCapacity);
    }
}

VString::VString(const char* s, int length, int minCapacity)
    : m_data(blockWithBytes(s, s ? boundedLength(s, length) : 0, minCapacity))
{
}

VString::VString(const unsigned char* s, int length, int minCapacity)
    : VString(reinterpret_cast<const char*>(s), length, minCapacity)
{
}

VString::VString(const unsigned short* s, int length, int minCapacity)
    : m_data(blockFromWide<unsigned short>(s, length, minCapacity, VUnicodeUtils::convert16to8))
{
}

VString::VString(const unsigned int* s, int length, int minCapacity)
    : m_data(blockFromWide<unsigned int>(s, length, minCapacity, VUnicodeUtils::convert32to8))
{
}

VString::VString(const wchar_t* s, int length, int minCapacity)
    : VString(asUnits(s), length, minCapacity)
{
}

VString::VString(const qxplatform::CFStr* s)
{
    int units = qxplatform::cfStrLength(s);
    if (units <= 0) {
        m_data = sharedEmptyBlock();
        return;
    }
    // Room for the worst case: every UTF-16 unit as up to 4 bytes.
    int capacity = 4 * units + 4;
    m_data = VStringContainer::create(capacity);
    if (!qxplatform::cfStrGetUTF8(s, m_data->text, capacity))
        m_data->text[0] = 0;
}

VString VString::createEmpty(int capacity)
{
    return VString(VStringContainer::create(capacity));
}

VString VString::fromChar(char c)
{
    VString s(VStringContainer::create(c ? 1 : 0));
    s.m_data->text[0] = c;
    s.m_data->text[c ? 1 : 0] = 0;
    return s;
}

VString VString::fromChar(wchar_t c)
{
    VString s;
    s.assign(c);
    return s;
}

// ---- Assignment --------------------------------------------------------------------------

VString& VString::operator=(const VString& other)
{
    if (m_data != other.m_data) {
        other.m_data->retain();
        replaceBlock(other.m_data);
    }
    return *this;
}

VString& VString::assign(const VString& other)
{
    return *this = other;
}

VString& VString::assign(const char* s, int length)
{
    int n = s ? boundedLength(s, length) : 0;
    SourcePin pin(m_data, s);
    eraseWithNewCapacity(n);
    vmemcpy(m_data->text, s, n);
    m_data->text[n] = 0;
    return *this;
}

VString& VString::assign(const unsigned short* s, int length)
{
    int needed = VUnicodeUtils::convert16to8(s, nullptr, length);
    SourcePin pin(m_data, s);
    eraseWithNewCapacity(needed);
    VUnicodeUtils::convert16to8(s, reinterpret_cast<unsigned char*>(m_data->text), length);
    return *this;
}

VString& VString::assign(const unsigned int* s, int length)
{
    int needed = VUnicodeUtils::convert32to8(s, nullptr, length);
    SourcePin pin(m_data, s);
    eraseWithNewCapacity(needed);
    VUnicodeUtils::convert32to8(s, reinterpret_cast<unsigned char*>(m_data->text), length);
    return *this;
}

VString& VString::assign(const wchar_t* s, int length)
{
    return assign(asUnits(s), length);
}

VString& VString::assign(char c)
{
    eraseWithNewCapacity(c ? 1 : 0);
    m_data->text[0] = c;
    m_data->text[c ? 1 : 0] = 0;
    return *this;
}

VString& VString::assign(wchar_t c)
{
    unsigned int cp = static_cast<unsigned int>(c);
    int n = VUnicodeUtils::utf32_len8(cp);
    eraseWithNewCapacity(n);
    if (n > 0)
        VUnicodeUtils::convert32to8(cp, reinterpret_cast<unsigned char*>(m_data->text));
    m_data->text[n] = 0;
    return *this;
}

// ---- Capacity ----------------------------------------------------------------------------

void VString::replaceBlock(VStringContainer* block)
{
    VStringContainer* old = m_data;
    m_data = block;
    old->release();
}

VString& VString::setCapacity(int capacity)
{
    VStringContainer* old = m_data;
    if (old->capacity >= capacity && !old->isShared())
        return *this;
    VStringContainer* block = VStringContainer::create(capacity > old->capacity ? capacity : old->capacity);
    // The whole text area moves, not just the text: builders may hold unterminated bytes.
    vmemcpy(block->text, old->text, old->capacity);
    block->text[old->capacity] = 0;
    replaceBlock(block);
    return *this;
}

VString& VString::makeUnique(int capacity)
{
    return setCapacity(capacity < 0 ? m_data->capacity : capacity);
}

VString& VString::eraseWithNewCapacity(int capacity)
{
    if (m_data->capacity >= capacity && !m_data->isShared())
        m_data->text[0] = 0;
    else
        replaceBlock(VStringContainer::create(capacity));
    return *this;
}

VString& VString::clear(int capacity)
{
    if (capacity >= 0)
        return eraseWithNewCapacity(capacity);
    if (m_data->isShared())
        replaceBlock(sharedEmptyBlock());
    else
        m_data->text[0] = 0;
    return *this;
}

VString& VString::setLength(int newLength)
{
    if (newLength > length())
        return setCapacity(newLength);
    makeUnique(newLength < 0 ? -1 : newLength);
    m_data->text[newLength < 0 ? 0 : newLength] = 0;
    return *this;
}

// ---- Appending and editing ---------------------------------------------------------------

unsigned char* VString::appendRoom(int n)
{
    int current = length();
    setCapacity(current + n);
    return reinterpret_cast<unsigned char*>(m_data->text + current);
}

void VString::appendBytes(const char* s, int n)
{
    SourcePin pin(m_data, s);
    char* room = reinterpret_cast<char*>(appendRoom(n));
    vmemcpy(room, s, n);
    room[n] = 0;
}

VString& VString::append(const VString& s)
{
    int n = s.length();
    if (n > 0)
        appendBytes(s.c_str(), n);
    return *this;
}

VString& VString::append(const char* s, int length)
{
    int n = s ? boundedLength(s, length) : 0;
    if (n > 0)
        appendBytes(s, n);
    return *this;
}

VString& VString::append(const unsigned short* s, int length)
{
    int needed = VUnicodeUtils::convert16to8(s, nullptr, length);
    if (needed > 0) {
        SourcePin pin(m_data, s); // s may be this string's own toUTF16() buffer
        VUnicodeUtils::convert16to8(s, appendRoom(needed), length);
    }
    return *this;
}

VString& VString::append(const unsigned int* s, int length)
{
    int needed = VUnicodeUtils::convert32to8(s, nullptr, length);
    if (needed > 0) {
        SourcePin pin(m_data, s); // s may be this string's own toUTF32()/toWChar() buffer
        VUnicodeUtils::convert32to8(s, appendRoom(needed), length);
    }
    return *this;
}

VString& VString::append(const wchar_t* s, int length)
{
    return append(asUnits(s), length);
}

VString& VString::append(char c)
{
    unsigned char* room = appendRoom(1);
    room[0] = static_cast<unsigned char>(c);
    room[1] = 0;
    return *this;
}

VString& VString::append(wchar_t c)
{
    unsigned int cp = static_cast<unsigned int>(c);
    int n = VUnicodeUtils::utf32_len8(cp);
    if (n == 0)
        return *this;
    unsigned char* room = appendRoom(n);
    VUnicodeUtils::convert32to8(cp, room);
    room[n] = 0;
    return *this;
}

VString& VString::insert(int position, const VString& value)
{
    int n = value.length();
    if (position < 0 || n == 0)
        return *this;
    int current = length();
    if (position >= current)
        return append(value);
    // The value may be this string: hold its text so that it survives the copy and the move.
    VString source(value);
    setCapacity(current + n);
    char* text = writableText();
    std::memmove(text + position + n, text + position, static_cast<size_t>(current - position + 1));
    vmemcpy(text + position, source.c_str(), n);
    return *this;
}

VString& VString::erase(int position, int count)
{
    if (position < 0)
        position = 0;
    int current = length();
    if (position >= current || count == 0)
        return *this;
    makeUnique();
    char* text = writableText();
    if (count < 0 || count >= current - position)
        text[position] = 0;
    else
        std::memmove(text + position, text + position + count, static_cast<size_t>(current - position - count + 1));
    return *this;
}

// ---- Access ------------------------------------------------------------------------------

int VString::length() const
{
    return vstrlen(m_data->text);
}

int VString::uniLength() const
{
    return VUnicodeUtils::uniLen(reinterpret_cast<const unsigned char*>(m_data->text));
}

char VString::charAt(int index) const
{
    return (index >= 0 && index <= m_data->capacity) ? m_data->text[index] : 0;
}

unsigned int VString::uniCharAt(int index) const
{
    if (index < 0)
        return 0;
    unsigned int found = 0;
    walkCodePoints(reinterpret_cast<const unsigned char*>(m_data->text), [&](unsigned int cp) {
        if (index-- > 0)
            return true;
        found = cp;
        return false;
    });
    return found;
}

VString VString::substr(int position, int length) const
{
    if (position == 0 && length < 0)
        return *this;
    if (position < 0 || length == 0)
        return VString();
    int current = this->length();
    if (position > 0 && position >= current)
        return VString();
    int available = current - position;
    int n = (length < 0 || length > available) ? available : length;
    return VString(m_data->text + position, n);
}

VString VString::uniSubstr(int position, int length) const
{
    if (position == 0 && length < 0)
        return *this;
    if (position < 0 || length == 0)
        return VString();
    int skip = position;
    const unsigned char* start = walkCodePoints(reinterpret_cast<const unsigned char*>(m_data->text),
                                                [&](unsigned int) { return skip-- > 0; });
    if (position > 0 && *start == 0)
        return VString();
    // Re-encoded, not copied: the piece holds the code points as the decoder read them, and
    // like every UTF-32 text it ends at a code point 0.
    auto forPiece = [&](auto&& f) {
        int left = length;
        walkCodePoints(start, [&](unsigned int cp) {
            if (cp == 0 || (length > 0 && left-- == 0))
                return false;
            f(cp);
            return true;
        });
    };
    int bytes = 0;
    forPiece([&](unsigned int cp) { bytes += VUnicodeUtils::utf32_len8(cp); });
    VString piece = createEmpty(bytes);
    unsigned char* out = reinterpret_cast<unsigned char*>(piece.writableText());
    forPiece([&](unsigned int cp) { out += VUnicodeUtils::convert32to8(cp, out); });
    *out = 0;
    return piece;
}

// ---- Conversion --------------------------------------------------------------------------

VStringConversionCache& VString::privateCache() const
{
    // Copies sharing a block would otherwise share (and overwrite) each other's buffers.
    if (m_data->isShared())
        const_cast<VString*>(this)->makeUnique();
    if (!m_data->cache)
        m_data->cache = new VStringConversionCache();
    return *m_data->cache;
}

namespace {

template <typename Unit>
Unit* convertInto(const char* text, Unit*& buffer, int32_t& size, int (*convert)(const unsigned char*, Unit*, int))
{
    const unsigned char* utf8 = reinterpret_cast<const unsigned char*>(text);
    int count = convert(utf8, nullptr, INT_MAX);
    if (!buffer || size <= count) {
        delete[] buffer;
        buffer = nullptr; // no dangling pointer left behind if the allocation throws
        buffer = new Unit[static_cast<size_t>(count) + 1];
    }
    size = count + 1;
    convert(utf8, buffer, INT_MAX);
    return buffer;
}

} // namespace

unsigned short* VString::toUTF16() const
{
    VStringConversionCache& cache = privateCache();
    return convertInto(m_data->text, cache.utf16, cache.utf16Size, VUnicodeUtils::convert8to16);
}

unsigned int* VString::toUTF32() const
{
    VStringConversionCache& cache = privateCache();
    return convertInto(m_data->text, cache.utf32, cache.utf32Size, VUnicodeUtils::convert8to32);
}

wchar_t* VString::toWChar() const
{
    return reinterpret_cast<wchar_t*>(toUTF32());
}

void VString::copyTo(char* buffer, int size) const
{
    if (!buffer || size < 1)
        return;
    int n = vstrlen(m_data->text, size - 1);
    vmemcpy(buffer, m_data->text, n);
    buffer[n] = 0;
}

namespace {

// Copies the code points' units into buffer, at most size - 1 of them, then a 0 unit: the
// same units (a pair possibly cut in half) as copying the converted form would give.
template <typename Unit>
void copyUnits(const char* text, Unit* buffer, int size, int (*encode)(const unsigned int*, Unit*, int))
{
    if (!buffer || size < 1)
        return;
    int written = 0;
    walkCodePoints(reinterpret_cast<const unsigned char*>(text), [&](unsigned int cp) {
        if (cp == 0 || written >= size - 1)
            return false;
        Unit units[3] = {};
        int n = encode(&cp, units, 1);
        for (int i = 0; i < n && written < size - 1; ++i)
            buffer[written++] = units[i];
        return true;
    });
    buffer[written] = 0;
}

int copy32(const unsigned int* src, unsigned int* dst, int)
{
    dst[0] = src[0];
    return 1;
}

} // namespace

void VString::copyTo(unsigned short* buffer, int size) const
{
    copyUnits(m_data->text, buffer, size, VUnicodeUtils::convert32to16);
}

void VString::copyTo(unsigned int* buffer, int size) const
{
    copyUnits(m_data->text, buffer, size, copy32);
}

void VString::copyTo(wchar_t* buffer, int size) const
{
    copyTo(reinterpret_cast<unsigned int*>(buffer), size);
}

const qxplatform::CFStr* VString::toCFString() const
{
    return qxplatform::cfStrCreateWithUTF8(m_data->text);
}

// ---- Concatenation -----------------------------------------------------------------------

VString operator+(VString a, const VString& b)
{
    VString r = VString::createEmpty(a.length() + b.length());
    r.append(a).append(b);
    return r;
}

VString operator+(VString a, const char* b)
{
    VString r = VString::createEmpty(a.length() + vstrlen(b));
    r.append(a).append(b);
    return r;
}

VString operator+(const char* a, const VString& b)
{
    VString r = VString::createEmpty(vstrlen(a) + b.length());
    r.append(a).append(b);
    return r;
}

VString operator+(VString a, char b)
{
    VString r = VString::createEmpty(a.length() + 1);
    r.append(a);
    if (b)
        r.append(b);
    return r;
}

VString operator+(char a, const VString& b)
{
    VString r = VString::createEmpty(b.length() + 1);
    if (a)
        r.append(a);
    r.append(b);
    return r;
}

VString operator+(VString a, wchar_t b)
{
    VString r = VString::createEmpty(a.length() + 4);
    r.append(a).append(b);
    return r;
}

VString operator+(wchar_t a, const VString& b)
{
    VString r = VString::createEmpty(b.length() + 4);
    r.append(a).append(b);
    return r;
}

VString operator+(VString a, const wchar_t* b)
{
    VString r = VString::createEmpty(a.length() + 4 * VUnicodeUtils::len(asUnits(b)));
    r.append(a).append(b);
    return r;
}

VString operator+(const wchar_t* a, const VString& b)
{
    VString r = VString::createEmpty(4 * VUnicodeUtils::len(asUnits(a)) + b.length());
    r.append(a).append(b);
    return r;
}

} // namespace Vesk

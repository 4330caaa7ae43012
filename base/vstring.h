// VString: the one text type of the system. NUL-terminated UTF-8 in a heap block that copies
// share through an atomic reference count (copy-on-write), so storing and passing text costs
// one atomic increment. Converts to and from UTF-16, UTF-32/wchar_t and platform strings.
#pragma once

#include <atomic>
#include <cstdint>

namespace qxplatform {
struct CFStr;
}

namespace Vesk {

// The UTF-16 and UTF-32 forms of one block's text, rebuilt on every request. Owned by the
// block; only a block with a single owner (reference count 1) ever has it written.
struct VStringConversionCache {
    unsigned short* utf16 = nullptr;
    int32_t utf16Size = 0; // units held, terminator of the last conversion included
    unsigned int* utf32 = nullptr;
    int32_t utf32Size = 0;
};

// One heap allocation: header then capacity + 1 text bytes. The length is not stored: it is
// the number of bytes before the first NUL, never above the capacity. A block with a reference
// count above 1 is never written; whoever wants to write makes it private first.
struct VStringContainer {
    std::atomic<int32_t> refCount;
    VStringConversionCache* cache;
    int32_t capacity;
    char text[1]; // capacity + 1 bytes in fact

    // A block with count 1, empty text and room for max(0, capacity) bytes.
    static VStringContainer* create(int capacity);
    void retain() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one frees the cache buffers, the cache and the block.
    void release()
    {
        if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    // Acquire: once the other holders' releases are seen, their reads of the text are done.
    bool isShared() const { return refCount.load(std::memory_order_acquire) != 1; }

private:
    void destroy();
};

// Threading: copies of one string may be made, passed to other threads and destroyed anywhere;
// the shared block is only read. One VString object must not be changed on one thread while
// another thread uses that same object. toUTF16(), toUTF32() and toWChar() count as changes
// of the object: they give it a private block before converting (so each copy converts into
// its own buffers and no other copy can overwrite them); the returned buffer stays valid until
// the next request for the same form on this string, until it is changed, or destroyed.
class VString {
public:
    // The length argument meaning "up to the terminating NUL".
    static constexpr int ToEnd = 0x7fffffff;

    // The process-wide empty text: default-constructed strings share its block.
    static const VString empty;

    VString();
    VString(const VString& other) : m_data(other.m_data) { m_data->retain(); }
    // Shares other's block for (ToEnd, negative); otherwise a private copy of at most length
    // bytes with capacity max(copied, minCapacity).
    VString(const VString& other, int length, int minCapacity = -1);
    VString(const char* s, int length = ToEnd, int minCapacity = -1);
    VString(const unsigned char* s, int length = ToEnd, int minCapacity = -1);
    VString(const unsigned short* s, int length = ToEnd, int minCapacity = -1);
    VString(const unsigned int* s, int length = ToEnd, int minCapacity = -1);
    VString(const wchar_t* s, int length = ToEnd, int minCapacity = -1);
    // Empty text (the shared block) for null or an empty string, and when the platform
    // cannot convert the text.
    explicit VString(const qxplatform::CFStr* s);
    ~VString() { m_data->release(); }

    static VString createEmpty(int capacity);
    static VString fromChar(char c);
    static VString fromChar(wchar_t c);

    VString& operator=(const VString& other);
    VString& assign(const VString& other);
    VString& assign(const char* s, int length = ToEnd);
    VString& assign(const unsigned short* s, int length = ToEnd);
    VString& assign(const unsigned int* s, int length = ToEnd);
    VString& assign(const wchar_t* s, int length = ToEnd);
    VString& assign(char c);
    VString& assign(wchar_t c);

    // Capacity never shrinks; every writer goes through setCapacity or eraseWithNewCapacity,
    // which give the string a private block.
    VString& setCapacity(int capacity);
    VString& makeUnique(int capacity = -1);
    int getCapacity() const { return m_data->capacity; }
    VString& eraseWithNewCapacity(int capacity);
    VString& clear(int capacity = -1);
    VString& setLength(int length);

    // Growth is exact (current length + appended bytes): reserve first when appending in a
    // loop. Appending empty text leaves a shared block shared. The appended text may be this
    // string or lie inside its buffer.
    VString& append(const VString& s);
    VString& append(const char* s, int length = ToEnd);
    VString& append(const unsigned short* s, int length = ToEnd);
    VString& append(const unsigned int* s, int length = ToEnd);
    VString& append(const wchar_t* s, int length = ToEnd);
    VString& append(char c);
    VString& append(wchar_t c);
    VString& operator+=(const VString& s) { return append(s); }
    VString& operator+=(const char* s) { return append(s); }
    VString& operator+=(const unsigned short* s) { return append(s); }
    VString& operator+=(const unsigned int* s) { return append(s); }
    VString& operator+=(const wchar_t* s) { return append(s); }
    VString& operator+=(char c) { return append(c); }
    VString& operator+=(wchar_t c) { return append(c); }

    // A negative position or empty value changes nothing; at or after the end it appends.
    VString& insert(int position, const VString& value);
    // A negative position counts as 0; a negative count means to the end.
    VString& erase(int position, int count = -1);

    int length() const;
    int uniLength() const;
    // The byte at index; 0 outside the block.
    char operator[](int index) const { return charAt(index); }
    char charAt(int index) const;
    // The code point at index (in code points); 0 at or past the end.
    unsigned int uniCharAt(int index) const;
    wchar_t wcharAt(int index) const { return static_cast<wchar_t>(uniCharAt(index)); }
    const char* c_str() const { return m_data->text; }
    const char* toUTF8() const { return m_data->text; }
    bool isEmpty() const { return m_data->text[0] == 0; }
    bool isNotEmpty() const { return m_data->text[0] != 0; }

    // Byte and code-point pieces: length -1 (or any negative) means to the end, (0, -1)
    // shares the block; positions outside the text give the shared empty text.
    VString substr(int position, int length = -1) const;
    VString uniSubstr(int position, int length = -1) const;

    unsigned short* toUTF16() const;
    unsigned int* toUTF32() const;
    wchar_t* toWChar() const;
    // Copy at most size - 1 bytes (units) and a terminator; nothing for size below 1.
    void copyTo(char* buffer, int size) const;
    void copyTo(unsigned short* buffer, int size) const;
    void copyTo(unsigned int* buffer, int size) const;
    void copyTo(wchar_t* buffer, int size) const;
    // A new platform string the caller releases; null when the text is not valid UTF-8.
    const qxplatform::CFStr* toCFString() const;

private:
    explicit VString(VStringContainer* adopted) : m_data(adopted) {}
    // Writable text for builders, valid after setCapacity or eraseWithNewCapacity.
    char* writableText() { return m_data->text; }
    void replaceBlock(VStringContainer* block);
    // Grows the block for n more bytes and returns where they go (after the current text).
    unsigned char* appendRoom(int n);
    void appendBytes(const char* s, int n);
    VStringConversionCache& privateCache() const;

    // Mutable only so that the UTF-16/UTF-32 requests can give the object its own block.
    mutable VStringContainer* m_data;
};

VString operator+(VString a, const VString& b);
VString operator+(VString a, const char* b);
VString operator+(const char* a, const VString& b);
VString operator+(VString a, char b);
VString operator+(char a, const VString& b);
VString operator+(VString a, wchar_t b);
VString operator+(wchar_t a, const VString& b);
VString operator+(VString a, const wchar_t* b);
VString operator+(const wchar_t* a, const VString& b);

// Number parsing and INI value encoding. The parsers never throw and read numbers by the C
// locale's rules whatever the process locale; positions outside the text read nothing.

// Parses one integer (sign, decimal digits, or with allowHex a "0x" form) at the 1-based
// position (below 1 counts as 1). Returns the characters consumed, 0 when there is no number;
// value is written only on success. Values wrap in 32 bits.
int parseNumber(const VString& text, int position, int& value, bool allowHex);
// 1 when the whole text is one number (the empty text counts as one and leaves value alone).
int parseNumber(const VString& text, int& value);
// The run of hexadecimal (decimal) digits at the 0-based start, wrapping in 32 bits; count
// receives the number of digits.
int parseHex(const VString& text, int start, int& count);
int parseInt(const VString& text, int start, int& count);
// The longest floating-point prefix after leading blanks; 0.0 when there is none.
double parseDouble(const VString& text);

// Four upper-case hex digits of the byte length (at most 65535, cut at a character boundary)
// followed by the text itself.
VString EncodeStringForIniFile(const VString& text);
// Reads one encoded text at the 0-based position into out and returns the characters consumed.
// Throws Tr::Exception "illegal ini format" on malformed input, leaving out unchanged.
int DecodeStringFromIniFile(const VString& text, int position, VString& out);

} // namespace Vesk

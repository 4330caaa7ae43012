// VString: the one text type of the system. NUL-terminated UTF-8 in a heap block that copies
// share through an atomic reference count (copy-on-write), so storing and passing text costs
// one atomic increment. Converts to and from UTF-16, UTF-32/wchar_t and platform strings.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <type_traits>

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
    // loop. Appending empty text leaves a shared block shared. The appended (or assigned)
    // text may be this string, lie inside its buffer or be its own toUTF16()/toUTF32()/
    // toWChar() result.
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

    // ---- Formatting and number conversion (vstring_format.cpp) ----
    // Numbers are written and read with the C locale's rules whatever the process locale.

    // Upper-case hexadecimal digits: every hexadecimal output of the library takes them from here.
    static const char* const HexDigits;

    static VString format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // The string's text is the format: never pass text from outside here, format it with "%s".
    template <typename S, typename... Args,
              typename = std::enable_if_t<std::is_same<std::decay_t<S>, VString>::value>>
    static VString format(const S& fmt, Args... args) {
        return format(fmt.c_str(), args...);
    }
    static VString formatVA(const char* fmt, va_list args);
    static VString formatDateTime(const tm* time);
    static VString formatDate(const tm* time);
    static VString formatTime(const tm* time);
    static VString formatDateTime();
    static VString formatDate();
    static VString formatTime();

    static VString fromInt(int value);
    static VString fromInt(unsigned int value);
    static VString fromInt(long long value);
    static VString fromInt(unsigned long long value);
    static VString fromFloat(float value, int width, int precision);
    static VString fromDouble(double value, int width, int precision);

    static VString toHex(unsigned char value);
    static VString toHex(unsigned short value, int digits = 0);
    static VString toHex(unsigned int value, int digits = 0);
    static VString toHex(unsigned long long value, int digits = 0);
    static char toHexChar(int value);
    static VString toHexDump(const unsigned char* data, int size, int maximum = 0);

    bool isNumber() const;
    int parseInt() const;
    long long parseInt64() const;
    int parseIntDef(int defaultValue) const;
    long long parseInt64Def(long long defaultValue) const;
    bool parseInt(int& result, int position = 0, int count = -1) const;
    bool parseInt64(long long& result, int position = 0, int count = -1) const;
    unsigned int parseHex() const;
    unsigned int parseHexDef(unsigned int defaultValue) const;
    bool parseHex(unsigned int& result, int position = 0, int count = -1, bool exact = false) const;
    static int parseHexChar(char c);
    static int parseIntChar(char c);
    int parseHexDump(unsigned char* buffer, int size, int position = 0, int count = -1) const;
    bool parseFloat(float& result, int position = 0) const;
    bool parseDouble(double& result, int position = 0) const;
    float parseFloat(int position = 0) const;
    double parseDouble(int position = 0) const;

    static VString fill(int count, char c);
    // Not for secrets: drawn from the process's rand().
    static VString random(int length, bool upper, bool lower, bool digits);

    // ---- Comparison, search and case (vstring_compare.cpp) ----
    // Exact order is strcmp's on unsigned bytes; ignoreCase folds ASCII letters only. Positions
    // outside the other text are clamped to it.

    int compareWith(const VString& other, int ignoreCase = 0) const;
    int compareWith(const char* other, int ignoreCase = 0) const;
    int compareFilename(const VString& other) const;
    int compareWithSubstr(const VString& other, int position, int count = -1, int ignoreCase = 0) const;
    // Natural order: digit runs compare as numbers, so "Port 2" sorts before "Port 10".
    int compareIndexed(const VString& other, int ignoreCase = 0) const;

    bool equals(const VString& other) const;
    bool equals(const char* other) const;
    bool equalsIgnoreCase(const VString& other) const;
    bool equalsIgnoreCase(const char* other) const;
    bool sameAs(const VString& other, int ignoreCase = 0) const;
    bool sameAs(const char* other, int ignoreCase = 0) const;
    bool sameFilename(const VString& other) const;
    bool sameAsSubstr(const VString& other, int position, int count = -1, int ignoreCase = 0) const;
    bool equalsSubstr(const VString& other, int position, int count = -1) const;
    bool equalsSubstrIgnoreCase(const VString& other, int position, int count = -1) const;

    bool startsWith(const VString& prefix, int ignoreCase = 0) const;
    bool startsWith(const char* prefix, int ignoreCase = 0) const;
    bool startsWith(char c, int ignoreCase = 0) const;
    bool startsWithAtOffset(const VString& prefix, int position, int ignoreCase = 0) const;
    bool endsWith(const VString& suffix, int ignoreCase = 0) const;
    bool endsWith(const char* suffix, int ignoreCase = 0) const;
    bool endsWith(char c, int ignoreCase = 0) const;

    int indexOf(char c, int ignoreCase = 0) const;
    int find(char c) const;
    int lastIndexOf(char c, int ignoreCase = 0) const;
    bool contains(char c, int ignoreCase = 0) const;
    int indexOf(const VString& pattern, int ignoreCase = 0) const;
    int indexOfAtOffset(const VString& pattern, int position, int ignoreCase = 0) const;
    int lastIndexOf(const VString& pattern, int ignoreCase = 0) const;
    bool contains(const VString& pattern, int ignoreCase = 0) const;
    // Wildcards: '*' any run of bytes, '?' exactly one byte; the whole text must match.
    bool matches(const VString& pattern) const;
    bool matchesIgnoreCase(const VString& pattern) const;
    bool hasControlChars() const;

    VString toLower() const;
    VString toUpper() const;
    // Locale-dependent wide case mapping of every code point.
    VString uniToLower() const;
    VString uniToUpper() const;

    static bool isNumberChar(char c);
    static bool isHexNumberChar(char c);
    static bool isLetterOrNumberChar(char c);
    static bool isLetterOrNumberChar(wchar_t c);
    static bool isWhiteSpace(char c);
    static char loCase(char c);
    static char upCase(char c);

    // ---- Escapes, trimming and replacing (vstring_escape.cpp) ----
    // Each returns a new string and shares the source's block when nothing changes.

    VString escape(bool quotes = false, bool hex = false) const;
    VString unescape() const;
    int unescapeToBinary(unsigned char* buffer, int size, int textMode = 0) const;
    VString encodeQuotedPrintable(int lineLength = 76, bool crlf = true) const;
    VString decodeQuotedPrintable() const;

    VString trim() const;
    VString trimStart() const;
    VString trimEnd() const;
    VString removeWhiteSpace() const;
    VString addQuotes(char quote = '"') const;
    VString removeQuotes() const;
    VString removePrefix(const VString& prefix, int ignoreCase = 0) const;
    VString removeSuffix(const VString& suffix, int ignoreCase = 0) const;

    // Callers loop until position reaches the length; an empty token stands between two
    // adjacent separators.
    VString extractTokenizedString(int& position, char separator) const;
    VString replaceAll(const VString& find, const VString& replacement, int ignoreCase = 0) const;
    VString replaceOnce(const VString& find, const VString& replacement, int ignoreCase = 0) const;

    // ---- File names and text files (vstring_path.cpp) ----
    // Paths use '/' only and are taken apart byte by byte, never touching the file system. An
    // extension runs from the last '.' of the last component, dot included (".log"). A result
    // equal to the source shares its block.
    VString extractFileName() const;
    VString extractFileDir() const;
    VString extractFileExtension() const;
    VString removeFileExtension() const;
    VString extractFileNameWithoutExtension() const;
    VString changeFileExt(const VString& extension) const;
    VString addLastBackSlash() const;
    // Replaces the text with the file's content, decoded by its byte-order mark (UTF-8, UTF-16
    // or UTF-32 in either byte order); without a mark the bytes are taken as they are. False
    // when the file cannot be read; the text is kept unless the read broke off part-way.
    bool readFromFile(const VString& path);
    // The text's bytes, unchanged, after the UTF-8 mark when withBOM is set. False when the
    // file cannot be created, a write or the close fails, or the text is empty.
    bool writeToFileUTF8(const VString& path, bool withBOM) const;

private:
    // Builders of the case mappings and replacements: each makes its result in one block.
    VString mapAscii(char (*map)(char)) const;
    VString mapCodePoints(wchar_t (*map)(wchar_t)) const;
    VString replaceOccurrences(const VString& find, const VString& replacement, int ignoreCase, int limit) const;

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

// ---- Helpers shared by the text operations ----

// printf-style formatting into a new string (C locale for numbers); output is cut at 0xFFFFF bytes.
VString VString_format(const char* fmt, va_list args);
// Three-way comparison of two NUL-terminated texts over at most count bytes (0x7FFFFFFF or a
// negative count: the whole texts); count 0 gives 0 for an empty a, else 1.
int VString_compare(const char* a, const char* b, int ignoreCase = 0, int count = 0x7FFFFFFF);
// Leftmost occurrence of a non-empty pattern in text, or null.
const char* VString_find(const char* text, const char* pattern, int ignoreCase = 0);
// Hexadecimal digits from text, as VString::parseHex at position 0.
bool VString_parseHex(const char* text, int count, bool exact, unsigned int& result);

bool operator==(const VString& a, const VString& b);
bool operator!=(const VString& a, const VString& b);
bool operator==(const VString& a, const char* b);
bool operator!=(const VString& a, const char* b);
// The wide text is compared as its UTF-8 encoding.
bool operator==(const VString& a, const wchar_t* b);
bool operator!=(const VString& a, const wchar_t* b);
bool operator<(const VString& a, const VString& b);
bool operator>(const VString& a, const VString& b);
bool operator<=(const VString& a, const VString& b);
bool operator>=(const VString& a, const VString& b);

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

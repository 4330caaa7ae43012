// VString file names and whole text files. Paths are taken apart byte by byte with '/' as the
// only separator; the file readers recognise byte-order marks so that settings, XML and JSON
// files saved as UTF-16 or UTF-32 read as UTF-8 text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/vstring.h"
#include "system/vfile.h"

namespace Vesk {

namespace {

// Index of the last '/' in the first length bytes, -1 when there is none.
int lastSlash(const char* text, int length) {
    for (int i = length - 1; i >= 0; --i) {
        if (text[i] == '/') return i;
    }
    return -1;
}

// Index of the last '.' when it lies in the last path component, else -1.
int extensionDot(const char* text) {
    const char* dot = strrchr(text, '.');
    const char* slash = strrchr(text, '/');
    return dot && (!slash || dot > slash) ? static_cast<int>(dot - text) : -1;
}

enum class Encoding { Bytes, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

struct ByteOrderMark {
    Encoding encoding;
    int length;
};

// The order matters: FF FE 00 00 is taken for UTF-32 before FF FE for UTF-16.
ByteOrderMark detectByteOrderMark(const unsigned char* b, int n) {
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {Encoding::Bytes, 3};
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return {Encoding::Utf32LE, 4};
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) return {Encoding::Utf16LE, 2};
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return {Encoding::Utf16BE, 2};
    if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return {Encoding::Utf32BE, 4};
    return {Encoding::Bytes, 0};
}

// Whole units in host order, a 0 unit after them; an odd trailing byte is dropped.
template <typename Unit>
std::vector<Unit> unitsFromBytes(const unsigned char* bytes, int n, bool bigEndian) {
    const int count = n / static_cast<int>(sizeof(Unit));
    std::vector<Unit> units(static_cast<size_t>(count) + 1, 0);
    for (int i = 0; i < count; ++i) {
        const unsigned char* unit = bytes + i * sizeof(Unit);
        Unit value = 0;
        for (size_t b = 0; b < sizeof(Unit); ++b) {
            const unsigned char byte = bigEndian ? unit[b] : unit[sizeof(Unit) - 1 - b];
            value = static_cast<Unit>(value << 8 | byte);
        }
        units[i] = value;
    }
    return units;
}

// Sets text from raw file bytes, decoded as their byte-order mark says.
void assignDecoded(VString& text, const unsigned char* bytes, int n) {
    const ByteOrderMark mark = detectByteOrderMark(bytes, n < 4 ? n : 4);
    bytes += mark.length;
    n -= mark.length;
    switch (mark.encoding) {
        case Encoding::Bytes:
            text.assign(reinterpret_cast<const char*>(bytes), n);
            break;
        case Encoding::Utf16LE:
        case Encoding::Utf16BE: {
            const auto units =
                unitsFromBytes<unsigned short>(bytes, n, mark.encoding == Encoding::Utf16BE);
            text.assign(units.data(), static_cast<int>(units.size()));
            break;
        }
        case Encoding::Utf32LE:
        case Encoding::Utf32BE: {
            const auto units =
                unitsFromBytes<unsigned int>(bytes, n, mark.encoding == Encoding::Utf32BE);
            text.assign(units.data(), static_cast<int>(units.size()));
            break;
        }
    }
}

}  // namespace

VString VString::extractFileName() const {
    const int slash = lastSlash(c_str(), length());
    return slash < 0 ? *this : substr(slash + 1);
}

VString VString::extractFileDir() const {
    int end = length();
    if (end > 0 && c_str()[end - 1] == '/') --end;
    const int slash = lastSlash(c_str(), end);
    if (slash < 0) return VString();
    if (slash == 0) return VString("/");
    return substr(0, slash);
}

VString VString::extractFileExtension() const {
    const int dot = extensionDot(c_str());
    return dot < 0 ? VString() : substr(dot);
}

VString VString::removeFileExtension() const {
    const int dot = extensionDot(c_str());
    return dot < 0 ? *this : substr(0, dot);
}

VString VString::extractFileNameWithoutExtension() const {
    const int slash = lastSlash(c_str(), length());
    const int dot = extensionDot(c_str());
    if (dot < 0) return slash < 0 ? *this : substr(slash + 1);
    return substr(slash + 1, dot - (slash + 1));
}

VString VString::changeFileExt(const VString& extension) const {
    const int dot = extensionDot(c_str());
    return (dot < 0 ? *this : substr(0, dot)) + extension;
}

VString VString::addLastBackSlash() const {
    const int n = length();
    if (n > 0 && c_str()[n - 1] == '/') return *this;
    return *this + '/';
}

bool VString::readFromFile(const VString& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    const long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1L;
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        // A pipe or device: read through the handle already open, since opening a pipe a second
        // time would lose what its writer had sent.
        int got = 0, allocated = 0;
        unsigned char* block = readOpenFileToMemory(file, path, got, allocated);
        if (!block) return false;
        assignDecoded(*this, block, got);
        freeMemoryMappedFile(block);
        return true;
    }
    if (size >= 0x7FFFFFFF) {
        fclose(file);
        return false;
    }
    const int n = static_cast<int>(size);
    unsigned char head[4];
    const int headLength = n < 4 ? n : 4;
    if (fread(head, 1, static_cast<size_t>(headLength), file) != static_cast<size_t>(headLength)) {
        fclose(file);
        clear();
        return false;
    }
    const ByteOrderMark mark = detectByteOrderMark(head, headLength);
    const int textBytes = n - mark.length;
    const int fromHead = headLength - mark.length;
    const size_t rest = static_cast<size_t>(textBytes - fromHead);
    if (mark.encoding == Encoding::Bytes) {
        // Plain or UTF-8 text is read straight into the string, without a copy.
        eraseWithNewCapacity(textBytes);
        char* text = writableText();
        memcpy(text, head + mark.length, static_cast<size_t>(fromHead));
        const bool complete = fread(text + fromHead, 1, rest, file) == rest;
        fclose(file);
        if (!complete) {
            clear();
            return false;
        }
        text[textBytes] = 0;
        return true;
    }
    std::vector<unsigned char> raw(static_cast<size_t>(n));
    memcpy(raw.data(), head, static_cast<size_t>(headLength));
    const bool complete = fread(raw.data() + headLength, 1, rest, file) == rest;
    fclose(file);
    if (!complete) {
        clear();
        return false;
    }
    assignDecoded(*this, raw.data(), n);
    return true;
}

bool VString::writeToFileUTF8(const VString& path, bool withBOM) const {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
    const int n = length();
    // Empty text leaves an empty file and reports false, as callers have always seen it.
    const bool written = n > 0 && (!withBOM || fwrite(mark, sizeof mark, 1, file) == 1) &&
                         fwrite(c_str(), static_cast<size_t>(n), 1, file) == 1;
    // A full disk may show only when the buffer is flushed on closing.
    const bool closed = fclose(file) == 0;
    return written && closed;
}

}  // namespace Vesk

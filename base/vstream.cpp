// vstream: file and memory byte streams.
#include "base/vstream.h"

#include <climits>
#include <cstring>

#include "base/vcstring.h"

namespace Vesk {

namespace {

// A name that still follows the old path's file-name part follows the new path; a name chosen
// otherwise stays.
void followPath(VString& name, const VString& oldPath, const VString& newPath) {
    if (name.isEmpty() || name.equals(oldPath.extractFileName())) name = newPath.extractFileName();
}

template <typename T>
int writeBigEndian(VOutputStream& stream, T value) {
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
    return stream.write(bytes, sizeof(T));
}

template <typename T>
int writeLittleEndian(VOutputStream& stream, T value) {
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    return stream.write(bytes, sizeof(T));
}

template <typename T>
T readBigEndian(VInputStream& stream) {
    unsigned char bytes[sizeof(T)] = {};
    stream.read(bytes, sizeof(T));
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes[i]);
    return value;
}

template <typename T>
T readLittleEndian(VInputStream& stream) {
    unsigned char bytes[sizeof(T)] = {};
    stream.read(bytes, sizeof(T));
    T value = 0;
    for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | bytes[i]);
    return value;
}

}  // namespace

// ---- VOutputStream ----

VOutputStream::VOutputStream() : lineEnd("\r\n") {}

VOutputStream::~VOutputStream() = default;

void VOutputStream::setCapacity(int) {}

int VOutputStream::writeString(const VString& text) {
    return write(text.c_str(), text.length());
}

int VOutputStream::writeString(const char* bytes, int length) {
    if (length < 0) length = vstrlen(bytes);
    return write(bytes, length);
}

int VOutputStream::writeLine(const VString& text) {
    return writeString(text) && writeString(lineEnd) ? 1 : 0;
}

int VOutputStream::writeLine() {
    return writeString(lineEnd);
}

int VOutputStream::writeLine(char byte) {
    return write(&byte, 1) && writeString(lineEnd) ? 1 : 0;
}

int VOutputStream::writeByte(unsigned char byte) {
    return write(&byte, 1);
}

int VOutputStream::writeInt16BE(uint16_t value) {
    return writeBigEndian(*this, value);
}
int VOutputStream::writeInt32BE(uint32_t value) {
    return writeBigEndian(*this, value);
}
int VOutputStream::writeInt64BE(uint64_t value) {
    return writeBigEndian(*this, value);
}
int VOutputStream::writeInt16LE(uint16_t value) {
    return writeLittleEndian(*this, value);
}
int VOutputStream::writeInt32LE(uint32_t value) {
    return writeLittleEndian(*this, value);
}
int VOutputStream::writeInt64LE(uint64_t value) {
    return writeLittleEndian(*this, value);
}
int VOutputStream::writeInt16(uint16_t value) {
    return writeLittleEndian(*this, value);
}
int VOutputStream::writeInt32(uint32_t value) {
    return writeLittleEndian(*this, value);
}

// ---- VInputStream ----

VInputStream::VInputStream() = default;

VInputStream::~VInputStream() = default;

uint8_t VInputStream::readByte() {
    return readBigEndian<uint8_t>(*this);
}
uint16_t VInputStream::readInt16BE() {
    return readBigEndian<uint16_t>(*this);
}
uint32_t VInputStream::readInt32BE() {
    return readBigEndian<uint32_t>(*this);
}
uint16_t VInputStream::readInt16LE() {
    return readLittleEndian<uint16_t>(*this);
}
uint32_t VInputStream::readInt32LE() {
    return readLittleEndian<uint32_t>(*this);
}
uint16_t VInputStream::readInt16() {
    return readLittleEndian<uint16_t>(*this);
}
uint32_t VInputStream::readInt32() {
    return readLittleEndian<uint32_t>(*this);
}

// ---- VFileOutputStream ----

VFileOutputStream::VFileOutputStream() = default;

VFileOutputStream::VFileOutputStream(const VString& path) : path(path) {
    name = path.extractFileName();
}

VFileOutputStream::~VFileOutputStream() {
    close();
}

void VFileOutputStream::setFilename(const VString& newPath) {
    if (!newPath.sameFilename(path)) close();
    followPath(name, path, newPath);
    path = newPath;
}

int VFileOutputStream::open(bool append) {
    if (path.isEmpty()) return 0;
    close();
    file = fopen(path.c_str(), append ? "ab" : "wb");
    return file ? 1 : 0;
}

int VFileOutputStream::close() {
    if (!file) return 1;
    const int closed = fclose(file) == 0 ? 1 : 0;
    file = nullptr;
    return closed;
}

int VFileOutputStream::write(const void* bytes, int count) {
    if (!file) return 0;
    if (count <= 0) return 1;
    return fwrite(bytes, static_cast<size_t>(count), 1, file) == 1 ? 1 : 0;
}

// ---- VMemOutputStream ----

VMemOutputStream::VMemOutputStream() = default;

VMemOutputStream::VMemOutputStream(int initialCapacity, int growthStep) : growthStep(growthStep) {
    if (initialCapacity > 0) {
        buffer = new unsigned char[initialCapacity];
        capacity = initialCapacity;
    }
}

VMemOutputStream::~VMemOutputStream() {
    delete[] buffer;
}

int VMemOutputStream::write(const void* bytes, int count) {
    if (count <= 0) return 1;
    if (count > INT_MAX - size) return 0;
    assertDataSize(size + count);
    memcpy(buffer + size, bytes, static_cast<size_t>(count));
    size += count;
    return 1;
}

void VMemOutputStream::setCapacity(int count) {
    assertDataSize(count);
}

int VMemOutputStream::assertDataSize(int count) {
    if (count <= 0 || (buffer && capacity >= count)) return 1;
    // A fixed step rather than doubling: writers that know their total announce it first.
    long long grown = buffer ? static_cast<long long>(capacity) + growthStep : count;
    if (grown < count) grown = count;
    if (grown > INT_MAX) grown = INT_MAX;
    auto* larger = new unsigned char[static_cast<size_t>(grown)];
    if (size > 0) memcpy(larger, buffer, static_cast<size_t>(size));
    delete[] buffer;
    buffer = larger;
    capacity = static_cast<int>(grown);
    return 1;
}

void VMemOutputStream::reset(int newCapacity) {
    size = 0;
    if (newCapacity < 0 || newCapacity == capacity) return;
    delete[] buffer;
    buffer = newCapacity > 0 ? new unsigned char[newCapacity] : nullptr;
    capacity = newCapacity;
}

VString VMemOutputStream::GetText() const {
    if (size == 0) return VString();
    return VString(reinterpret_cast<const char*>(buffer), size);
}

unsigned char* VMemOutputStream::stealData() {
    unsigned char* stolen = buffer;
    buffer = nullptr;
    size = 0;
    capacity = 0;
    return stolen;
}

// ---- VFileInputStream ----

VFileInputStream::VFileInputStream() = default;

VFileInputStream::VFileInputStream(const VString& path) : path(path) {
    name = path.extractFileName();
}

VFileInputStream::~VFileInputStream() {
    close();
}

void VFileInputStream::setFilename(const VString& newPath) {
    if (!newPath.sameFilename(path)) close();
    followPath(name, path, newPath);
    path = newPath;
}

int VFileInputStream::open() {
    if (path.isEmpty()) return 0;
    close();
    file = fopen(path.c_str(), "rb");
    if (!file) return 0;
    // A file that cannot seek keeps size 0 and is read until read() gives 0.
    if (fseek(file, 0, SEEK_END) == 0) {
        const long end = ftell(file);
        size = end < 0 ? 0 : end > INT_MAX ? INT_MAX : static_cast<int>(end);
        fseek(file, 0, SEEK_SET);
    }
    clearerr(file);
    return 1;
}

void VFileInputStream::close() {
    if (file) fclose(file);
    file = nullptr;
    size = 0;
}

int VFileInputStream::getPosition() const {
    if (!file) return 0;
    const long position = ftell(file);
    return position < 0 ? 0 : position > INT_MAX ? INT_MAX : static_cast<int>(position);
}

int VFileInputStream::read(void* buffer, int count) {
    if (!file) return -1;
    if (count <= 0) return 0;
    const size_t got = fread(buffer, 1, static_cast<size_t>(count), file);
    if (got > 0) return static_cast<int>(got);
    return ferror(file) ? -1 : 0;
}

int VFileInputStream::available() {
    if (!file) return 0;
    const int left = size - getPosition();
    return left > 0 ? left : 0;
}

// ---- VMemInputStream ----

VMemInputStream::VMemInputStream() = default;

VMemInputStream::VMemInputStream(const void* data, int length, bool copy, bool takeOwnership) {
    setData(data, length, copy, takeOwnership);
}

VMemInputStream::~VMemInputStream() {
    release();
}

void VMemInputStream::release() {
    if (owned) delete[] data;
    data = nullptr;
    size = 0;
    owned = false;
}

void VMemInputStream::setData(const void* newData, int length, bool copy, bool takeOwnership) {
    position = 0;
    release();
    if (!newData || length <= 0) return;
    size = length;
    if (copy) {
        auto* own = new unsigned char[length];
        memcpy(own, newData, static_cast<size_t>(length));
        data = own;
        owned = true;
    } else {
        data = static_cast<const unsigned char*>(newData);
        owned = takeOwnership;
    }
}

int VMemInputStream::read(void* buffer, int count) {
    if (count <= 0 || position >= size) return 0;
    const int n = count < size - position ? count : size - position;
    memcpy(buffer, data + position, static_cast<size_t>(n));
    position += n;
    return n;
}

int VMemInputStream::available() {
    return size - position;
}

int VMemInputStream::seek(int offset, int origin) {
    long long target;
    switch (origin) {
        case SeekFromBeginning:
            target = offset;
            break;
        case SeekFromEnd:
            target = static_cast<long long>(size) - offset;
            break;
        case SeekFromCurrent:
            target = static_cast<long long>(position) + offset;
            break;
        default:
            return position;
    }
    position = static_cast<int>(target < 0 ? 0 : target > size ? size : target);
    return position;
}

}  // namespace Vesk

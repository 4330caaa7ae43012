// vstream: byte sinks and sources between the library's text formats and files or memory. The
// INI, JSON and XML writers and the string list's saver write to a VOutputStream; the string
// list's loader and the INI reader read from a VInputStream.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/vstring.h"

namespace Vesk {

// A byte sink. write() is the only primitive; every helper goes through it and returns 1 on
// success, 0 on failure. The line end ("\r\n" after construction) is a property of the stream
// that writers may swap for their own and restore afterwards. One thread at a time.
class VOutputStream {
public:
    VOutputStream();
    virtual ~VOutputStream();
    VOutputStream(const VOutputStream&) = delete;
    VOutputStream& operator=(const VOutputStream&) = delete;

    virtual int write(const void* bytes, int count) = 0;
    // A hint of how many bytes will follow; sinks that can use it reserve room.
    virtual void setCapacity(int count);

    int writeString(const VString& text);
    // length bytes, or the bytes up to the first NUL when length is negative.
    int writeString(const char* bytes, int length = -1);
    int writeLine(const VString& text);
    int writeLine();
    int writeLine(char byte);
    int writeByte(unsigned char byte);
    int writeInt16BE(uint16_t value);
    int writeInt32BE(uint32_t value);
    int writeInt64BE(uint64_t value);
    int writeInt16LE(uint16_t value);
    int writeInt32LE(uint32_t value);
    int writeInt64LE(uint64_t value);
    int writeInt16(uint16_t value);
    int writeInt32(uint32_t value);
    // Every entry of a string list followed by the line end, the total announced first; stops
    // at the first failed write. A template so that this unit does not depend on the list,
    // whose own saver depends on the streams.
    template <typename StringList>
    int writeStrings(const StringList& list) {
        setCapacity(list.getTextLen(lineEnd.length()));
        for (int i = 0; i < list.getCount(); ++i) {
            if (!writeLine(list[i])) return 0;
        }
        return 1;
    }

    const VString& getName() const { return name; }
    void setName(const VString& newName) { name = newName; }
    const VString& getLineEnd() const { return lineEnd; }
    void setLineEnd(const VString& newLineEnd) { lineEnd = newLineEnd; }

protected:
    VString name;
    VString lineEnd;
};

// A byte source. read() returns the number of bytes read, 0 at the end of the data and a
// negative number on an error. The typed readers zero-fill what a short read leaves missing and
// report nothing. One thread at a time.
class VInputStream {
public:
    VInputStream();
    virtual ~VInputStream();
    VInputStream(const VInputStream&) = delete;
    VInputStream& operator=(const VInputStream&) = delete;

    virtual int read(void* buffer, int count) = 0;
    // Bytes left.
    virtual int available() = 0;

    uint8_t readByte();
    uint16_t readInt16BE();
    uint32_t readInt32BE();
    uint16_t readInt16LE();
    uint32_t readInt32LE();
    uint16_t readInt16();
    uint32_t readInt32();

    const VString& getName() const { return name; }
    void setName(const VString& newName) { name = newName; }

protected:
    VString name;
};

// Writes to a file through the buffered C streams. The name follows the path's file-name part
// unless it was set to something else. The file is open exactly while the handle is not null.
class VFileOutputStream : public VOutputStream {
public:
    VFileOutputStream();
    explicit VFileOutputStream(const VString& path);
    ~VFileOutputStream() override;

    void setFilename(const VString& newPath);
    const VString& getFilename() const { return path; }
    // Opens the path for appending or, without the flag, creates or empties it; 1 when opened.
    int open(bool append = false);
    // 1 unless buffered bytes could not be flushed on closing (a full disk shows up here).
    int close();
    int isOpen() const { return file != nullptr; }

    int write(const void* bytes, int count) override;

private:
    VString path;
    FILE* file = nullptr;
};

// Collects the written bytes in memory. The buffer grows by at least the growth step once it
// exists and is exactly as large as the first need before that.
class VMemOutputStream : public VOutputStream {
public:
    VMemOutputStream();
    explicit VMemOutputStream(int initialCapacity, int growthStep = 8192);
    ~VMemOutputStream() override;

    // Always 1 unless the total would not fit in 2 GiB.
    int write(const void* bytes, int count) override;
    void setCapacity(int count) override;
    // Makes room for count bytes in total; returns 1.
    int assertDataSize(int count);
    // Forgets the written bytes; a capacity of 0 or more also replaces the buffer by one of
    // exactly that size.
    void reset(int capacity = -1);

    VString GetText() const;
    const unsigned char* getData() const { return buffer; }
    int getSize() const { return size; }
    int getCapacity() const { return capacity; }
    // Hands the buffer to the caller, who frees it with delete[]; the stream starts afresh.
    unsigned char* stealData();

private:
    unsigned char* buffer = nullptr;
    int size = 0;
    int capacity = 0;
    int growthStep = 8192;
};

// Reads a file through the buffered C streams. The size is the length measured at opening
// (0 while closed, and for files that cannot seek).
class VFileInputStream : public VInputStream {
public:
    VFileInputStream();
    explicit VFileInputStream(const VString& path);
    ~VFileInputStream() override;

    void setFilename(const VString& newPath);
    const VString& getFilename() const { return path; }
    int open();
    void close();
    int isOpen() const { return file != nullptr; }
    int getSize() const { return size; }
    int getPosition() const;

    int read(void* buffer, int count) override;
    int available() override;

private:
    VString path;
    FILE* file = nullptr;
    int size = 0;
};

// Reads from a block of memory, its own copy, the caller's block taken over (freed with
// delete[]), or the caller's block merely borrowed. 0 <= position <= size always holds.
class VMemInputStream : public VInputStream {
public:
    enum SeekOrigin { SeekFromBeginning = 0, SeekFromEnd = 1, SeekFromCurrent = 2 };

    VMemInputStream();
    VMemInputStream(const void* data, int length, bool copy = false, bool takeOwnership = false);
    ~VMemInputStream() override;

    void setData(const void* data, int length, bool copy = false, bool takeOwnership = false);
    int read(void* buffer, int count) override;
    int available() override;
    // Moves to the target clamped to the data; an unknown origin stays put. Returns the position.
    int seek(int offset, int origin);

private:
    void release();

    const unsigned char* data = nullptr;
    int position = 0;
    int size = 0;
    bool owned = false;
};

}  // namespace Vesk

// vfile: file-system services on the POSIX calls and the buffered C file streams.
#include "system/vfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Vesk {

namespace {

bool statPath(const VString& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

// A buffered write that meets a full disk often fails only when the buffer is flushed, so the
// close decides as much as the writes did.
int closeWritten(FILE* file, bool written) {
    const bool closed = fclose(file) == 0;
    return written && closed ? 1 : 0;
}

void setError(VString* error, const char* message, const VString& path) {
    if (error) *error = VString(message) + path;
}

void setOutOfMemory(VString* error, long long blockLength) {
    if (!error) return;
    char message[80];
    snprintf(message, sizeof message, "out of memory (trying to allocate %lld bytes).",
             blockLength);
    *error = VString(message);
}

// The whole-file reader's failures all end alike: the file closed, the block freed, nothing
// allocated.
unsigned char* failRead(FILE* file, unsigned char* block, int& allocated) {
    fclose(file);
    free(block);
    allocated = 0;
    return nullptr;
}

unsigned char* readKnownLength(FILE* file, long long length, const VString& path, int& size,
                               int& allocated, VString* error, int extra) {
    // An empty file still gives a valid block.
    const long long blockLength = (extra == 0 && length == 0) ? 4 : extra + length;
    if (blockLength >= INT_MAX) {
        setError(error, "file too large (2GB limit): ", path);
        return failRead(file, nullptr, allocated);
    }
    auto* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(blockLength)));
    if (!block) {
        setOutOfMemory(error, blockLength);
        return failRead(file, nullptr, allocated);
    }
    allocated = static_cast<int>(blockLength);
    if (fread(block, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
        setError(error, "error reading file into buffer : ", path);
        return failRead(file, block, allocated);
    }
    fclose(file);
    size = static_cast<int>(length);
    return block;
}

// Pipes and devices cannot tell their length up front: the block grows by one chunk per step.
unsigned char* readUntilEnd(FILE* file, const VString& path, int& size, int& allocated,
                            VString* error, int extra, int chunk) {
    if (chunk <= 0) chunk = 1024;
    unsigned char* block = nullptr;
    long long room = chunk;
    long long got = 0;
    for (;;) {
        const long long blockLength = extra + room;
        if (blockLength >= INT_MAX) {
            setError(error, "file too large (2GB limit): ", path);
            return failRead(file, block, allocated);
        }
        auto* grown = static_cast<unsigned char*>(realloc(block, static_cast<size_t>(blockLength)));
        if (!grown) {
            setOutOfMemory(error, blockLength);
            return failRead(file, block, allocated);
        }
        block = grown;
        allocated = static_cast<int>(blockLength);
        const size_t wanted = static_cast<size_t>(room - got);
        const size_t read = fread(block + got, 1, wanted, file);
        got += static_cast<long long>(read);
        if (read < wanted) {
            if (ferror(file)) {
                setError(error, "error reading file into buffer : ", path);
                return failRead(file, block, allocated);
            }
            fclose(file);
            size = static_cast<int>(got);
            return block;
        }
        room += chunk;
    }
}

}  // namespace

int IsAbsoluteFilename(const VString& name) {
    auto p = reinterpret_cast<const unsigned char*>(name.c_str());
    while (*p == '"' || (*p != 0 && *p < '!')) ++p;
    return p[0] == '/' && p[1] != 0 ? 1 : 0;
}

VString MakeAbsoluteFilename(const VString& name, const VString& baseDir) {
    if (IsAbsoluteFilename(name)) return name;
    const char* relative = name.c_str();
    if (relative[0] == '.' && relative[1] == '/') relative += 2;
    return baseDir.addLastBackSlash() + relative;
}

VString getCurrentDirectory() {
    char buffer[400];
    if (!getcwd(buffer, sizeof buffer)) return VString();
    return VString(buffer);
}

VString GetTempDir() {
    return VString("/tmp");
}

VString GetTempFilename(const VString& templ) {
    VString dir = templ;
    VString prefix("temp");
    VString extension(".tmp");
    if (templ.isEmpty()) {
        dir = GetTempDir();
    } else if (!DirExists(templ)) {
        dir = templ.extractFileDir();
        if (dir.isEmpty()) dir = GetTempDir();
        const VString name = templ.extractFileNameWithoutExtension();
        if (name.isNotEmpty()) prefix = name + "_tmp";
        const VString ownExtension = templ.extractFileExtension();
        if (ownExtension.isNotEmpty()) extension = ownExtension;
    }
    dir = dir.addLastBackSlash();
    VString candidate;
    do {
        candidate = dir + prefix + VString::random(6, 1, 0, 1) + extension;
    } while (FileExists(candidate));
    return candidate;
}

int DirExists(const VString& path) {
    struct stat info;
    return statPath(path, info) && S_ISDIR(info.st_mode) ? 1 : 0;
}

int FileExists(const VString& path) {
    struct stat info;
    return statPath(path, info) && !S_ISDIR(info.st_mode) ? 1 : 0;
}

int DirOrFileExists(const VString& path) {
    struct stat info;
    return statPath(path, info) ? 1 : 0;
}

void TruncateFile(const VString& path) {
    if (FILE* file = fopen(path.c_str(), "w")) fclose(file);
}

int FileIsReadOnly(const VString& path) {
    return access(path.c_str(), W_OK) != 0 ? 1 : 0;
}

int FileRename(const VString& from, const VString& to) {
    // Rename onto the target in one step: POSIX rename replaces it atomically, whereas deleting
    // the target first would lose it whenever the rename then failed. The retries are for file
    // systems and scanners that hold a file briefly.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

int FileDelete(const VString& path) {
    return ::remove(path.c_str()) == 0 ? 1 : 0;
}

int FileCopy(const VString& from, const VString& to) {
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) return 0;
    // Opening the target for writing would empty the source when both are the same file.
    struct stat source, target;
    if (fstat(fileno(in), &source) == 0 && statPath(to, target) && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino) {
        fclose(in);
        return 0;
    }
    FILE* out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    unsigned char block[8192];
    bool written = true;
    size_t count;
    while ((count = fread(block, 1, sizeof block, in)) > 0) {
        if (fwrite(block, 1, count, out) != count) {
            written = false;
            break;
        }
    }
    if (ferror(in)) written = false;
    fclose(in);
    return closeWritten(out, written);
}

unsigned int getFileSize(const VString& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return 0xFFFFFFFFu;
    const long end = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1L;
    fclose(file);
    return static_cast<unsigned int>(end);
}

int getFileInfo(const VString& path, struct tm* modified, unsigned int* size) {
    struct stat info;
    if (!statPath(path, info)) return 0;
    if (modified) {
        const time_t when = info.st_mtime;
        localtime_r(&when, modified);
    }
    if (size) {
        *size =
            info.st_size < 0 ? 0xFFFFFFFFu : static_cast<unsigned int>(info.st_size & 0xFFFFFFFF);
    }
    return 1;
}

int ForceDirectories(const VString& path) {
    if (path.isEmpty()) return 0;
    const char* text = path.c_str();
    if (strcmp(text, "/") == 0 || DirExists(path)) return 1;
    const char* lastSlash = strrchr(text, '/');
    if (!lastSlash || lastSlash == text) return 0;
    if (!ForceDirectories(VString(text, static_cast<int>(lastSlash - text)))) return 0;
    if (mkdir(text, 0777) == 0) return 1;
    // Someone else may have created it meanwhile; what counts is that it exists now.
    return DirExists(path);
}

unsigned char* readFileToMemory(const VString& path, int& size, int& allocated, VString* error,
                                int extra, int chunk) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        setError(error, "error opening file: : ", path);
        return nullptr;
    }
    return readOpenFileToMemory(file, path, size, allocated, error, extra, chunk);
}

unsigned char* readOpenFileToMemory(FILE* file, const VString& path, int& size, int& allocated,
                                    VString* error, int extra, int chunk) {
    size = 0;
    if (extra < 0) extra = 0;
    const long length = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1L;
    if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) {
        return readKnownLength(file, length, path, size, allocated, error, extra);
    }
    clearerr(file);
    return readUntilEnd(file, path, size, allocated, error, extra, chunk);
}

unsigned char* getMemoryMappedFile(const VString& path, int& size, VString* error) {
    int allocated = 0;
    return readFileToMemory(path, size, allocated, error, 0, 0);
}

void freeMemoryMappedFile(void* block) {
    free(block);
}

int saveMemoryToFile(const VString& path, const unsigned char* data, int length, VString*) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return 0;
    const bool written = length <= 0 || fwrite(data, 1, static_cast<size_t>(length), file) ==
                                            static_cast<size_t>(length);
    return closeWritten(file, written);
}

void* VMemBlock_readFile(const VString& path, int& count, int& allocated, int elementSize,
                         VString* error) {
    if (elementSize < 1) elementSize = 1;
    unsigned char* block = readFileToMemory(path, count, allocated, error, 0, 0);
    if (block) {
        count /= elementSize;
        allocated /= elementSize;
    }
    return block;
}

int VMemBlock_saveToFile(const VString& path, const void* data, int count, int elementSize,
                         VString* error) {
    const long long bytes = static_cast<long long>(count) * elementSize;
    if (bytes > INT_MAX) return 0;
    return saveMemoryToFile(path, static_cast<const unsigned char*>(data),
                            static_cast<int>(bytes < 0 ? 0 : bytes), error);
}

}  // namespace Vesk

// vfile: the file-system services of the whole system: absolute and temporary file names,
// existence tests, rename, copy, delete, size and date, directory creation, and reading or
// writing a whole file as one memory block. Used by the INI and XML writers, the text readers
// and the master object's settings backups.
#pragma once

#include <cstdio>
#include <ctime>

#include "base/vstring.h"

namespace Vesk {

// Paths are UTF-8 with '/' as separator and reach the POSIX calls unchanged. The functions keep
// no state and may be called from any thread; nothing locks a file, so callers decide who may
// touch which file. Failures are reported by the result only (0, -1, null or empty text); the
// whole-file readers alone also put a message into the error text the caller passes.

// 1 when the name, after leading double quotes and blanks, is '/' followed by at least one byte.
int IsAbsoluteFilename(const VString& name);
// An absolute name unchanged; otherwise baseDir, a '/', and the name without a leading "./".
VString MakeAbsoluteFilename(const VString& name, const VString& baseDir);

VString getCurrentDirectory();
VString GetTempDir();
// A fresh name for a temporary file beside the template (a file name or a directory); the file
// is not created, so two callers asking at once may in theory get the same name.
VString GetTempFilename(const VString& templ);

int DirExists(const VString& path);
// A FIFO or a device counts as a file.
int FileExists(const VString& path);
int DirOrFileExists(const VString& path);

void TruncateFile(const VString& path);
int FileIsReadOnly(const VString& path);
// Moves from onto to, replacing an existing target; 1 on success.
int FileRename(const VString& from, const VString& to);
int FileDelete(const VString& path);
// 1 only when every byte reached the target and the target was closed cleanly.
int FileCopy(const VString& from, const VString& to);

// The size in bytes, 0xFFFFFFFF when the file cannot be opened (sizes above 4 GiB are out of
// range).
unsigned int getFileSize(const VString& path);
// 0 when the path cannot be examined; otherwise 1 with the local modification time and the size
// (0xFFFFFFFF when it does not fit) stored where the pointers are not null.
int getFileInfo(const VString& path, struct tm* modified, unsigned int* size);

// Creates the directory and its missing parents; 1 when the directory exists afterwards. Names
// directly under the root and relative one-part names are not created.
int ForceDirectories(const VString& path);

// The whole file in a new malloc'ed block with `extra` uninitialised spare bytes after the
// content. size receives the content length, allocated the block length. Files that cannot
// seek (pipes, devices) are read in steps of `chunk` bytes (1024 when not positive). Null on
// failure, with a message in *error when error is not null.
unsigned char* readFileToMemory(const VString& path, int& size, int& allocated,
                                VString* error = nullptr, int extra = 0, int chunk = 0);
// The same for a file the caller has already opened for reading; the reader closes it. A pipe
// must be read through the handle it was opened with: opening it again would lose what its
// writer had sent. path only names the file in messages.
unsigned char* readOpenFileToMemory(FILE* file, const VString& path, int& size, int& allocated,
                                    VString* error = nullptr, int extra = 0, int chunk = 0);
// The file is read, not mapped; the name is kept for its callers.
unsigned char* getMemoryMappedFile(const VString& path, int& size, VString* error = nullptr);
void freeMemoryMappedFile(void* block);

// Creates or truncates the file and writes length bytes; 1 only when all of them reached the
// file and it was closed cleanly. The error text is left alone.
int saveMemoryToFile(const VString& path, const unsigned char* data, int length,
                     VString* error = nullptr);

// readFileToMemory without spare bytes, with count and allocated in elements of elementSize
// bytes (an element size below 1 counts as 1).
void* VMemBlock_readFile(const VString& path, int& count, int& allocated, int elementSize,
                         VString* error = nullptr);
int VMemBlock_saveToFile(const VString& path, const void* data, int count, int elementSize,
                         VString* error = nullptr);

}  // namespace Vesk

#include "system/vfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

using namespace Vesk;

namespace {

VString V(const std::string& text) {
    return VString(text.c_str());
}

std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// Feeds bytes into a FIFO from a thread of its own: opening either end blocks until the other
// end is opened too.
class FifoWriter {
public:
    FifoWriter(const std::string& fifo, std::string bytes)
        : thread([fifo, bytes] {
              FILE* out = fopen(fifo.c_str(), "wb");
              if (!out) return;
              fwrite(bytes.data(), 1, bytes.size(), out);
              fclose(out);
          }) {}
    ~FifoWriter() { thread.join(); }

private:
    std::thread thread;
};

// prefix, six upper-case letters or digits, extension.
bool isTempName(const std::string& name, const std::string& prefix, const std::string& extension) {
    if (name.size() != prefix.size() + 6 + extension.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(prefix.size() + 6, extension.size(), extension) != 0) return false;
    for (size_t i = prefix.size(); i < prefix.size() + 6; ++i) {
        if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= '0' && name[i] <= '9')))
            return false;
    }
    return true;
}

}  // namespace

TEST(VFileNames, IsAbsoluteFilenameNeedsASlashFollowedByMore) {
    const struct {
        const char* name;
        int absolute;
    } cases[] = {
        {"/a", 1},     {"/", 0},         {"\"/abs/x\"", 1}, {"a/b", 0}, {"", 0},
        {"  \t/a", 1}, {"\" \"/a b", 1}, {"./a", 0},        {"x/", 0},  {"\"/", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAbsoluteFilename(VString(c.name)), c.absolute) << c.name;
}

TEST(VFileNames, MakeAbsoluteFilenameJoinsRelativeNamesToTheBase) {
    const struct {
        const char* name;
        const char* base;
        const char* expected;
    } cases[] = {
        {"./x.ini", "/base", "/base/x.ini"},
        {"x.ini", "/base/", "/base/x.ini"},
        {"/abs/x", "/base", "/abs/x"},
        {" \"/abs/x\"", "/base", " \"/abs/x\""},
        {"sub/./x", "/b", "/b/sub/./x"},
        {"././x", "/b", "/b/./x"},
        {"x", "", "/x"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(MakeAbsoluteFilename(VString(c.name), VString(c.base)).c_str(), c.expected)
            << c.name << " in " << c.base;
    }
}

TEST(VFileNames, CurrentAndTemporaryDirectories) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(getCurrentDirectory().c_str(), cwd);
    EXPECT_STREQ(GetTempDir().c_str(), "/tmp");
}

class VFile : public TempFolderTest {};

TEST_F(VFile, GetTempFilenameBuildsAFreshNameBesideTheTemplate) {
    const struct {
        std::string templ;
        std::string prefix;
        std::string extension;
    } cases[] = {
        {"", "/tmp/temp", ".tmp"},
        {root, root + "/temp", ".tmp"},
        {root + "/", root + "/temp", ".tmp"},
        {root + "/settings.vqxs", root + "/settings_tmp", ".vqxs"},
        {root + "/noext", root + "/noext_tmp", ".tmp"},
        {root + "/.profile", root + "/temp", ".profile"},
        {"relative.ini", "/tmp/relative_tmp", ".ini"},
    };
    for (const auto& c : cases) {
        const VString name = GetTempFilename(V(c.templ));
        EXPECT_TRUE(isTempName(name.c_str(), c.prefix, c.extension))
            << c.templ << " gave " << name.c_str();
        EXPECT_FALSE(DirOrFileExists(name)) << "the temporary file must not be created";
    }
}

TEST_F(VFile, GetTempFilenameGivesDifferentNamesOnRepeatedCalls) {
    const VString first = GetTempFilename(V(root));
    const VString second = GetTempFilename(V(root));
    EXPECT_STRNE(first.c_str(), second.c_str());
}

TEST_F(VFile, ExistenceTestsTellFilesFromDirectories) {
    writeBytes("file", "x");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0777), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    const struct {
        std::string name;
        int file, dir, either;
    } cases[] = {
        {path("file"), 1, 0, 1}, {path("dir"), 0, 1, 1},     {path("fifo"), 1, 0, 1},
        {"/dev/null", 1, 0, 1},  {path("missing"), 0, 0, 0}, {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileExists(V(c.name)), c.file) << c.name;
        EXPECT_EQ(DirExists(V(c.name)), c.dir) << c.name;
        EXPECT_EQ(DirOrFileExists(V(c.name)), c.either) << c.name;
    }
}

TEST_F(VFile, TruncateFileEmptiesOrCreates) {
    writeBytes("full", "content");
    TruncateFile(V(path("full")));
    TruncateFile(V(path("new")));
    TruncateFile(V(path("missing-dir/x")));
    EXPECT_TRUE(exists("full"));
    EXPECT_EQ(readBytes("full"), "");
    EXPECT_TRUE(exists("new"));
    EXPECT_FALSE(exists("missing-dir"));
}

TEST_F(VFile, FileIsReadOnlyWhenTheProcessMayNotWrite) {
    writeBytes("writable", "x");
    EXPECT_EQ(FileIsReadOnly(V(path("writable"))), 0);
    EXPECT_EQ(FileIsReadOnly(V(path("missing"))), 1);
    if (geteuid() != 0) {
        writeBytes("locked", "x");
        ASSERT_EQ(chmod(path("locked").c_str(), 0444), 0);
        EXPECT_EQ(FileIsReadOnly(V(path("locked"))), 1);
    }
}

TEST_F(VFile, FileRenameReplacesAnExistingTarget) {
    writeBytes("from", "new content");
    writeBytes("to", "old content");
    EXPECT_EQ(FileRename(V(path("from")), V(path("to"))), 1);
    EXPECT_FALSE(exists("from"));
    EXPECT_EQ(readBytes("to"), "new content");
}

TEST_F(VFile, FileRenameOfAMissingSourceFailsAndKeepsTheTarget) {
    writeBytes("to", "old content");
    EXPECT_EQ(FileRename(V(path("missing")), V(path("to"))), 0);
    EXPECT_EQ(readBytes("to"), "old content");
}

TEST_F(VFile, FailedFileRenameLeavesTheOldTargetIntact) {
    // A rename across file systems fails after both names were found to be files; deleting the
    // target up front would have lost it.
    char shmTemplate[] = "/dev/shm/qx_rename_XXXXXX";
    const int fd = mkstemp(shmTemplate);
    if (fd < 0) GTEST_SKIP() << "no /dev/shm";
    const std::string source = shmTemplate;
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    writeBytes("to", "old content");
    struct stat a, b;
    ASSERT_EQ(stat(source.c_str(), &a), 0);
    ASSERT_EQ(stat(path("to").c_str(), &b), 0);
    if (a.st_dev == b.st_dev) {
        unlink(source.c_str());
        GTEST_SKIP() << "/dev/shm and /tmp share a file system";
    }
    EXPECT_EQ(FileRename(V(source), V(path("to"))), 0);
    EXPECT_EQ(readBytes("to"), "old content");
    EXPECT_EQ(unlink(source.c_str()), 0) << "the source stays where it was";
}

TEST_F(VFile, FileDeleteRemovesAFile) {
    writeBytes("victim", "x");
    EXPECT_EQ(FileDelete(V(path("victim"))), 1);
    EXPECT_FALSE(exists("victim"));
    EXPECT_EQ(FileDelete(V(path("victim"))), 0);
}

TEST_F(VFile, FileCopyCopiesEveryByteAndTruncatesTheTarget) {
    const std::string content = patternBytes(20000);
    writeBytes("from", content);
    writeBytes("to", patternBytes(30000));
    EXPECT_EQ(FileCopy(V(path("from")), V(path("to"))), 1);
    EXPECT_EQ(readBytes("to"), content);
    EXPECT_EQ(readBytes("from"), content);
}

TEST_F(VFile, FileCopyFromAMissingFileLeavesTheTargetUntouched) {
    writeBytes("to", "keep me");
    EXPECT_EQ(FileCopy(V(path("missing")), V(path("to"))), 0);
    EXPECT_EQ(readBytes("to"), "keep me");
}

TEST_F(VFile, FileCopyReportsAFullDisk) {
    writeBytes("from", patternBytes(100));
    EXPECT_EQ(FileCopy(V(path("from")), V("/dev/full")), 0);
    writeBytes("big", patternBytes(100000));
    EXPECT_EQ(FileCopy(V(path("big")), V("/dev/full")), 0);
}

TEST_F(VFile, FileCopyOntoItselfKeepsTheContent) {
    writeBytes("same", "precious");
    EXPECT_EQ(FileCopy(V(path("same")), V(path("same"))), 0);
    EXPECT_EQ(readBytes("same"), "precious");
    ASSERT_EQ(symlink(path("same").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(FileCopy(V(path("same")), V(path("link"))), 0);
    EXPECT_EQ(readBytes("same"), "precious");
}

TEST_F(VFile, FileCopyIntoAMissingDirectoryFails) {
    writeBytes("from", "x");
    EXPECT_EQ(FileCopy(V(path("from")), V(path("missing-dir/to"))), 0);
}

TEST_F(VFile, GetFileSizeMeasuresTheFile) {
    writeBytes("five", "12345");
    writeBytes("empty", "");
    EXPECT_EQ(getFileSize(V(path("five"))), 5u);
    EXPECT_EQ(getFileSize(V(path("empty"))), 0u);
    EXPECT_EQ(getFileSize(V(path("missing"))), 0xFFFFFFFFu);
}

TEST_F(VFile, GetFileInfoGivesLocalModificationTimeAndSize) {
    writeBytes("dated", "1234567");
    const time_t when = 1700000000;
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path("dated").c_str(), times), 0);
    struct tm expected;
    localtime_r(&when, &expected);

    struct tm modified;
    memset(&modified, 0, sizeof modified);
    unsigned int size = 0;
    EXPECT_EQ(getFileInfo(V(path("dated")), &modified, &size), 1);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(mktime(&modified), mktime(&expected));
    EXPECT_EQ(modified.tm_year, expected.tm_year);
    EXPECT_EQ(modified.tm_hour, expected.tm_hour);
    EXPECT_EQ(getFileInfo(V(path("dated")), nullptr, nullptr), 1);
}

TEST_F(VFile, GetFileInfoOfAMissingFileLeavesTheOutputsAlone) {
    struct tm modified;
    memset(&modified, 0, sizeof modified);
    modified.tm_year = 42;
    unsigned int size = 12345;
    EXPECT_EQ(getFileInfo(V(path("missing")), &modified, &size), 0);
    EXPECT_EQ(modified.tm_year, 42);
    EXPECT_EQ(size, 12345u);
}

TEST_F(VFile, ForceDirectoriesCreatesMissingParents) {
    EXPECT_EQ(ForceDirectories(V(path("a/b/c"))), 1);
    EXPECT_TRUE(DirExists(V(path("a/b/c"))));
    EXPECT_EQ(ForceDirectories(V(path("a/b/c"))), 1) << "an existing directory";
    EXPECT_EQ(ForceDirectories(V(path("a/d/"))), 1) << "a trailing slash";
    EXPECT_TRUE(DirExists(V(path("a/d"))));
}

TEST_F(VFile, ForceDirectoriesRefusesWhatItCannotCreate) {
    writeBytes("plain", "x");
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {"", 0},
        {"/", 1},
        {"qx_relative_one_part_name", 0},
        {"/qx_not_under_the_root", 0},
        {path("plain/sub"), 0},
        {path("plain"), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ForceDirectories(V(c.path)), c.result) << c.path;
    EXPECT_FALSE(DirOrFileExists(V("qx_relative_one_part_name")));
    EXPECT_FALSE(DirOrFileExists(V("/qx_not_under_the_root")));
}

TEST_F(VFile, ReadFileToMemoryGivesContentAndSpareBytes) {
    const std::string content = patternBytes(5000);
    writeBytes("data", content);
    int size = -1, allocated = -1;
    unsigned char* block = readFileToMemory(V(path("data")), size, allocated, nullptr, 3);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 5000);
    EXPECT_EQ(allocated, 5003);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), content);
    block[size + 2] = 0;  // the spare bytes belong to the caller
    freeMemoryMappedFile(block);
}

TEST_F(VFile, ReadFileToMemoryOfAnEmptyFileStillGivesABlock) {
    writeBytes("empty", "");
    const struct {
        int extra;
        int allocated;
    } cases[] = {{0, 4}, {1, 1}, {8, 8}};
    for (const auto& c : cases) {
        int size = -1, allocated = -1;
        unsigned char* block =
            readFileToMemory(V(path("empty")), size, allocated, nullptr, c.extra);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(allocated, c.allocated) << "extra " << c.extra;
        freeMemoryMappedFile(block);
    }
}

TEST_F(VFile, ReadFileToMemoryReportsAFileThatCannotBeOpened) {
    int size = -1, allocated = -1;
    VString error;
    EXPECT_EQ(readFileToMemory(V(path("missing")), size, allocated, &error), nullptr);
    EXPECT_EQ(std::string(error.c_str()), "error opening file: : " + path("missing"));
    EXPECT_EQ(readFileToMemory(V(path("missing")), size, allocated), nullptr);
}

TEST_F(VFile, ReadFileToMemoryReportsADirectoryAsUnreadable) {
    ASSERT_EQ(mkdir(path("dir").c_str(), 0777), 0);
    int size = -1, allocated = -1;
    VString error;
    EXPECT_EQ(readFileToMemory(V(path("dir")), size, allocated, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(allocated, 0);
}

TEST_F(VFile, ReadFileToMemoryReadsAPipeInChunks) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    const struct {
        size_t bytes;
        int chunk;
    } cases[] = {{0, 7}, {5, 7}, {14, 7}, {3000, 0}, {100000, 4096}};
    for (const auto& c : cases) {
        const std::string content = patternBytes(c.bytes);
        int size = -1, allocated = -1;
        unsigned char* block;
        {
            FifoWriter writer(path("fifo"), content);
            block = readFileToMemory(V(path("fifo")), size, allocated, nullptr, 2, c.chunk);
        }
        ASSERT_NE(block, nullptr) << c.bytes;
        const int chunk = c.chunk > 0 ? c.chunk : 1024;
        EXPECT_EQ(size, static_cast<int>(c.bytes));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), content);
        EXPECT_EQ(allocated, 2 + (size / chunk + 1) * chunk) << c.bytes;
        freeMemoryMappedFile(block);
    }
}

TEST_F(VFile, GetMemoryMappedFileReadsTheWholeFile) {
    writeBytes("data", "abc");
    int size = -1;
    unsigned char* block = getMemoryMappedFile(V(path("data")), size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "abc");
    freeMemoryMappedFile(block);
    freeMemoryMappedFile(nullptr);
}

TEST_F(VFile, SaveMemoryToFileWritesExactlyTheBytes) {
    const std::string content = patternBytes(10000);
    EXPECT_EQ(
        saveMemoryToFile(V(path("out")), reinterpret_cast<const unsigned char*>(content.data()),
                         static_cast<int>(content.size())),
        1);
    EXPECT_EQ(readBytes("out"), content);
    EXPECT_EQ(saveMemoryToFile(V(path("out")), reinterpret_cast<const unsigned char*>("x"), 0), 1);
    EXPECT_TRUE(exists("out"));
    EXPECT_EQ(readBytes("out"), "");
}

TEST_F(VFile, SaveMemoryToFileReportsFailures) {
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(saveMemoryToFile(V(path("missing-dir/out")), data, 3), 0);
    EXPECT_EQ(saveMemoryToFile(V("/dev/full"), data, 3), 0);
}

TEST_F(VFile, MemBlockFilesCountInElements) {
    const unsigned short values[] = {1, 2, 3};
    EXPECT_EQ(VMemBlock_saveToFile(V(path("words")), values, 3, 2), 1);
    EXPECT_EQ(readBytes("words"), std::string("\1\0\2\0\3\0", 6));

    writeBytes("odd", "0123456789");
    const struct {
        int elementSize;
        int count;
    } cases[] = {{4, 2}, {1, 10}, {0, 10}, {-3, 10}};
    for (const auto& c : cases) {
        int count = -1, allocated = -1;
        void* block = VMemBlock_readFile(V(path("odd")), count, allocated, c.elementSize);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(count, c.count) << c.elementSize;
        EXPECT_EQ(allocated, c.count) << c.elementSize;
        freeMemoryMappedFile(block);
    }
}

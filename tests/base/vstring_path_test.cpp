#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/vstring.h"
#include "tests/support/temp_folder.h"

using namespace Vesk;

namespace {

struct PathCase {
    const char* path;
    const char* expected;
};

// Runs one path operation over a table and checks the shared-block promise: a result equal to
// its source shares the source's block.
template <typename Operation>
void checkPathCases(const char* operation, const std::initializer_list<PathCase>& cases,
                    Operation apply) {
    for (const auto& c : cases) {
        const VString source(c.path);
        const VString result = apply(source);
        EXPECT_STREQ(result.c_str(), c.expected) << operation << " of '" << c.path << "'";
        if (source.isNotEmpty() && strcmp(c.path, c.expected) == 0) {
            EXPECT_EQ(result.c_str(), source.c_str())
                << operation << " of '" << c.path << "' copied";
        }
    }
}

}  // namespace

TEST(VStringPath, ExtractFileNameTakesTheBytesAfterTheLastSlash) {
    checkPathCases("extractFileName",
                   {{"/a/b/c.txt", "c.txt"},
                    {"c.txt", "c.txt"},
                    {"/a/b/", ""},
                    {"", ""},
                    {"/", ""},
                    {"a/b", "b"},
                    {"/.hidden", ".hidden"}},
                   [](const VString& s) { return s.extractFileName(); });
}

TEST(VStringPath, ExtractFileDirDropsTheLastComponent) {
    checkPathCases("extractFileDir",
                   {{"/a/b/c.txt", "/a/b"},
                    {"/a/b/", "/a"},
                    {"/c.txt", "/"},
                    {"c.txt", ""},
                    {"/", ""},
                    {"", ""},
                    {"a/b", "a"},
                    {"//", "/"},
                    {"/a//", "/a"}},
                   [](const VString& s) { return s.extractFileDir(); });
}

TEST(VStringPath, ExtractFileExtensionKeepsTheDot) {
    checkPathCases("extractFileExtension",
                   {{"/a/b.c/d.txt", ".txt"},
                    {"/a/b.c/d", ""},
                    {"file.", "."},
                    {"/a/.profile", ".profile"},
                    {"c.tar.gz", ".gz"},
                    {"", ""},
                    {".x", ".x"}},
                   [](const VString& s) { return s.extractFileExtension(); });
}

TEST(VStringPath, RemoveFileExtensionCutsAtTheLastDotOfTheLastComponent) {
    checkPathCases("removeFileExtension",
                   {{"/a/b/c.tar.gz", "/a/b/c.tar"},
                    {"/a.b/c", "/a.b/c"},
                    {".profile", ""},
                    {"file.", "file"},
                    {"", ""},
                    {"plain", "plain"}},
                   [](const VString& s) { return s.removeFileExtension(); });
}

TEST(VStringPath, ExtractFileNameWithoutExtension) {
    checkPathCases("extractFileNameWithoutExtension",
                   {{"/a/b/c.txt", "c"},
                    {"/a/b/c", "c"},
                    {"c", "c"},
                    {"/a/.hidden", ""},
                    {"c.tar.gz", "c.tar"},
                    {"/a.b/c", "c"},
                    {"/a/b/", ""},
                    {"", ""}},
                   [](const VString& s) { return s.extractFileNameWithoutExtension(); });
}

TEST(VStringPath, ChangeFileExtReplacesOrAppends) {
    checkPathCases("changeFileExt(.log)",
                   {{"/tmp/app.bin", "/tmp/app.log"},
                    {"/tmp/app", "/tmp/app.log"},
                    {"/a.b/c", "/a.b/c.log"},
                    {".profile", ".log"},
                    {"", ".log"},
                    {"x.tar.gz", "x.tar.log"}},
                   [](const VString& s) { return s.changeFileExt(VString(".log")); });
    EXPECT_STREQ(VString("a.txt").changeFileExt(VString()).c_str(), "a");
}

TEST(VStringPath, AddLastBackSlashAddsOneSlash) {
    checkPathCases("addLastBackSlash",
                   {{"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"", "/"}, {"/", "/"}},
                   [](const VString& s) { return s.addLastBackSlash(); });
}

TEST(VStringPath, PathOperationsLeaveTheSourceAlone) {
    const VString source("/a/b/c.txt");
    const VString copy = source;
    source.extractFileDir();
    source.changeFileExt(VString(".log"));
    source.addLastBackSlash();
    EXPECT_STREQ(source.c_str(), "/a/b/c.txt");
    EXPECT_EQ(copy.c_str(), source.c_str());
}

class VStringTextFile : public TempFolderTest {
protected:
    // Reads the bytes back through a regular file and through a FIFO, which cannot seek.
    void expectReadsAs(const std::string& bytes, const std::string& expected) {
        writeBytes("text", bytes);
        VString text("previous");
        EXPECT_TRUE(text.readFromFile(VString(path("text").c_str())));
        EXPECT_EQ(std::string(text.c_str()), expected)
            << "file of " << ::testing::PrintToString(bytes);

        const std::string fifo = path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
        std::thread writer([&] {
            FILE* out = fopen(fifo.c_str(), "wb");
            if (!out) return;
            fwrite(bytes.data(), 1, bytes.size(), out);
            fclose(out);
        });
        VString piped("previous");
        const bool read = piped.readFromFile(VString(fifo.c_str()));
        writer.join();
        unlink(fifo.c_str());
        EXPECT_TRUE(read);
        EXPECT_EQ(std::string(piped.c_str()), expected)
            << "pipe of " << ::testing::PrintToString(bytes);
    }
};

TEST_F(VStringTextFile, ReadFromFileDecodesByTheByteOrderMark) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string("\xFF\xFE\x41\x00\xE9\x00", 6), "A\xC3\xA9"},
        {std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"\xEF\xBB\xBF\x41", "A"},
        {"\x41\xE9", "\x41\xE9"},
        {"", ""},
        {std::string("\xFF\xFE\x00\x00\x41\x00\x00\x00\xE9\x00\x00\x00", 12), "A\xC3\xA9"},
        {std::string("\x00\x00\xFE\xFF\x00\x00\x00\x41\x00\x01\xF6\x00", 12), "A\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
        {std::string("\xFE\xFF\x00\x41\x00\x00\x00\x42", 8), "A"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xFF", "\xFF"},
        {std::string("ab\0cd", 5), "ab"},
        {"line one\r\nline two\n", "line one\r\nline two\n"},
    };
    for (const auto& c : cases) expectReadsAs(c.bytes, c.text);
}

TEST_F(VStringTextFile, ReadFromFileReadsLargeFilesWhole) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += "line " + std::to_string(i) + "\n";
    expectReadsAs(bytes, bytes);
}

TEST_F(VStringTextFile, ReadFromFileOfAMissingFileKeepsTheText) {
    VString text("kept");
    EXPECT_FALSE(text.readFromFile(VString(path("missing").c_str())));
    EXPECT_STREQ(text.c_str(), "kept");
}

TEST_F(VStringTextFile, ReadFromFileDoesNotChangeCopiesOfTheString) {
    writeBytes("text", "new");
    VString text("old");
    const VString copy = text;
    ASSERT_TRUE(text.readFromFile(VString(path("text").c_str())));
    EXPECT_STREQ(text.c_str(), "new");
    EXPECT_STREQ(copy.c_str(), "old");
}

TEST_F(VStringTextFile, WriteToFileUTF8WritesTheBytesUnchanged) {
    const VString text("A\r\nb\xC3\xA9");
    EXPECT_TRUE(text.writeToFileUTF8(VString(path("plain").c_str()), false));
    EXPECT_EQ(readBytes("plain"), "A\r\nb\xC3\xA9");
    EXPECT_TRUE(VString("A").writeToFileUTF8(VString(path("marked").c_str()), true));
    EXPECT_EQ(readBytes("marked"), "\xEF\xBB\xBF\x41");

    VString back;
    ASSERT_TRUE(back.readFromFile(VString(path("marked").c_str())));
    EXPECT_STREQ(back.c_str(), "A");
}

TEST_F(VStringTextFile, WriteToFileUTF8OfEmptyTextLeavesAnEmptyFileAndReportsFalse) {
    for (bool withBOM : {false, true}) {
        writeBytes("empty", "old content");
        EXPECT_FALSE(VString().writeToFileUTF8(VString(path("empty").c_str()), withBOM));
        EXPECT_TRUE(exists("empty"));
        EXPECT_EQ(readBytes("empty"), "") << "withBOM " << withBOM;
    }
}

TEST_F(VStringTextFile, WriteToFileUTF8ReportsFailedWrites) {
    EXPECT_FALSE(VString("x").writeToFileUTF8(VString(path("missing-dir/x").c_str()), false));
    EXPECT_FALSE(VString("x").writeToFileUTF8(VString("/dev/full"), true));
}

#include "platform/file_url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

TEST(FileUrl, KeepsOnlyUnreservedBytesAndSlashes) {
    for (int byte = 1; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const std::string url = qxplatform::fileUrlFromPath(std::string("/a") + c);
        const bool kept = std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        char encoded[4];
        snprintf(encoded, sizeof encoded, "%%%02X", byte);
        EXPECT_EQ(url, "file:///a" + (kept ? std::string(1, c) : std::string(encoded))) << byte;
    }
}

TEST(FileUrl, NamesThePathFromTheRoot) {
    EXPECT_EQ(qxplatform::fileUrlFromPath("/Users/x/My File's.txt"), "file:///Users/x/My%20File%27s.txt");
    EXPECT_EQ(qxplatform::fileUrlFromPath("docs/a b"), "file:///docs/a%20b");
    EXPECT_EQ(qxplatform::fileUrlFromPath(""), "file:///");
    EXPECT_EQ(qxplatform::fileUrlFromPath("/100%/x?#"), "file:///100%25/x%3F%23");
}

}  // namespace

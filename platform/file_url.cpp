#include "platform/file_url.h"

namespace qxplatform {

namespace {

bool keptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string fileUrlFromPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    url.reserve(url.size() + 1 + path.size() * 3);
    if (path.empty() || path[0] != '/') url += '/';
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (keptAsIs(c)) {
            url += byte;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

}  // namespace qxplatform

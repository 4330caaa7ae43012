// Stand-in for turning a file path into a file URL (NSURL's fileURLWithPath: on macOS). The
// URL names the file and nothing else: every byte outside the unreserved set is percent-encoded,
// so '#', '?', '%', blanks and quotes in a file name stay part of the name.
#pragma once

#include <string>

namespace qxplatform {

// "file://" and the path, '/' kept as the separator, every other byte outside A-Z, a-z, 0-9,
// '-', '.', '_' and '~' written as '%' and two upper-case hexadecimal digits. A path that does
// not start with '/' is taken from the root, as the platform does. Pure function.
std::string fileUrlFromPath(const std::string& path);

}  // namespace qxplatform

#include "platform/os_version.h"

#include <atomic>

namespace qxplatform {

namespace {

constexpr int kDefault[3] = {10, 15, 7};
constexpr int kNotAnswered = -5551;

std::atomic<int> g_parts[3] = {{kDefault[0]}, {kDefault[1]}, {kDefault[2]}};
std::atomic<int> g_answered{3};

}  // namespace

int osVersionQuery(OSVersionPart part, int* value) {
    const int index = static_cast<int>(part);
    if (index >= g_answered.load()) return kNotAnswered;
    *value = g_parts[index].load();
    return 0;
}

void setOSVersionForTesting(int major, int minor, int patch, int answered) {
    g_parts[0] = major;
    g_parts[1] = minor;
    g_parts[2] = patch;
    g_answered = answered;
}

void resetOSVersionForTesting() {
    setOSVersionForTesting(kDefault[0], kDefault[1], kDefault[2]);
}

}  // namespace qxplatform

#include "platform/cf_string.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace qxplatform {

struct CFStr {
    mutable std::atomic<int> references{1};
    std::vector<unsigned short> units;
};

namespace {

std::atomic<int> g_liveCount{0};

// Strict UTF-8 decoding, as the platform's own strings demand: any ill-formed sequence fails
// the whole conversion.
bool decodeStrictUTF8(const unsigned char* p, std::vector<unsigned short>& out)
{
    while (*p) {
        unsigned int b0 = *p;
        int extra;
        unsigned int cp, minimum;
        if (b0 < 0x80) {
            extra = 0; cp = b0; minimum = 0;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1; cp = b0 & 0x1F; minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2; cp = b0 & 0x0F; minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3; cp = b0 & 0x07; minimum = 0x10000;
        } else {
            return false;
        }
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false; // also catches the terminator inside a sequence
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<unsigned short>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<unsigned short>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<unsigned short>(cp));
        }
        p += extra + 1;
    }
    return true;
}

// Appends the UTF-8 form of the units; the units came from a strict decode, so pairs are
// always complete.
void encodeUTF8(const std::vector<unsigned short>& units, std::vector<char>& out)
{
    for (size_t i = 0; i < units.size(); ++i) {
        unsigned int cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

} // namespace

const CFStr* cfStrCreateWithUTF8(const char* utf8)
{
    if (!utf8)
        return nullptr;
    CFStr* s = new CFStr;
    if (!decodeStrictUTF8(reinterpret_cast<const unsigned char*>(utf8), s->units)) {
        delete s;
        return nullptr;
    }
    g_liveCount.fetch_add(1, std::memory_order_relaxed);
    return s;
}

const CFStr* cfStrRetain(const CFStr* s)
{
    if (s)
        s->references.fetch_add(1, std::memory_order_relaxed);
    return s;
}

void cfStrRelease(const CFStr* s)
{
    if (s && s->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        g_liveCount.fetch_sub(1, std::memory_order_relaxed);
        delete s;
    }
}

int cfStrLength(const CFStr* s)
{
    return s ? static_cast<int>(s->units.size()) : 0;
}

bool cfStrGetUTF8(const CFStr* s, char* buffer, int size)
{
    if (!s || !buffer)
        return false;
    std::vector<char> utf8;
    encodeUTF8(s->units, utf8);
    if (static_cast<int>(utf8.size()) + 1 > size)
        return false;
    if (!utf8.empty())
        std::memcpy(buffer, utf8.data(), utf8.size());
    buffer[utf8.size()] = 0;
    return true;
}

const unsigned short* cfStrUnits(const CFStr* s)
{
    return s ? s->units.data() : nullptr;
}

int cfStrLiveCount()
{
    return g_liveCount.load(std::memory_order_relaxed);
}

} // namespace qxplatform

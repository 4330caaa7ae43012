// Base64 and SHA-1 of the crypto unit; RSA and AES live in vcrypto_rsa.cpp and vcrypto_aes.cpp.
#include "system/vcrypto.h"

#include <cstring>
#include <string.h>

namespace Vesk {

// --- Base64 -------------------------------------------------------------------------------------

const char encoder[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::atomic<unsigned char*> VBase64::decodeTable{nullptr};

static VEncryption_Initializer vEncryption_Initializer;

VEncryption_Initializer::~VEncryption_Initializer()
{
    delete[] VBase64::decodeTable.exchange(nullptr);
}

namespace {

constexpr unsigned char NotInAlphabet = 255;

// The table, built by whichever thread comes first; the others use the published one.
const unsigned char* decodeTableReady()
{
    if (const unsigned char* table = VBase64::decodeTable.load(std::memory_order_acquire))
        return table;
    unsigned char* built = new unsigned char[256];
    std::memset(built, NotInAlphabet, 256);
    for (int i = 0; i < 64; ++i)
        built[static_cast<unsigned char>(encoder[i])] = static_cast<unsigned char>(i);
    unsigned char* expected = nullptr;
    if (VBase64::decodeTable.compare_exchange_strong(expected, built, std::memory_order_acq_rel))
        return built;
    delete[] built;
    return expected;
}

// A new private block with room for `size` bytes, for a builder that writes the text and its NUL
// in place: the one allocation of the result.
char* newText(VString& text, int size)
{
    text = VString::createEmpty(size);
    return const_cast<char*>(text.c_str());
}

// (3 n + 3) / 4 without overflowing for texts near the int range.
int decodedCapacity(int textLength)
{
    return static_cast<int>((3LL * textLength + 3) / 4);
}

} // namespace

int VBase64::getEncodedStringSize(int count)
{
    return (count + 2) / 3 * 4;
}

VString VBase64::encode(const void* data, int count)
{
    if (!data || count <= 0)
        return VString();
    const int size = getEncodedStringSize(count);
    VString text;
    char* out = newText(text, size);
    const unsigned char* in = static_cast<const unsigned char*>(data);
    for (int i = 0; i < count; i += 3, out += 4) {
        const unsigned b0 = in[i];
        const unsigned b1 = i + 1 < count ? in[i + 1] : 0;
        const unsigned b2 = i + 2 < count ? in[i + 2] : 0;
        out[0] = encoder[b0 >> 2];
        out[1] = encoder[((b0 << 4) & 63) | (b1 >> 4)];
        out[2] = encoder[((b1 << 2) & 63) | (b2 >> 6)];
        out[3] = encoder[b2 & 63];
    }
    if (count % 3 == 1)
        out[-2] = '=';
    if (count % 3 != 0)
        out[-1] = '=';
    *out = '\0';
    return text;
}

int VBase64::getDecodedBufferSize(int textLength)
{
    return decodedCapacity(textLength);
}

int VBase64::getDecodedBufferSize(const VString& text)
{
    const int length = text.length();
    const char* s = text.c_str();
    int size = decodedCapacity(length);
    if (length >= 1 && s[length - 1] == '=')
        --size;
    if (length >= 2 && s[length - 2] == '=')
        --size;
    return size;
}

bool VBase64::initDecodeTable()
{
    decodeTableReady();
    return true;
}

int VBase64::decode(const VString& text, void* buffer, int bufferSize)
{
    const unsigned char* table = decodeTableReady();
    if (!buffer)
        return -1;
    const int length = text.length();
    if (length == 0)
        return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.c_str());

    int padding = 0;
    while (padding < length && s[length - 1 - padding] == '=')
        ++padding;
    // Padding beyond two '=' is set aside: such texts decode as if exactly two were there.
    const int used = padding > 2 ? length - (padding - 2) : length;
    if (used % 4 != 0)
        return -1;
    const int decodedSize = used / 4 * 3 - std::min(padding, 2);
    if (bufferSize < decodedSize)
        return -1;

    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < used; i += 4) {
        const bool last = i + 4 == used;
        unsigned v[4];
        int yields = 3;
        for (int j = 0; j < 4; ++j) {
            v[j] = table[s[i + j]];
            if (v[j] == NotInAlphabet) {
                // Only the last group may end in "=" or "==".
                const bool padded = last && s[i + j] == '=' && (j == 3 || (j == 2 && s[i + 3] == '='));
                if (!padded)
                    return -1;
                v[j] = 0;
                yields = std::min(yields, j - 1);
            }
        }
        const unsigned group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        *out++ = static_cast<unsigned char>(group >> 16);
        if (yields > 1)
            *out++ = static_cast<unsigned char>(group >> 8);
        if (yields > 2)
            *out++ = static_cast<unsigned char>(group);
    }
    return decodedSize;
}

void VBase64::decode(const VString& text, VMemBlock<unsigned char>& block)
{
    // When the block cannot grow it keeps its count, and decoding then fails for lack of room.
    block.setCount(decodedCapacity(text.length()));
    const int written = decode(text, block.getData(), block.getCount());
    block.setCount(written > 0 ? written : 0);
}

unsigned char* VBase64::decodeNew(const VString& text, int& size)
{
    const int capacity = decodedCapacity(text.length());
    unsigned char* bytes = new unsigned char[capacity];
    const int written = decode(text, bytes, capacity);
    if (written < 0) {
        delete[] bytes;
        size = 0;
        return nullptr;
    }
    size = written;
    return bytes;
}

// --- SHA-1 --------------------------------------------------------------------------------------

thread_local int VSHA::inverse = 0;

namespace {

constexpr uint32_t InitialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

inline uint32_t rol(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline uint32_t loadNative(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline uint32_t loadLE(const unsigned char* p) { return loadNative(p); }
inline uint32_t loadBE(const unsigned char* p) { return __builtin_bswap32(loadNative(p)); }
#else
inline uint32_t loadLE(const unsigned char* p) { return __builtin_bswap32(loadNative(p)); }
inline uint32_t loadBE(const unsigned char* p) { return loadNative(p); }
#endif

// The compression function over one block whose sixteen words are already loaded; the schedule
// runs in place in those sixteen words.
void compress(uint32_t state[5], uint32_t w[16])
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// Step i: t gains the rotated v, the round function of x, y, z, the constant and the word;
// x rotates by 30. The variables change roles from step to step instead of moving.
#define QX_SHA_NEXT(i) (w[(i) & 15] = rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define QX_SHA_CH(x, y, z) (z ^ (x & (y ^ z)))
#define QX_SHA_PARITY(x, y, z) (x ^ y ^ z)
#define QX_SHA_MAJ(x, y, z) (((x | y) & z) | (x & y))
#define QX_SHA_STEP(f, k, word, v, x, y, z, t) t += rol(v, 5) + f(x, y, z) + k + (word); x = rol(x, 30);
#define QX_SHA_FIVE(f, k, W, i)                          \
    QX_SHA_STEP(f, k, W((i) + 0), a, b, c, d, e)         \
    QX_SHA_STEP(f, k, W((i) + 1), e, a, b, c, d)         \
    QX_SHA_STEP(f, k, W((i) + 2), d, e, a, b, c)         \
    QX_SHA_STEP(f, k, W((i) + 3), c, d, e, a, b)         \
    QX_SHA_STEP(f, k, W((i) + 4), b, c, d, e, a)
#define QX_SHA_FIRST(i) w[i]
#define QX_SHA_TWENTY(f, k, W, i) \
    QX_SHA_FIVE(f, k, W, i) QX_SHA_FIVE(f, k, W, (i) + 5) QX_SHA_FIVE(f, k, W, (i) + 10) QX_SHA_FIVE(f, k, W, (i) + 15)

    QX_SHA_FIVE(QX_SHA_CH, 0x5A827999u, QX_SHA_FIRST, 0)
    QX_SHA_FIVE(QX_SHA_CH, 0x5A827999u, QX_SHA_FIRST, 5)
    QX_SHA_FIVE(QX_SHA_CH, 0x5A827999u, QX_SHA_FIRST, 10)
    QX_SHA_STEP(QX_SHA_CH, 0x5A827999u, w[15], a, b, c, d, e)
    QX_SHA_STEP(QX_SHA_CH, 0x5A827999u, QX_SHA_NEXT(16), e, a, b, c, d)
    QX_SHA_STEP(QX_SHA_CH, 0x5A827999u, QX_SHA_NEXT(17), d, e, a, b, c)
    QX_SHA_STEP(QX_SHA_CH, 0x5A827999u, QX_SHA_NEXT(18), c, d, e, a, b)
    QX_SHA_STEP(QX_SHA_CH, 0x5A827999u, QX_SHA_NEXT(19), b, c, d, e, a)
    QX_SHA_TWENTY(QX_SHA_PARITY, 0x6ED9EBA1u, QX_SHA_NEXT, 20)
    QX_SHA_TWENTY(QX_SHA_MAJ, 0x8F1BBCDCu, QX_SHA_NEXT, 40)
    QX_SHA_TWENTY(QX_SHA_PARITY, 0xCA62C1D6u, QX_SHA_NEXT, 60)

#undef QX_SHA_TWENTY
#undef QX_SHA_FIRST
#undef QX_SHA_FIVE
#undef QX_SHA_STEP
#undef QX_SHA_MAJ
#undef QX_SHA_PARITY
#undef QX_SHA_CH
#undef QX_SHA_NEXT

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

VSHA::VSHA()
{
    init();
}

void VSHA::init()
{
    bitCount = 0;
    std::memcpy(state, InitialState, sizeof state);
    finished = 0;
    wordsInverse = 0;
}

void VSHA::SetInverse(int value)
{
    inverse = value;
}

int VSHA::isInverse()
{
    return inverse;
}

void VSHA::processBlock()
{
    uint32_t w[16];
    if (wordsInverse)
        for (int i = 0; i < 16; ++i)
            w[i] = loadLE(block + 4 * i);
    else
        for (int i = 0; i < 16; ++i)
            w[i] = loadBE(block + 4 * i);
    compress(state, w);
}

void VSHA::addBuffer(const void* data, int count)
{
    if (finished)
        init();
    if (count <= 0 || !data)
        return;
    // A message takes this thread's word order with its first bytes and keeps it to the end, so
    // switching in the middle cannot leave a digest of mixed orders.
    if (bitCount == 0)
        wordsInverse = inverse;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    int fill = static_cast<int>((bitCount / 8) % 64);
    bitCount += static_cast<uint64_t>(count) * 8;
    while (count > 0) {
        const int run = std::min(64 - fill, count);
        std::memcpy(block + fill, in, static_cast<size_t>(run));
        in += run;
        count -= run;
        fill += run;
        if (fill == 64) {
            processBlock();
            fill = 0;
        }
    }
}

void VSHA::addString(const VString& text)
{
    addBuffer(text.c_str(), text.length());
}

void VSHA::finish()
{
    static const unsigned char padding[64] = {0x80};
    const uint64_t length = bitCount;
    const int fill = static_cast<int>((length / 8) % 64);
    addBuffer(padding, fill <= 55 ? 56 - fill : 120 - fill);
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    addBuffer(lengthBytes, 8);
    finished = 1;
}

void VSHA::burn()
{
    explicit_bzero(block, sizeof block);
    explicit_bzero(state, sizeof state);
    init();
}

void VSHA::getHashDigest(unsigned char (&digest)[20]) const
{
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state[i] >> (24 - 8 * j));
}

VString VSHA::getHashString() const
{
    unsigned char digest[20];
    getHashDigest(digest);
    VString text;
    char* out = newText(text, 40);
    for (unsigned char byte : digest) {
        *out++ = VString::HexDigits[byte >> 4];
        *out++ = VString::HexDigits[byte & 15];
    }
    *out = '\0';
    return text;
}

VString VSHA::getHashStringBase64() const
{
    unsigned char digest[20];
    getHashDigest(digest);
    return VBase64::encode(digest, 20);
}

void VSHA::hash(const void* data, int count, unsigned char (&digest)[20])
{
    VSHA sha;
    sha.addBuffer(data, count);
    sha.finish();
    sha.getHashDigest(digest);
}

void VSHA::hash(const VString& text, unsigned char (&digest)[20])
{
    hash(text.c_str(), text.length(), digest);
}

VString VSHA::hash(const void* data, int count)
{
    VSHA sha;
    sha.addBuffer(data, count);
    sha.finish();
    return sha.getHashString();
}

VString VSHA::hash(const VString& text)
{
    return hash(text.c_str(), text.length());
}

VString VSHA::hashBase64(const void* data, int count)
{
    VSHA sha;
    sha.addBuffer(data, count);
    sha.finish();
    return sha.getHashStringBase64();
}

VString VSHA::hashBase64(const VString& text)
{
    return hashBase64(text.c_str(), text.length());
}

} // namespace Vesk

// RSA of the crypto unit: big-integer conversions, the DER key walk, PKCS#1 v1.5 signatures with
// SHA-1, the raw key operations and RSAES-OAEP. The modular arithmetic is JUCE's.
#include "system/vcrypto.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/random.h>

namespace Vesk {

namespace {

// The SHA-1 DigestInfo prefix of an EMSA-PKCS1-v1_5 block (RFC 8017 section 9.2, note 1).
constexpr unsigned char Sha1DigestInfo[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                              0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr int DigestLength = 20;
// 0x00 0x01, eight padding bytes, 0x00, the DigestInfo and the digest.
constexpr int SmallestSignatureBlock = 46;
// The per-thread word-order switch of VSHA is cleared for the standard digests RSA needs and put
// back afterwards, so a caller hashing in inverse mode on this thread keeps its setting.
class StandardWordOrder {
public:
    StandardWordOrder() : saved(VSHA::isInverse()) { VSHA::SetInverse(0); }
    ~StandardWordOrder() { VSHA::SetInverse(saved); }
    StandardWordOrder(const StandardWordOrder&) = delete;
    StandardWordOrder& operator=(const StandardWordOrder&) = delete;

private:
    int saved;
};

void standardDigest(const void* data, int count, unsigned char (&digest)[20])
{
    StandardWordOrder standard;
    VSHA::hash(data, count, digest);
}

// A block of k bytes: on the stack for keys up to 4096 bits, on the heap beyond.
class BlockBuffer {
public:
    explicit BlockBuffer(int size)
    {
        if (size > static_cast<int>(sizeof local))
            heap.reset(new unsigned char[size]);
    }
    unsigned char* get() { return heap ? heap.get() : local; }

private:
    unsigned char local[512];
    std::unique_ptr<unsigned char[]> heap;
};

// The DER bytes of a key text; null when the text is empty or not valid Base64.
std::unique_ptr<unsigned char[]> decodeKeyText(const VString& text, int& size)
{
    size = 0;
    if (text.isEmpty())
        return nullptr;
    std::unique_ptr<unsigned char[]> bytes(VBase64::decodeNew(text, size));
    if (!bytes || size <= 0) {
        size = 0;
        return nullptr;
    }
    return bytes;
}

// A zero modulus (a key of zeros) is no key at all.
bool usableKey(const KeyDecoder& key)
{
    return !key.modulus.isZero();
}

bool fillRandom(unsigned char* bytes, int count)
{
    while (count > 0) {
        const ssize_t got = getrandom(bytes, static_cast<size_t>(count), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        count -= static_cast<int>(got);
    }
    return true;
}

} // namespace

// --- Big integers -------------------------------------------------------------------------------

void BigInteger::fromBinary(const void* bytes, int count, int bigEndian)
{
    clear();
    if (!bytes || count <= 0)
        return;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    juce::MemoryBlock littleEndian(static_cast<size_t>(count));
    char* out = static_cast<char*>(littleEndian.getData());
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char>(bigEndian ? in[count - 1 - i] : in[i]);
    loadFromMemoryBlock(littleEndian);
}

void BigInteger::toBinary(void* buffer, int size, int bigEndian) const
{
    if (!buffer || size <= 0)
        return;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    const int magnitude = getBinarySize();
    // Big-endian keeps the most significant bytes of a magnitude that does not fit.
    const int skipped = bigEndian && magnitude > size ? magnitude - size : 0;
    for (int i = 0; i < size; ++i) {
        const int byteIndex = i + skipped; // counted from the least significant byte
        const unsigned char byte = byteIndex < magnitude
            ? static_cast<unsigned char>(getBitRangeAsInt(byteIndex * 8, 8))
            : 0;
        out[bigEndian ? size - 1 - i : i] = byte;
    }
}

int BigInteger::getBinarySize() const
{
    return (getHighestBit() + 8) / 8;
}

VString BigInteger::toString() const
{
    const int size = getBinarySize();
    if (size == 0)
        return VString();
    BlockBuffer bytes(size);
    toBinary(bytes.get(), size, 1);
    return VString::toHexDump(bytes.get(), size, 0);
}

// --- DER key walk -------------------------------------------------------------------------------

bool SimpleBERDecoder::readSize(int& length)
{
    if (!data || position >= size)
        return false;
    const unsigned char first = data[position++];
    if (first < 0x80) {
        length = first;
        return true;
    }
    if (first == 0x80) {
        length = -1;
        return true;
    }
    const int count = first & 0x7F;
    if (count > size - position)
        return false;
    if (count > 4) {
        // Lengths this long never occur in a key: taken as 0, their bytes stepped over.
        position += count;
        length = 0;
        return true;
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | data[position++];
    // A length beyond the int range would turn negative and pass for an indefinite one.
    if (value > 0x7FFFFFFFu)
        return false;
    length = static_cast<int>(value);
    return true;
}

bool KeyDecoder::decodePrivateKey(bool publicOnly)
{
    return walk(true, publicOnly);
}

bool KeyDecoder::decodePublicKey()
{
    return walk(false, true);
}

bool KeyDecoder::walk(bool privateKey, bool publicOnly)
{
    const unsigned char wrapperTag = privateKey ? 0x04 : 0x03;
    int sequences = 0;
    bool wrapperSeen = false;
    bool innerSequence = false;
    int index = 0;

    while (data && position < size) {
        const unsigned char tag = data[position++];
        int length = 0;
        if (!readSize(length))
            return false;
        if (length > size - position)
            return false;

        if (tag == 0x30) {
            if (wrapperSeen) {
                if (innerSequence)
                    return false;
                innerSequence = true;
            }
            ++sequences;
            continue;
        }
        if (tag == wrapperTag) {
            if (wrapperSeen)
                return false;
            wrapperSeen = true;
            if (tag == 0x03) {
                // The unused-bits count that opens a BIT STRING.
                if (length == 0 || position >= size)
                    return false;
                ++position;
            }
            continue;
        }
        // Elements whose content is read or skipped need a definite length: DER keys have one.
        if (length < 0)
            return false;
        if (tag != 0x02) {
            position += length;
            index = 0;
            continue;
        }
        if (sequences != 1 && !innerSequence) {
            position += length;
            continue;
        }
        BigInteger value;
        value.fromBinary(data + position, length, 1);
        position += length;

        if (privateKey) {
            if (index == 0) {
                if (value.isZero())
                    index = 1;
            } else if (index == 1) {
                modulus = value;
                index = 2;
            } else if (index == 2) {
                exponent = value;
                index = 3;
                if (publicOnly)
                    return true;
            } else {
                exponent = value;
                return true;
            }
        } else if (!value.isZero()) {
            if (index == 0) {
                modulus = value;
                index = 1;
            } else {
                exponent = value;
                return true;
            }
        }
    }
    return false;
}

// --- MGF1 ---------------------------------------------------------------------------------------

void VRSA_applyMGF1_SHA1(const unsigned char* seed, int seedLength, unsigned char* target,
                         int targetLength)
{
    StandardWordOrder standard;
    for (uint32_t counter = 0; targetLength > 0; ++counter) {
        const unsigned char counterBytes[4] = {
            static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
            static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
        VSHA sha;
        sha.addBuffer(seed, seedLength);
        sha.addBuffer(counterBytes, 4);
        sha.finish();
        unsigned char mask[DigestLength];
        sha.getHashDigest(mask);
        const int run = std::min(targetLength, DigestLength);
        for (int i = 0; i < run; ++i)
            target[i] ^= mask[i];
        target += run;
        targetLength -= run;
    }
}

// --- RSA ----------------------------------------------------------------------------------------

void VRSA::setKeySizeBits(int bits)
{
    keySizeBits = bits;
}

void VRSA::setPrivateKey(const VString& text)
{
    privateKey = text;
    const int length = text.length();
    if (length == 844 || length == 812)
        keySizeBits = 1024;
}

void VRSA::setPublicKey(const VString& text)
{
    const int length = text.length();
    if (length == 844 || length == 812) {
        // The text of a private key: it serves for both sides.
        publicKey = VString();
        privateKey = text;
        keySizeBits = 1024;
        return;
    }
    publicKey = text;
    if (length == 216)
        keySizeBits = 1024;
}

void VRSA::burn()
{
    privateKey = VString();
    publicKey = VString();
}

bool VRSA::decodePublicKey(KeyDecoder& decoder)
{
    int size = 0;
    std::unique_ptr<unsigned char[]> der = decodeKeyText(publicKey, size);
    if (!der)
        der = decodeKeyText(privateKey, size);
    if (!der)
        return false;
    decoder.data = der.get();
    decoder.size = size;
    decoder.position = 0;
    const bool ok = size < 2 * blockSize() ? decoder.decodePublicKey()
                                           : decoder.decodePrivateKey(true);
    decoder.data = nullptr;
    decoder.size = 0;
    decoder.position = 0;
    return ok;
}

bool VRSA::decodePrivateKey(KeyDecoder& decoder)
{
    int size = 0;
    std::unique_ptr<unsigned char[]> der = decodeKeyText(privateKey, size);
    if (!der)
        return false;
    decoder.data = der.get();
    decoder.size = size;
    decoder.position = 0;
    const bool ok = decoder.decodePrivateKey(false);
    decoder.data = nullptr;
    decoder.size = 0;
    decoder.position = 0;
    return ok;
}

bool VRSA::privateOperation(const void* input, int count, unsigned char* output)
{
    const int k = blockSize();
    KeyDecoder key;
    if (k <= 0 || !decodePrivateKey(key) || !usableKey(key))
        return false;
    BigInteger value;
    value.fromBinary(input, count, 1);
    value.exponentModulo(key.exponent, key.modulus);
    value.toBinary(output, k, 1);
    return true;
}

bool VRSA::publicOperation(const void* input, int count, unsigned char* output, int outputSize)
{
    KeyDecoder key;
    if (!decodePublicKey(key) || !usableKey(key))
        return false;
    BigInteger value;
    value.fromBinary(input, count, 1);
    value.exponentModulo(key.exponent, key.modulus);
    value.toBinary(output, outputSize, 1);
    return true;
}

bool VRSA::buildSignatureBlock(const void* data, int count, unsigned char* block) const
{
    const int k = blockSize();
    if (k < SmallestSignatureBlock)
        return false;
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, static_cast<size_t>(k - 38));
    block[k - 36] = 0x00;
    std::memcpy(block + k - 35, Sha1DigestInfo, sizeof Sha1DigestInfo);
    unsigned char digest[DigestLength];
    standardDigest(data, count, digest);
    std::memcpy(block + k - DigestLength, digest, DigestLength);
    return true;
}

VString VRSA::sign(const void* data, int count)
{
    const int k = blockSize();
    if (privateKey.isEmpty() || k < SmallestSignatureBlock)
        return VString();
    BlockBuffer block(k);
    BlockBuffer signature(k);
    buildSignatureBlock(data, count, block.get());
    if (!privateOperation(block.get(), k, signature.get()))
        return VString();
    return VBase64::encode(signature.get(), k);
}

bool VRSA::verify(const void* data, int count, const VString& signature)
{
    const int k = blockSize();
    if ((privateKey.isEmpty() && publicKey.isEmpty()) || k < SmallestSignatureBlock)
        return false;
    BlockBuffer received(k);
    if (VBase64::decode(signature, received.get(), k) != k)
        return false;
    BlockBuffer recovered(k);
    if (!publicOperation(received.get(), k, recovered.get(), k))
        return false;
    BlockBuffer expected(k);
    buildSignatureBlock(data, count, expected.get());
    return std::memcmp(recovered.get(), expected.get(), static_cast<size_t>(k)) == 0;
}

void VRSA::encryptReverse(const void* data, int count, void* output)
{
    privateOperation(data, count, static_cast<unsigned char*>(output));
}

void VRSA::decryptReverse(const void* input, void* output, int& length)
{
    const int k = blockSize();
    KeyDecoder key;
    if (k <= 0 || !decodePublicKey(key) || !usableKey(key))
        return;
    BigInteger value;
    value.fromBinary(input, k, 1);
    value.exponentModulo(key.exponent, key.modulus);
    if (length > k)
        length = k;
    value.toBinary(output, length, 1);
}

void VRSA::encrypt(const void* data, int count, void* output, int padding)
{
    const int k = blockSize();
    unsigned char* out = static_cast<unsigned char*>(output);
    if (!padding) {
        if (k > 0)
            publicOperation(data, count, out, k);
        return;
    }
    // RSAES-OAEP: 0x00, the masked seed, the masked DB (label digest, zeros, 0x01, message).
    if (count < 0 || count > k - 2 * DigestLength - 2)
        return;
    BlockBuffer block(k);
    unsigned char* em = block.get();
    unsigned char* seed = em + 1;
    unsigned char* db = em + 1 + DigestLength;
    const int dbLength = k - DigestLength - 1;
    em[0] = 0x00;
    unsigned char labelDigest[DigestLength];
    standardDigest(nullptr, 0, labelDigest);
    std::memcpy(db, labelDigest, DigestLength);
    std::memset(db + DigestLength, 0, static_cast<size_t>(dbLength - DigestLength - count - 1));
    db[dbLength - count - 1] = 0x01;
    if (count > 0)
        std::memcpy(db + dbLength - count, data, static_cast<size_t>(count));
    // The seed must be unpredictable: it comes from the system's random source, never rand().
    if (!fillRandom(seed, DigestLength))
        return;
    VRSA_applyMGF1_SHA1(seed, DigestLength, db, dbLength);
    VRSA_applyMGF1_SHA1(db, dbLength, seed, DigestLength);
    publicOperation(em, k, out, k);
}

void VRSA::decrypt(const void* input, void* output, int& length, int padding)
{
    const int k = blockSize();
    KeyDecoder key;
    if (k <= 0 || !decodePrivateKey(key) || !usableKey(key)) {
        length = 0;
        return;
    }
    BigInteger value;
    value.fromBinary(input, k, 1);
    value.exponentModulo(key.exponent, key.modulus);
    if (!padding) {
        value.toBinary(output, length, 1);
        return;
    }
    if (k < 2 * DigestLength + 2) {
        length = 0;
        return;
    }
    BlockBuffer block(k);
    unsigned char* em = block.get();
    value.toBinary(em, k, 1);
    unsigned char* seed = em + 1;
    unsigned char* db = em + 1 + DigestLength;
    const int dbLength = k - DigestLength - 1;
    VRSA_applyMGF1_SHA1(db, dbLength, seed, DigestLength);
    VRSA_applyMGF1_SHA1(seed, DigestLength, db, dbLength);

    unsigned char labelDigest[DigestLength];
    standardDigest(nullptr, 0, labelDigest);
    int separator = DigestLength;
    while (separator < dbLength && db[separator] == 0x00)
        ++separator;
    if (em[0] != 0x00 || std::memcmp(db, labelDigest, DigestLength) != 0
        || separator == dbLength || db[separator] != 0x01) {
        length = 0;
        return;
    }
    const int messageLength = dbLength - separator - 1;
    const int copied = std::max(0, std::min(messageLength, length));
    if (copied > 0)
        std::memcpy(output, db + separator + 1, static_cast<size_t>(copied));
    length = copied;
}

} // namespace Vesk

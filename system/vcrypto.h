// vcrypto: the binary values of the base library. Base64 text of byte buffers, SHA-1 digests,
// RSA signatures and encryption over DER keys kept as Base64 text, and AES in CBC mode. The
// project-file signer and verifier build on SHA-1 and RSA; every binary value travels as Base64.
#pragma once

#include "base/vstring.h"
#include "base/vmemblock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace Vesk {

class VInputStream;
class VOutputStream;

// The standard Base64 alphabet (RFC 4648 section 4), value 0 to 63 in order.
extern const char encoder[65];

// Base64 with the standard alphabet and '=' padding, no line breaks, and nothing outside the
// alphabet accepted when decoding. Static functions only.
// Threading: every function may run on any number of threads at once; the decode table is
// built exactly once, published complete, and read-only afterwards.
class VBase64 {
public:
    VBase64() = delete;

    static VString encode(const void* data, int count);
    static int getEncodedStringSize(int count);

    // Bytes written, 0 for an empty text, -1 on any failure (null buffer, bad length or
    // character, buffer smaller than the decoded size).
    static int decode(const VString& text, void* buffer, int bufferSize);
    // The block holds the decoded bytes afterwards, or none on failure.
    static void decode(const VString& text, VMemBlock<unsigned char>& block);
    // An array to free with delete[], or null (size 0) on failure.
    static unsigned char* decodeNew(const VString& text, int& size);

    static int getDecodedBufferSize(int textLength);
    static int getDecodedBufferSize(const VString& text);

    static bool initDecodeTable();

    // 256 entries: the 6-bit value of each byte of the alphabet, 255 for every other byte.
    // Null until first needed; freed at process exit.
    static std::atomic<unsigned char*> decodeTable;
};

// Exists for its destructor only: frees the Base64 decode table at process exit.
class VEncryption_Initializer {
public:
    VEncryption_Initializer() = default;
    ~VEncryption_Initializer();
    VEncryption_Initializer(const VEncryption_Initializer&) = delete;
    VEncryption_Initializer& operator=(const VEncryption_Initializer&) = delete;
};

// SHA-1 (FIPS 180-4) of a message fed in pieces. The word-order switch `inverse` makes a hash
// take its message words least significant byte first: the project-file signer hashes in that
// mode, which no standard tool reproduces.
// Threading: an instance serves one thread at a time. The switch belongs to the calling thread,
// so an inverse hash on one thread never changes a standard hash on another; each message takes
// the switch as it stands when its first bytes are added and keeps it until it is finished.
class VSHA {
public:
    VSHA();
    ~VSHA() = default;

    void init();

    static void SetInverse(int value);
    static int isInverse();

    void addBuffer(const void* data, int count);
    void addString(const VString& text);
    void finish();
    void burn();

    void getHashDigest(unsigned char (&digest)[20]) const;
    VString getHashString() const;
    VString getHashStringBase64() const;

    static void hash(const void* data, int count, unsigned char (&digest)[20]);
    static void hash(const VString& text, unsigned char (&digest)[20]);
    static VString hash(const void* data, int count);
    static VString hash(const VString& text);
    static VString hashBase64(const void* data, int count);
    static VString hashBase64(const VString& text);

    // Per thread: see the class comment.
    static thread_local int inverse;

private:
    void processBlock();

    unsigned char block[64];
    uint64_t bitCount;
    uint32_t state[5];
    int finished;
    int wordsInverse; // the switch as taken when the message started
};

// juce::BigInteger with this system's conversions to and from byte buffers and text.
class BigInteger : public juce::BigInteger {
public:
    using juce::BigInteger::BigInteger;
    BigInteger() = default;
    BigInteger(const juce::BigInteger& other) : juce::BigInteger(other) {}

    // bigEndian non-zero: most significant byte first.
    void fromBinary(const void* bytes, int count, int bigEndian);
    // Exactly size bytes: big-endian right-aligned after zeros, or little-endian then zeros; a
    // longer magnitude keeps its most (big-endian) or least (little-endian) significant bytes.
    void toBinary(void* buffer, int size, int bigEndian) const;
    int getBinarySize() const;
    // The big-endian magnitude as spaced upper-case hex pairs; zero gives the empty text.
    VString toString() const;
};

// A read cursor over DER bytes it does not own.
class SimpleBERDecoder {
public:
    SimpleBERDecoder() = default;
    SimpleBERDecoder(const unsigned char* bytes, int count) : data(bytes), size(count) {}

    // Reads a length at the position: -1 for an indefinite length. False at the end of the data
    // or when the length bytes run past it.
    bool readSize(int& length);

    const unsigned char* data = nullptr;
    int size = 0;
    int position = 0;
};

// Walks a DER RSA key as a flat run of elements and takes the modulus and one exponent.
// Accepted: PKCS#1 RSAPrivateKey, PKCS#8 PrivateKeyInfo, SubjectPublicKeyInfo and PKCS#1
// RSAPublicKey.
class KeyDecoder : public SimpleBERDecoder {
public:
    using SimpleBERDecoder::SimpleBERDecoder;

    // The private exponent, or only the public exponent when publicOnly is set.
    bool decodePrivateKey(bool publicOnly);
    bool decodePublicKey();

    BigInteger modulus;
    BigInteger exponent;

private:
    bool walk(bool privateKey, bool publicOnly);
};

// MGF1 with SHA-1 (RFC 8017 B.2.1), XORed into the target.
void VRSA_applyMGF1_SHA1(const unsigned char* seed, int seedLength, unsigned char* target,
                         int targetLength);

// An RSA key pair as Base64 text of its DER encoding; PKCS#1 v1.5 signatures with SHA-1, the raw
// key operations and RSAES-OAEP (SHA-1, empty label). Keys are decoded anew for each operation
// and forgotten afterwards. Every block is k = key size / 8 bytes.
// Threading: an instance serves one thread at a time.
class VRSA {
public:
    VRSA() = default;

    void setKeySizeBits(int bits);
    void setPrivateKey(const VString& text);
    void setPublicKey(const VString& text);

    VString sign(const void* data, int count);
    bool verify(const void* data, int count, const VString& signature);

    void encryptReverse(const void* data, int count, void* output);
    void decryptReverse(const void* input, void* output, int& length);
    void encrypt(const void* data, int count, void* output, int padding);
    void decrypt(const void* input, void* output, int& length, int padding);

    void burn();
    bool decodePublicKey(KeyDecoder& decoder);

private:
    bool decodePrivateKey(KeyDecoder& decoder);
    bool privateOperation(const void* input, int count, unsigned char* output);
    bool publicOperation(const void* input, int count, unsigned char* output, int outputSize);
    bool buildSignatureBlock(const void* data, int count, unsigned char* block) const;
    int blockSize() const { return keySizeBits / 8; }

    int keySizeBits = 1024;
    VString privateKey;
    VString publicKey;
};

extern const unsigned char AES_sbox[256];
extern const unsigned char AES_rsbox[256];
extern const unsigned char AES_Rcon[11];

// AES (FIPS 197) with a 128-, 192- or 256-bit key in CBC mode, zero padding. Input that does not
// fill a block waits in the object for the next block call.
// Threading: an instance serves one thread at a time; instances share only constant tables.
class VAES {
public:
    // Only CBC enciphers; any other mode copies the data unchanged.
    enum CipherMode : int32_t { CBC = 1 };

    VAES();
    ~VAES();
    VAES(const VAES&) = delete;
    VAES& operator=(const VAES&) = delete;

    int getBlockSize() const { return 16; }
    int getKeySizeInBytes() const;
    void setCipherMode(CipherMode mode);

    void setKey(const void* key, int length);
    bool setKey(const VString& text, int keyLength);
    void setIV(const void* iv, int length);
    void setIV(const VString& text);

    // Bytes written to the output; -1 without a key or an IV.
    int encryptBlock(const void* input, int inputLength, void* output, int outputCapacity,
                     int final);
    int decryptBlock(const void* input, int inputLength, void* output, int outputCapacity);

    // False without a key or an IV, or when reading or writing fails (output written so far
    // stays written).
    bool encryptStream(VInputStream& in, VOutputStream& out);
    bool decryptStream(VInputStream& in, VOutputStream& out);

    VString encryptString(const VString& text);
    VString decryptString(const VString& base64);

    void resetCipher();
    void burn();

    static VString encrypt(const VString& text, int keySizeBits, const VString& iv,
                           const VString& key);
    static VString decrypt(const VString& base64, int keySizeBits, const VString& iv,
                           const VString& key);

    class Impl;

private:
    Impl* impl;
};

} // namespace Vesk

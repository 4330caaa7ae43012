// RSA of the crypto unit against keys, signatures and OAEP ciphertexts made by OpenSSL.
#include "system/vcrypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vesk;

namespace {

constexpr int K = 128; // bytes of a 1024-bit block

std::string dataPath(const std::string& name)
{
    const char* dir = std::getenv("QX_TEST_DATA");
    return (dir ? std::string(dir) : std::string(QX_SOURCE_DIR) + "/tests/data") + "/crypto/" + name;
}

std::string readData(const std::string& name)
{
    std::ifstream in(dataPath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

VString text(const std::string& s)
{
    return VString(s.c_str());
}

std::string str(const VString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

std::vector<unsigned char> decoded(const std::string& base64)
{
    std::vector<unsigned char> out(base64.size());
    const int n = VBase64::decode(text(base64), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

struct Keys {
    std::string pkcs1 = readData("key_pkcs1.b64");
    std::string pkcs8 = readData("key_pkcs8.b64");
    std::string spki = readData("pub_spki.b64");
    std::string rsaPublic = readData("pub_pkcs1.b64");
    std::string message = readData("message.txt");
    std::string opensslSignature = readData("message.sig.b64");
};

const Keys& keys()
{
    static const Keys k;
    return k;
}

int messageLength()
{
    return static_cast<int>(keys().message.size());
}

struct InverseMode {
    explicit InverseMode(int value) { VSHA::SetInverse(value); }
    ~InverseMode() { VSHA::SetInverse(0); }
};

// The signer's block for the message with one byte changed at the given position.
std::vector<unsigned char> signatureBlockWithDamage(int position)
{
    static const unsigned char prefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                             0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
    std::vector<unsigned char> block(K, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[K - 36] = 0x00;
    std::memcpy(block.data() + K - 35, prefix, 15);
    unsigned char digest[20];
    VSHA::hash(keys().message.data(), messageLength(), digest);
    std::memcpy(block.data() + K - 20, digest, 20);
    if (position >= 0)
        block[static_cast<size_t>(position)] ^= 0x01;
    return block;
}

} // namespace

class VRSAWithKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(keys().pkcs1.size(), 812u) << "test data missing: " << dataPath("");
        ASSERT_EQ(keys().pkcs8.size(), 844u);
        ASSERT_EQ(keys().spki.size(), 216u);
        ASSERT_EQ(keys().opensslSignature.size(), 172u);
    }
};


TEST_F(VRSAWithKeys, SignaturesEqualOpenSslByteForByteWithEitherPrivateForm)
{
    for (const std::string* key : {&keys().pkcs1, &keys().pkcs8}) {
        VRSA rsa;
        rsa.setPrivateKey(text(*key));
        const std::string signature = str(rsa.sign(keys().message.data(), messageLength()));
        EXPECT_EQ(signature, keys().opensslSignature);
        EXPECT_EQ(str(rsa.sign(keys().message.data(), messageLength())), signature)
            << "the signature encoding has no randomness";
    }
}

TEST_F(VRSAWithKeys, VerifiesOpenSslSignaturesWithEveryKeyForm)
{
    for (const std::string* key : {&keys().spki, &keys().rsaPublic, &keys().pkcs1, &keys().pkcs8}) {
        VRSA rsa;
        rsa.setPublicKey(text(*key));
        EXPECT_TRUE(rsa.verify(keys().message.data(), messageLength(), text(keys().opensslSignature)))
            << key->size();
        EXPECT_FALSE(rsa.verify("other data", 10, text(keys().opensslSignature)));
    }
    VRSA privateOnly;
    privateOnly.setPrivateKey(text(keys().pkcs1));
    EXPECT_TRUE(privateOnly.verify(keys().message.data(), messageLength(),
                                   text(keys().opensslSignature)));
}

TEST_F(VRSAWithKeys, PrivateKeyTextGivenAsPublicKeyServesBothSides)
{
    VRSA rsa;
    rsa.setPublicKey(text(keys().pkcs8)); // 844 characters: a private key
    KeyDecoder key;
    ASSERT_TRUE(rsa.decodePublicKey(key));
    EXPECT_EQ(key.exponent.getBinarySize(), 3);
    EXPECT_EQ(key.modulus.getBinarySize(), K);
    const VString signature = rsa.sign("data", 4);
    EXPECT_EQ(signature.length(), 172);
    EXPECT_TRUE(rsa.verify("data", 4, signature));
}

TEST_F(VRSAWithKeys, FailsWithoutKeys)
{
    VRSA rsa;
    EXPECT_TRUE(rsa.sign("data", 4).isEmpty());
    EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(), text(keys().opensslSignature)));
    rsa.setPublicKey(text(keys().spki));
    EXPECT_TRUE(rsa.sign("data", 4).isEmpty()) << "a public key cannot sign";
    rsa.burn();
    EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(), text(keys().opensslSignature)));
}

TEST_F(VRSAWithKeys, FailsWithKeyTextThatIsNotAKey)
{
    for (const char* bad : {"not base64!", "AAAA", "MAMCAQA="}) {
        VRSA rsa;
        rsa.setPrivateKey(VString(bad));
        rsa.setPublicKey(VString(bad));
        EXPECT_TRUE(rsa.sign("data", 4).isEmpty()) << bad;
        EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(),
                                text(keys().opensslSignature)))
            << bad;
        unsigned char out[K];
        std::memset(out, 0xAA, K);
        rsa.encrypt("m", 1, out, 1);
        rsa.encryptReverse("m", 1, out);
        int length = 50;
        rsa.decryptReverse(out, out, length);
        EXPECT_EQ(out[0], 0xAA) << "nothing written";
        EXPECT_EQ(length, 50);
        rsa.decrypt(out, out, length, 1);
        EXPECT_EQ(length, 0);
    }
}

TEST_F(VRSAWithKeys, RefusesSignaturesOfTheWrongLength)
{
    VRSA rsa;
    rsa.setPublicKey(text(keys().spki));
    std::vector<unsigned char> signature = decoded(keys().opensslSignature);
    ASSERT_EQ(signature.size(), static_cast<size_t>(K));
    const VString shorter = VBase64::encode(signature.data() + 1, K - 1);
    signature.push_back(0);
    const VString longer = VBase64::encode(signature.data(), K + 1);
    EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(), shorter));
    EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(), longer));
    EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(), VString("not base64")));
}

TEST_F(VRSAWithKeys, RefusesSignaturesWithDamagedPaddingOrPrefix)
{
    VRSA signer;
    signer.setPrivateKey(text(keys().pkcs1));
    VRSA verifier;
    verifier.setPublicKey(text(keys().spki));

    // Undamaged, the hand-made block is the real signature: the damage alone makes the difference.
    const int positions[] = {-1, 0, 1, 2, K / 2, K - 36, K - 35, K - 25, K - 21, K - 1};
    for (int position : positions) {
        const std::vector<unsigned char> block = signatureBlockWithDamage(position);
        unsigned char signature[K];
        signer.encryptReverse(block.data(), K, signature);
        const bool valid = verifier.verify(keys().message.data(), messageLength(),
                                           VBase64::encode(signature, K));
        EXPECT_EQ(valid, position < 0) << "damage at " << position;
    }
}

TEST_F(VRSAWithKeys, VerifiesAndSignsWhileTheInverseSwitchIsSet)
{
    VRSA rsa;
    rsa.setPrivateKey(text(keys().pkcs1));
    InverseMode inverse(1);
    EXPECT_TRUE(rsa.verify(keys().message.data(), messageLength(), text(keys().opensslSignature)));
    EXPECT_EQ(str(rsa.sign(keys().message.data(), messageLength())), keys().opensslSignature);
    EXPECT_EQ(VSHA::isInverse(), 1) << "the caller's switch is put back";
}

TEST_F(VRSAWithKeys, KeySizeFollowsKnownKeyTextLengths)
{
    VRSA rsa;
    rsa.setPrivateKey(text(keys().pkcs1));
    EXPECT_EQ(rsa.sign("x", 1).length(), 172) << "1024 bits on a new object";

    rsa.setKeySizeBits(2048);
    rsa.setPrivateKey(text(keys().pkcs8)); // 844 characters
    EXPECT_EQ(rsa.sign("x", 1).length(), 172);

    rsa.setKeySizeBits(2048);
    rsa.setPublicKey(text(keys().spki)); // 216 characters
    EXPECT_EQ(rsa.sign("x", 1).length(), 172);

    rsa.setKeySizeBits(2048);
    rsa.setPublicKey(text(keys().rsaPublic)); // 188 characters: no size implied
    EXPECT_EQ(rsa.sign("x", 1).length(), 344) << "still 2048 bits";
    EXPECT_FALSE(rsa.verify(keys().message.data(), messageLength(), text(keys().opensslSignature)));

    rsa.setKeySizeBits(360); // 45 bytes: too small for a SHA-1 signature block
    EXPECT_TRUE(rsa.sign("x", 1).isEmpty());
}

TEST_F(VRSAWithKeys, RawOperationsInvertEachOther)
{
    VRSA rsa;
    rsa.setPrivateKey(text(keys().pkcs1));
    rsa.setPublicKey(text(keys().spki));
    unsigned char message[K] = {};
    std::memcpy(message + K - 5, "hello", 5);

    unsigned char cipher[K];
    rsa.encryptReverse(message + K - 5, 5, cipher);
    unsigned char back[K + 10];
    int length = K + 10;
    rsa.decryptReverse(cipher, back, length);
    EXPECT_EQ(length, K) << "a length above k becomes k";
    EXPECT_EQ(std::memcmp(back, message, K), 0);

    rsa.encrypt(message + K - 5, 5, cipher, 0);
    length = 5;
    rsa.decrypt(cipher, back, length, 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(back, "hello", 5), 0);
}

TEST_F(VRSAWithKeys, OaepTakesAtMostKMinus42Bytes)
{
    VRSA rsa;
    rsa.setPrivateKey(text(keys().pkcs1));
    std::vector<unsigned char> message(K - 41, 'm');
    unsigned char cipher[K];
    std::memset(cipher, 0xAA, K);
    rsa.encrypt(message.data(), K - 41, cipher, 1);
    EXPECT_EQ(cipher[0], 0xAA);
    EXPECT_EQ(cipher[K - 1], 0xAA);

    rsa.encrypt(message.data(), K - 42, cipher, 1);
    unsigned char plain[K];
    int length = K;
    rsa.decrypt(cipher, plain, length, 1);
    EXPECT_EQ(length, K - 42);
    EXPECT_EQ(std::memcmp(plain, message.data(), static_cast<size_t>(K - 42)), 0);

    length = 10;
    rsa.decrypt(cipher, plain, length, 1);
    EXPECT_EQ(length, 10) << "the message is cut to the given length";

    rsa.encrypt(nullptr, 0, cipher, 1);
    length = K;
    rsa.decrypt(cipher, plain, length, 1);
    EXPECT_EQ(length, 0);
}

TEST_F(VRSAWithKeys, OaepSeedIsFreshForEveryEncryption)
{
    VRSA rsa;
    rsa.setPublicKey(text(keys().spki));
    unsigned char first[K], second[K];
    rsa.encrypt("same", 4, first, 1);
    rsa.encrypt("same", 4, second, 1);
    EXPECT_NE(std::memcmp(first, second, K), 0);
}

TEST_F(VRSAWithKeys, DecryptsOpenSslOaepAndRefusesDamage)
{
    VRSA rsa;
    rsa.setPrivateKey(text(keys().pkcs8));
    std::vector<unsigned char> cipher = decoded(readData("oaep_plain.oaep.b64"));
    ASSERT_EQ(cipher.size(), static_cast<size_t>(K));
    const std::string expected = readData("oaep_plain.txt");
    unsigned char plain[K];
    int length = K;
    rsa.decrypt(cipher.data(), plain, length, 1);
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(length)), expected);

    cipher[K / 2] ^= 0x40;
    length = K;
    rsa.decrypt(cipher.data(), plain, length, 1);
    EXPECT_EQ(length, 0);
}

TEST(VRSA, AppliesMgf1WithSha1)
{
    const struct {
        const char* seed;
        int length;
        const char* mask;
    } cases[] = {{"foo", 3, "1ac907"},
                 {"foo", 5, "1ac9075cd4"},
                 {"bar", 5, "bc0c655e01"},
                 {"bar", 50, "bc0c655e016bc2931d85a2e675181adcef7f581f76df2739da74faac41627be2f7f415c89e983fd0ce80ced9878641cb4876"}};
    InverseMode inverse(1); // the mask always uses standard digests
    for (const auto& c : cases) {
        std::vector<unsigned char> target(static_cast<size_t>(c.length), 0);
        VRSA_applyMGF1_SHA1(reinterpret_cast<const unsigned char*>(c.seed), 3, target.data(),
                            c.length);
        std::string hex;
        for (unsigned char b : target) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", b);
            hex += pair;
        }
        EXPECT_EQ(hex, c.mask);
    }
    EXPECT_EQ(VSHA::isInverse(), 1);
}

TEST(VRSA, ConvertsBigIntegersToBytesAndText)
{
    BigInteger value(65537);
    unsigned char be[4], le[4];
    value.toBinary(be, 4, 1);
    value.toBinary(le, 4, 0);
    const unsigned char expectBe[4] = {0x00, 0x01, 0x00, 0x01};
    const unsigned char expectLe[4] = {0x01, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(be, expectBe, 4), 0);
    EXPECT_EQ(std::memcmp(le, expectLe, 4), 0);
    EXPECT_EQ(str(value.toString()), "01 00 01");
    EXPECT_EQ(value.getBinarySize(), 3);

    unsigned char cut[2];
    value.toBinary(cut, 2, 1);
    EXPECT_EQ(cut[0], 0x01);
    EXPECT_EQ(cut[1], 0x00) << "big-endian keeps the most significant bytes";
    value.toBinary(cut, 2, 0);
    EXPECT_EQ(cut[0], 0x01);
    EXPECT_EQ(cut[1], 0x00) << "little-endian keeps the least significant bytes";

    const unsigned char bytes[5] = {0x00, 0x12, 0x34, 0x56, 0x78};
    BigInteger parsed;
    parsed.fromBinary(bytes, 5, 1);
    EXPECT_EQ(parsed.toInt64(), 0x12345678);
    parsed.fromBinary(bytes, 5, 0);
    EXPECT_EQ(parsed.toInt64(), 0x7856341200LL);
    EXPECT_EQ(str(parsed.toString()), "78 56 34 12 00");

    BigInteger zero;
    EXPECT_EQ(zero.getBinarySize(), 0);
    EXPECT_TRUE(zero.toString().isEmpty());
}

TEST(SimpleBERDecoder, ReadsDerLengths)
{
    const struct {
        std::vector<unsigned char> bytes;
        bool ok;
        int length;
        int position;
    } cases[] = {
        {{0x05}, true, 5, 1},
        {{0x7F}, true, 127, 1},
        {{0x80}, true, -1, 1},
        {{0x81, 0xC8}, true, 200, 2},
        {{0x82, 0x02, 0x5C}, true, 604, 3},
        {{0x84, 0x00, 0x00, 0x01, 0x00}, true, 256, 5},
        {{0x84, 0x80, 0x00, 0x00, 0x00}, false, 0, 0}, // beyond the int range
        {{0x85, 1, 2, 3, 4, 5}, true, 0, 6},
        {{0x82, 0x01}, false, 0, 0},
        {{0x86, 1, 2}, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SimpleBERDecoder decoder(c.bytes.data(), static_cast<int>(c.bytes.size()));
        int length = 12345;
        EXPECT_EQ(decoder.readSize(length), c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(decoder.position, c.position);
        }
    }
}

TEST_F(VRSAWithKeys, DecodesEveryKeyLayoutToTheSameKey)
{
    const std::vector<unsigned char> spki = decoded(keys().spki), bare = decoded(keys().rsaPublic),
                                     pkcs1 = decoded(keys().pkcs1), pkcs8 = decoded(keys().pkcs8);
    KeyDecoder fromSpki(spki.data(), static_cast<int>(spki.size()));
    ASSERT_TRUE(fromSpki.decodePublicKey());
    EXPECT_EQ(fromSpki.exponent.toInt64(), 65537);
    EXPECT_EQ(fromSpki.modulus.getBinarySize(), K);

    KeyDecoder fromBare(bare.data(), static_cast<int>(bare.size()));
    ASSERT_TRUE(fromBare.decodePublicKey());
    EXPECT_EQ(fromBare.modulus, fromSpki.modulus);
    EXPECT_EQ(fromBare.exponent, fromSpki.exponent);

    for (const std::vector<unsigned char>* der : {&pkcs1, &pkcs8}) {
        KeyDecoder publicPart(der->data(), static_cast<int>(der->size()));
        ASSERT_TRUE(publicPart.decodePrivateKey(true));
        EXPECT_EQ(publicPart.modulus, fromSpki.modulus);
        EXPECT_EQ(publicPart.exponent, fromSpki.exponent);

        KeyDecoder full(der->data(), static_cast<int>(der->size()));
        ASSERT_TRUE(full.decodePrivateKey(false));
        EXPECT_EQ(full.modulus, fromSpki.modulus);
        // d e = 1 modulo phi(n) (or lambda(n)): some message round trip proves the pair.
        BigInteger m(123456789), c = m;
        c.exponentModulo(fromSpki.exponent, fromSpki.modulus);
        c.exponentModulo(full.exponent, full.modulus);
        EXPECT_EQ(c, m);
    }
}

TEST_F(VRSAWithKeys, RefusesCutOrMalformedDer)
{
    const std::vector<unsigned char> spki = decoded(keys().spki), pkcs8 = decoded(keys().pkcs8);
    for (int cut : {1, 10, 30, 100, 161}) {
        KeyDecoder decoder(spki.data(), cut);
        EXPECT_FALSE(decoder.decodePublicKey()) << cut;
    }
    for (int cut : {1, 10, 26, 150, 300}) {
        KeyDecoder decoder(pkcs8.data(), cut);
        EXPECT_FALSE(decoder.decodePrivateKey(false)) << cut;
    }
    // A BIT STRING holding a BIT STRING: a second wrapper.
    const unsigned char twoWrappers[] = {0x30, 0x0A, 0x03, 0x08, 0x00, 0x03, 0x05, 0x00,
                                         0x30, 0x02, 0x02, 0x00};
    KeyDecoder nested(twoWrappers, sizeof twoWrappers);
    EXPECT_FALSE(nested.decodePublicKey());
    // An empty BIT STRING has no unused-bits byte.
    const unsigned char emptyBits[] = {0x30, 0x02, 0x03, 0x00};
    KeyDecoder empty(emptyBits, sizeof emptyBits);
    EXPECT_FALSE(empty.decodePublicKey());
    // An INTEGER claiming more bytes than there are.
    const unsigned char overlong[] = {0x30, 0x06, 0x02, 0x7F, 0x01, 0x02, 0x03, 0x04};
    KeyDecoder over(overlong, sizeof overlong);
    EXPECT_FALSE(over.decodePublicKey());
}

// OpenSSL checks what we make: our signature and our OAEP ciphertext.
class VRSAOpenSsl : public VRSAWithKeys {
protected:
    void SetUp() override
    {
        VRSAWithKeys::SetUp();
        if (std::system("openssl version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no openssl command";
        char pattern[] = "/tmp/qx_rsa_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
    void write(const std::string& name, const void* bytes, size_t count)
    {
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    }
    int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

    std::string dir;
};

TEST_F(VRSAOpenSsl, OpenSslVerifiesOurSignatures)
{
    VRSA rsa;
    rsa.setPrivateKey(text(keys().pkcs8));
    const char data[] = "signed by libqx";
    const std::vector<unsigned char> signature =
        decoded(str(rsa.sign(data, static_cast<int>(std::strlen(data)))));
    ASSERT_EQ(signature.size(), static_cast<size_t>(K));
    write("data", data, std::strlen(data));
    write("sig", signature.data(), signature.size());
    EXPECT_EQ(run("openssl dgst -sha1 -verify '" + dataPath("pub_spki.pem") + "' -signature '" + dir
                  + "/sig' '" + dir + "/data'"),
              0);
    write("data", "signed by someone else", 22);
    EXPECT_NE(run("openssl dgst -sha1 -verify '" + dataPath("pub_spki.pem") + "' -signature '" + dir
                  + "/sig' '" + dir + "/data'"),
              0);
}

TEST_F(VRSAOpenSsl, OpenSslDecryptsOurOaep)
{
    VRSA rsa;
    rsa.setPublicKey(text(keys().spki));
    const char message[] = "for openssl's eyes";
    unsigned char cipher[K];
    rsa.encrypt(message, static_cast<int>(std::strlen(message)), cipher, 1);
    write("cipher", cipher, K);
    const std::vector<unsigned char> key = decoded(keys().pkcs1);
    write("key.der", key.data(), key.size());
    ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey '" + dir + "/key.der' -keyform DER"
                  " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1"
                  " -pkeyopt rsa_mgf1_md:sha1 -in '" + dir + "/cipher' -out '" + dir + "/plain'"),
              0);
    std::ifstream in(dir + "/plain", std::ios::binary);
    std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(plain, message);
}

TEST(VRSAThreads, VerifyOnOneThreadWhileAnotherHashesInverse)
{
    const std::string signature = keys().opensslSignature;
    std::atomic<int> wrong{0};
    std::thread verifier([&] {
        VRSA rsa;
        rsa.setPublicKey(text(keys().spki));
        for (int i = 0; i < 100; ++i)
            if (!rsa.verify(keys().message.data(), messageLength(), text(signature)))
                wrong.fetch_add(1);
    });
    std::thread signer([&] {
        VRSA rsa;
        rsa.setPrivateKey(text(keys().pkcs1));
        for (int i = 0; i < 250; ++i) {
            VSHA::SetInverse(1);
            if (str(VSHA::hash(VString("abc"))) != "14C20690F653FB16396E4F804C9DAFB46E513D4F")
                wrong.fetch_add(1);
            // Signing is slow (a private-key exponentiation): a few suffice.
            if (i % 50 == 0 && str(rsa.sign(keys().message.data(), messageLength())) != signature)
                wrong.fetch_add(1);
            if (VSHA::isInverse() != 1)
                wrong.fetch_add(1);
            VSHA::SetInverse(0);
        }
    });
    verifier.join();
    signer.join();
    EXPECT_EQ(wrong.load(), 0);
}

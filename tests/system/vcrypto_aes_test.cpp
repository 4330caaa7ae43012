// AES of the crypto unit against FIPS 197 and SP 800-38A, and its block, stream and string ways.
#include "system/vcrypto.h"

#include "base/vstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Vesk;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes counting(int count, int start = 0)
{
    Bytes out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] = static_cast<unsigned char>(start + i);
    return out;
}

std::string str(const VString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

const Bytes ZeroIV(16, 0);

// A source that hands out at most `chunk` bytes per read, as pipes and sockets do.
class ChunkedInput : public VInputStream {
public:
    ChunkedInput(Bytes bytes, int chunk) : data(std::move(bytes)), chunk(chunk) {}
    int read(void* buffer, int count) override
    {
        const int n = std::min({count, chunk, available()});
        std::memcpy(buffer, data.data() + position, static_cast<size_t>(std::max(n, 0)));
        position += std::max(n, 0);
        return std::max(n, 0);
    }
    int available() override { return static_cast<int>(data.size()) - position; }

private:
    Bytes data;
    int chunk;
    int position = 0;
};

// A sink that keeps what it is given and can be told to fail after some bytes.
class CollectingOutput : public VOutputStream {
public:
    explicit CollectingOutput(size_t limit = SIZE_MAX) : limit(limit) {}
    int write(const void* bytes, int count) override
    {
        if (bytes_.size() + static_cast<size_t>(count) > limit)
            return 0;
        const unsigned char* p = static_cast<const unsigned char*>(bytes);
        bytes_.insert(bytes_.end(), p, p + count);
        return 1;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    size_t limit;
};

// The whole input through one final block call: the reference for chunked operations.
Bytes encryptWhole(const Bytes& key, const Bytes& iv, const Bytes& plain)
{
    VAES aes;
    aes.setKey(key.data(), static_cast<int>(key.size()));
    aes.setIV(iv.data(), static_cast<int>(iv.size()));
    Bytes out(plain.size() + 16);
    const int n = aes.encryptBlock(plain.data(), static_cast<int>(plain.size()), out.data(),
                                   static_cast<int>(out.size()), 1);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

struct VectorCase {
    const char* key;
    const char* plain;
    const char* cipher;
};

} // namespace

TEST(VAES, HoldsFips197ExamplesForAllKeySizes)
{
    const VectorCase cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const VectorCase& c : cases) {
        const Bytes key = fromHex(c.key), plain = fromHex(c.plain), cipher = fromHex(c.cipher);
        VAES aes;
        aes.setKey(key.data(), static_cast<int>(key.size()));
        aes.setIV(ZeroIV.data(), 16); // CBC from a zero IV enciphers the first block alone
        EXPECT_EQ(aes.getKeySizeInBytes(), static_cast<int>(key.size()));
        unsigned char out[16];
        ASSERT_EQ(aes.encryptBlock(plain.data(), 16, out, 16, 0), 16);
        EXPECT_EQ(Bytes(out, out + 16), cipher) << c.key;
        aes.resetCipher();
        ASSERT_EQ(aes.decryptBlock(cipher.data(), 16, out, 16), 16);
        EXPECT_EQ(Bytes(out, out + 16), plain) << c.key;
    }
}

const char* const Sp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

const VectorCase Sp80038aCbc[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", Sp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", Sp80038aPlain,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", Sp80038aPlain,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(VAES, HoldsSp80038aCbcExamplesThroughBlockCalls)
{
    const Bytes iv = counting(16);
    for (const VectorCase& c : Sp80038aCbc) {
        SCOPED_TRACE(c.key);
        const Bytes key = fromHex(c.key), plain = fromHex(c.plain), cipher = fromHex(c.cipher);
        EXPECT_EQ(encryptWhole(key, iv, plain), cipher);

        // In uneven pieces: leftovers wait for the next call.
        VAES aes;
        aes.setKey(key.data(), static_cast<int>(key.size()));
        aes.setIV(iv.data(), 16);
        Bytes out(64);
        int written = aes.encryptBlock(plain.data(), 5, out.data(), 64, 0);
        EXPECT_EQ(written, 0);
        written += aes.encryptBlock(plain.data() + 5, 27, out.data() + written, 64 - written, 0);
        EXPECT_EQ(written, 32);
        written += aes.encryptBlock(plain.data() + 32, 32, out.data() + written, 64 - written, 1);
        EXPECT_EQ(written, 64);
        EXPECT_EQ(out, cipher);

        aes.resetCipher();
        Bytes back(64);
        int read = aes.decryptBlock(cipher.data(), 20, back.data(), 64);
        read += aes.decryptBlock(cipher.data() + 20, 44, back.data() + read, 64 - read);
        EXPECT_EQ(read, 64);
        EXPECT_EQ(back, plain);
    }
}

TEST(VAES, RefusesToWorkUntilKeyAndIvAreSet)
{
    VAES aes;
    EXPECT_EQ(aes.getBlockSize(), 16);
    EXPECT_EQ(aes.getKeySizeInBytes(), 24);
    unsigned char out[32];
    EXPECT_EQ(aes.encryptBlock("0123456789abcdef", 16, out, 32, 1), -1);
    aes.setKey(counting(16).data(), 16);
    EXPECT_EQ(aes.encryptBlock("0123456789abcdef", 16, out, 32, 1), -1);
    EXPECT_EQ(aes.decryptBlock("0123456789abcdef", 16, out, 32), -1);
    EXPECT_TRUE(aes.encryptString(VString("text")).isEmpty());
    aes.setIV(ZeroIV.data(), 16);
    EXPECT_EQ(aes.encryptBlock("0123456789abcdef", 16, out, 32, 1), 16);
}

TEST(VAES, IgnoresKeysOfOtherLengths)
{
    VAES aes;
    aes.setKey(counting(20).data(), 20);
    aes.setIV(ZeroIV.data(), 16);
    unsigned char out[16];
    EXPECT_EQ(aes.encryptBlock("0123456789abcdef", 16, out, 16, 0), -1);
    EXPECT_EQ(aes.getKeySizeInBytes(), 24);
}

TEST(VAES, EncryptsTheTerminatingNulOfText)
{
    VAES aes;
    ASSERT_TRUE(aes.setKey(VString("password"), 32));
    aes.setIV(VString("iv text"));
    const struct {
        int length;
        int encoded;
    } cases[] = {{1, 24}, {15, 24}, {16, 44}, {31, 44}, {32, 64}};
    for (const auto& c : cases) {
        const std::string plain(static_cast<size_t>(c.length), 'p');
        const VString cipher = aes.encryptString(VString(plain.c_str()));
        EXPECT_EQ(cipher.length(), c.encoded) << c.length;
        EXPECT_EQ(str(aes.encryptString(VString(plain.c_str()))), str(cipher))
            << "every string starts from the same IV";
        EXPECT_EQ(str(aes.decryptString(cipher)), plain);
    }
    EXPECT_TRUE(aes.encryptString(VString()).isEmpty());
    EXPECT_TRUE(aes.decryptString(VString()).isEmpty());
}

TEST(VAES, StringCipherTextIsCbcOfTheTextAndItsNul)
{
    const Bytes key = counting(16, 100);
    const Bytes iv = counting(16, 7);
    const char text[] = "seventeen bytes!!"; // 17 bytes + NUL: two blocks
    Bytes plain(text, text + sizeof text);
    VAES aes;
    aes.setKey(key.data(), 16);
    aes.setIV(iv.data(), 16);
    const Bytes expected = encryptWhole(key, iv, plain);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(str(aes.encryptString(VString(text))), str(VBase64::encode(expected.data(), 32)));
}

TEST(VAES, RefusesCipherTextThatIsNotBase64)
{
    VAES aes;
    aes.setKey(counting(24).data(), 24);
    aes.setIV(ZeroIV.data(), 16);
    EXPECT_TRUE(aes.decryptString(VString("not base64 at all!!!")).isEmpty());
}

TEST(VAES, FoldsLongIvsAndTextKeysOntoThemselves)
{
    const Bytes key = counting(16, 50);
    const Bytes plain = counting(32, 9);
    Bytes iv20 = counting(20, 1);
    Bytes folded(iv20.begin(), iv20.begin() + 16);
    for (int i = 16; i < 20; ++i)
        folded[static_cast<size_t>(i - 16)] ^= iv20[static_cast<size_t>(i)];

    VAES longIv;
    longIv.setKey(key.data(), 16);
    longIv.setIV(iv20.data(), 20);
    Bytes out(32);
    longIv.encryptBlock(plain.data(), 32, out.data(), 32, 1);
    EXPECT_EQ(out, encryptWhole(key, folded, plain));

    VAES noIv;
    noIv.setKey(key.data(), 16);
    noIv.setIV(nullptr, 0);
    noIv.encryptBlock(plain.data(), 32, out.data(), 32, 1);
    EXPECT_EQ(out, encryptWhole(key, ZeroIV, plain));

    const char keyText[] = "ABCDEFGHIJKLMNOPQRST"; // 20 characters onto 16 key bytes
    Bytes keyBytes(keyText, keyText + 16);
    for (int i = 16; i < 20; ++i)
        keyBytes[static_cast<size_t>(i - 16)] ^= static_cast<unsigned char>(keyText[i]);
    VAES textKey;
    ASSERT_TRUE(textKey.setKey(VString(keyText), 16));
    EXPECT_EQ(textKey.getKeySizeInBytes(), 16);
    textKey.setIV(ZeroIV.data(), 16);
    textKey.encryptBlock(plain.data(), 32, out.data(), 32, 1);
    EXPECT_EQ(out, encryptWhole(keyBytes, ZeroIV, plain));
}

TEST(VAES, RefusesTextKeysOfBadShape)
{
    VAES aes;
    for (int length : {15, 20, 33, 0, -16})
        EXPECT_FALSE(aes.setKey(VString("key"), length)) << length;
    EXPECT_FALSE(aes.setKey(VString(), 16));
    const std::string long256(256, 'k'), long255(255, 'k');
    EXPECT_FALSE(aes.setKey(VString(long256.c_str()), 16));
    EXPECT_EQ(aes.getKeySizeInBytes(), 24) << "nothing changed";
    EXPECT_TRUE(aes.setKey(VString(long255.c_str()), 16));
}

TEST(VAES, KeepsShortInputPendingUntilFinal)
{
    const Bytes key = counting(16, 3), plain = counting(32, 40);
    const Bytes reference = encryptWhole(key, ZeroIV, plain);
    VAES aes;
    aes.setKey(key.data(), 16);
    aes.setIV(ZeroIV.data(), 16);
    Bytes out(64);
    EXPECT_EQ(aes.encryptBlock(plain.data(), 20, out.data(), 64, 0), 16);
    EXPECT_EQ(aes.encryptBlock(plain.data() + 20, 12, out.data() + 16, 48, 1), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), reference);

    // The final flag alone flushes four pending bytes as one zero-padded block.
    aes.resetCipher();
    EXPECT_EQ(aes.encryptBlock(plain.data(), 20, out.data(), 64, 0), 16);
    EXPECT_EQ(aes.encryptBlock(nullptr, 0, out.data() + 16, 48, 1), 16);
    Bytes padded(plain.begin(), plain.begin() + 20);
    padded.resize(32, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32), encryptWhole(key, ZeroIV, padded));
}

TEST(VAES, ProcessesOnlyWhatTheOutputHolds)
{
    const Bytes key = counting(16, 3), plain = counting(48, 1);
    VAES aes;
    aes.setKey(key.data(), 16);
    aes.setIV(ZeroIV.data(), 16);
    Bytes out(48);
    EXPECT_EQ(aes.encryptBlock(plain.data(), 48, out.data(), 16, 0), 16);
    EXPECT_EQ(aes.encryptBlock(nullptr, 0, out.data() + 16, 32, 0), 32);
    EXPECT_EQ(out, encryptWhole(key, ZeroIV, plain));

    // With the final flag, blocks that still do not fit are dropped.
    aes.resetCipher();
    EXPECT_EQ(aes.encryptBlock(plain.data(), 40, out.data(), 16, 1), 16);
    EXPECT_EQ(aes.encryptBlock(nullptr, 0, out.data(), 48, 1), 0);
}

TEST(VAES, OtherModesPassDataThroughPadded)
{
    VAES aes;
    aes.setKey(counting(16).data(), 16);
    aes.setIV(ZeroIV.data(), 16);
    aes.setCipherMode(static_cast<VAES::CipherMode>(0));
    const Bytes plain = counting(20, 65);
    Bytes out(32, 0xEE);
    EXPECT_EQ(aes.encryptBlock(plain.data(), 20, out.data(), 32, 1), 32);
    Bytes expected = plain;
    expected.resize(32, 0);
    EXPECT_EQ(out, expected);

    ChunkedInput in(plain, 256);
    CollectingOutput sink;
    EXPECT_TRUE(aes.encryptStream(in, sink));
    EXPECT_EQ(sink.bytes(), expected);
}

TEST(VAES, StreamsReadOnThroughShortReads)
{
    const Bytes key = counting(32, 11), iv = counting(16, 77);
    const Bytes plain = counting(1000, 5);
    Bytes reference = encryptWhole(key, iv, plain);
    ASSERT_EQ(reference.size(), 1008u);

    for (int chunk : {1, 7, 100, 256, 4096}) {
        VAES aes;
        aes.setKey(key.data(), 32);
        aes.setIV(iv.data(), 16);
        ChunkedInput in(plain, chunk);
        CollectingOutput sink;
        ASSERT_TRUE(aes.encryptStream(in, sink)) << chunk;
        EXPECT_EQ(sink.bytes(), reference) << "zero padding at the end only, chunk " << chunk;

        ChunkedInput cipher(sink.bytes(), chunk);
        CollectingOutput back;
        ASSERT_TRUE(aes.decryptStream(cipher, back)) << "the stream left the cipher reset";
        Bytes expected = plain;
        expected.resize(1008, 0);
        EXPECT_EQ(back.bytes(), expected) << chunk;
    }
}

TEST(VAES, StreamsReportMissingKeyAndFailedWrites)
{
    const Bytes plain = counting(600);
    VAES aes;
    ChunkedInput in(plain, 600);
    CollectingOutput sink;
    EXPECT_FALSE(aes.encryptStream(in, sink));
    EXPECT_TRUE(sink.bytes().empty());

    aes.setKey(counting(16).data(), 16);
    aes.setIV(ZeroIV.data(), 16);
    CollectingOutput full(300);
    EXPECT_FALSE(aes.encryptStream(in, full));
    EXPECT_EQ(full.bytes().size(), 256u) << "the first chunk got through, the second did not";
}

TEST(VAES, ResetReturnsToTheSavedIv)
{
    VAES aes;
    aes.setKey(counting(16).data(), 16);
    aes.setIV(counting(16, 1).data(), 16);
    unsigned char first[16], second[16], third[16];
    aes.encryptBlock("sixteen byte msg", 16, first, 16, 0);
    aes.encryptBlock("sixteen byte msg", 16, second, 16, 0);
    EXPECT_NE(std::memcmp(first, second, 16), 0) << "chaining moved on";
    aes.resetCipher();
    aes.encryptBlock("sixteen byte msg", 16, third, 16, 0);
    EXPECT_EQ(std::memcmp(first, third, 16), 0);
}

TEST(VAES, BurnReturnsToANewObject)
{
    VAES aes;
    aes.setKey(counting(32).data(), 32);
    aes.setIV(ZeroIV.data(), 16);
    unsigned char out[32];
    aes.encryptBlock("pending", 7, out, 32, 0);
    aes.burn();
    EXPECT_EQ(aes.getKeySizeInBytes(), 24);
    EXPECT_EQ(aes.encryptBlock("0123456789abcdef", 16, out, 32, 1), -1);

    aes.setKey(counting(16).data(), 16);
    aes.setIV(ZeroIV.data(), 16);
    EXPECT_EQ(aes.encryptBlock(nullptr, 0, out, 32, 1), 0) << "no pending bytes survived";
}

TEST(VAES, OneShotHelpersRoundTrip)
{
    const VString iv("initial vector"), key("a secret key");
    for (int bits : {128, 192, 256}) {
        const VString cipher = VAES::encrypt(VString("meet at dawn"), bits, iv, key);
        EXPECT_EQ(cipher.length(), 24) << bits;
        EXPECT_EQ(str(VAES::decrypt(cipher, bits, iv, key)), "meet at dawn") << bits;
        EXPECT_NE(str(VAES::decrypt(cipher, bits, iv, VString("another key"))), "meet at dawn");
    }
    EXPECT_TRUE(VAES::encrypt(VString("text"), 100, iv, key).isEmpty());
    EXPECT_TRUE(VAES::decrypt(VString("AAAAAAAAAAAAAAAAAAAAAA=="), 100, iv, key).isEmpty());
}

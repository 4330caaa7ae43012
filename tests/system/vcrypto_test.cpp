// Base64 and SHA-1 of the crypto unit, against RFC 4648, FIPS 180 and NIST byte vectors.
#include "system/vcrypto.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk;

namespace {

std::string str(const VString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

std::vector<unsigned char> bytesOf(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes (7 i + 3) mod 251: no repeating period that lines up with the 64-byte blocks.
std::vector<unsigned char> pattern(int count)
{
    std::vector<unsigned char> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + 3) % 251);
    return out;
}

// Feeds the message in pieces of the given size and returns the hexadecimal digest.
std::string hashInPieces(const std::vector<unsigned char>& message, size_t piece)
{
    VSHA sha;
    for (size_t at = 0; at < message.size(); at += piece)
        sha.addBuffer(message.data() + at, static_cast<int>(std::min(piece, message.size() - at)));
    sha.finish();
    return str(sha.getHashString());
}

// Resets the word-order switch even when an assertion fails part way.
struct InverseMode {
    explicit InverseMode(int value) { VSHA::SetInverse(value); }
    ~InverseMode() { VSHA::SetInverse(0); }
};

} // namespace

// --- Base64 -------------------------------------------------------------------------------------

struct Rfc4648Case {
    const char* plain;
    const char* encoded;
};

TEST(VBase64, HoldsRfc4648VectorsBothWays)
{
    const Rfc4648Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                 {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                 {"foobar", "Zm9vYmFy"}};
    for (const Rfc4648Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const int n = static_cast<int>(std::strlen(c.plain));
        EXPECT_EQ(str(VBase64::encode(c.plain, n)), c.encoded);
        unsigned char buffer[16] = {};
        EXPECT_EQ(VBase64::decode(VString(c.encoded), buffer, sizeof buffer), n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), c.plain);
    }
}

TEST(VBase64, EncodesNothingForNullOrNonPositiveCount)
{
    EXPECT_TRUE(VBase64::encode(nullptr, 5).isEmpty());
    EXPECT_TRUE(VBase64::encode("abc", 0).isEmpty());
    EXPECT_TRUE(VBase64::encode("abc", -3).isEmpty());
}

TEST(VBase64, EncodedLengthFollowsCountAndDigestsEndInOnePad)
{
    for (int count : {1, 2, 3, 4, 20, 128, 1000})
        EXPECT_EQ(VBase64::getEncodedStringSize(count), (count + 2) / 3 * 4) << count;
    const std::vector<unsigned char> digest = pattern(20), block = pattern(128);
    const std::string d = str(VBase64::encode(digest.data(), 20));
    const std::string b = str(VBase64::encode(block.data(), 128));
    ASSERT_EQ(d.size(), 28u);
    ASSERT_EQ(b.size(), 172u);
    EXPECT_EQ(d.back(), '=');
    EXPECT_NE(d[26], '=');
    EXPECT_EQ(b.back(), '=');
    EXPECT_NE(b[170], '=');
}

TEST(VBase64, RoundTripsEveryByteValue)
{
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<unsigned char>(255 - i);
    for (int count : {256, 255, 254}) {
        const VString text = VBase64::encode(all.data(), count);
        int size = -1;
        unsigned char* decoded = VBase64::decodeNew(text, size);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(size, count);
        EXPECT_EQ(std::memcmp(decoded, all.data(), static_cast<size_t>(count)), 0);
        delete[] decoded;
    }
}

TEST(VBase64, RefusesTextOutsideTheAlphabetOrShapedWrong)
{
    const char* bad[] = {"Zg",   "Zg=",      "Zm9vY",    "Z===",     "Zm9\n", "Zm 9",
                         "Zm9v\r\nYg", "Zm-v", "Zm_v",     "Zm=v",     "Zg==Zm9v", "=Zm9",
                         "Zm9\x80", "\xff\xff\xff\xff", "====", "Zm9v===="};
    for (const char* text : bad) {
        unsigned char buffer[16];
        EXPECT_EQ(VBase64::decode(VString(text), buffer, sizeof buffer), -1) << text;
        int size = 7;
        EXPECT_EQ(VBase64::decodeNew(VString(text), size), nullptr) << text;
        EXPECT_EQ(size, 0);
    }
}

TEST(VBase64, TreatsPaddingBeyondTwoAsTwo)
{
    for (const Rfc4648Case& c : {Rfc4648Case{"f", "Zg==="}, Rfc4648Case{"f", "Zg====="},
                                 Rfc4648Case{"foob", "Zm9vYg==="}}) {
        unsigned char buffer[8] = {};
        const int n = VBase64::decode(VString(c.encoded), buffer, sizeof buffer);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::max(n, 0))),
                  c.plain)
            << c.encoded;
    }
    unsigned char buffer[8];
    EXPECT_EQ(VBase64::decode(VString("Zg"), buffer, sizeof buffer), -1);
}

TEST(VBase64, NeedsRoomForTheDecodedBytesAndWritesNothingOtherwise)
{
    unsigned char buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(VBase64::decode(VString("Zg=="), buffer, 0), -1);
    EXPECT_EQ(VBase64::decode(VString("Zm9v"), buffer, 2), -1);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(VBase64::decode(VString("Zg=="), buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'f');
    EXPECT_EQ(buffer[1], 0xAA);
}

TEST(VBase64, KeepsGroupsDecodedBeforeABadCharacter)
{
    unsigned char buffer[8] = {};
    EXPECT_EQ(VBase64::decode(VString("Zm9v!m9v"), buffer, sizeof buffer), -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "foo");
}

TEST(VBase64, EmptyTextGivesZeroButNullBufferFailsFirst)
{
    unsigned char buffer[1];
    EXPECT_EQ(VBase64::decode(VString(), buffer, 1), 0);
    EXPECT_EQ(VBase64::decode(VString(), nullptr, 1), -1);
    EXPECT_EQ(VBase64::decode(VString("Zm9v"), nullptr, 100), -1);
}

TEST(VBase64, DecodeNewGivesAnArrayEvenForEmptyText)
{
    int size = 5;
    unsigned char* empty = VBase64::decodeNew(VString(), size);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(size, 0);
    delete[] empty;

    unsigned char* foo = VBase64::decodeNew(VString("Zm9vYg=="), size);
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(foo), 4), "foob");
    delete[] foo;
}

TEST(VBase64, DecodesIntoAMemoryBlock)
{
    VMemBlock<unsigned char> block;
    VBase64::decode(VString("Zm9vYmE="), block);
    ASSERT_EQ(block.getCount(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.getData()), 5), "fooba");

    VBase64::decode(VString("Zm9v YmE="), block);
    EXPECT_EQ(block.getCount(), 0);
}

TEST(VBase64, SizesBuffersForDecoding)
{
    struct Case {
        const char* text;
        int size;
    };
    const Case cases[] = {{"", 0}, {"Zg==", 1}, {"Zm8=", 2}, {"Zm9v", 3}, {"Zm9vYg==", 4}};
    for (const Case& c : cases)
        EXPECT_EQ(VBase64::getDecodedBufferSize(VString(c.text)), c.size) << c.text;
    EXPECT_EQ(VBase64::getDecodedBufferSize(0), 0);
    EXPECT_EQ(VBase64::getDecodedBufferSize(4), 3);
    EXPECT_EQ(VBase64::getDecodedBufferSize(5), 4);
    EXPECT_EQ(VBase64::getDecodedBufferSize(172), 129);
}

TEST(VBase64, BuildsTheDecodeTableOnRequest)
{
    { VEncryption_Initializer cleanup; } // frees the table as process exit does
    EXPECT_EQ(VBase64::decodeTable.load(), nullptr);
    EXPECT_TRUE(VBase64::initDecodeTable());
    const unsigned char* table = VBase64::decodeTable.load();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[static_cast<unsigned char>('A')], 0);
    EXPECT_EQ(table[static_cast<unsigned char>('/')], 63);
    for (int c : {int('='), int(' '), int('-'), int('_'), 0, 128, 255})
        EXPECT_EQ(table[c], 255) << c;
    EXPECT_TRUE(VBase64::initDecodeTable());
    EXPECT_EQ(VBase64::decodeTable.load(), table) << "built once, then kept";
}

TEST(VBase64Threads, FirstDecodesOnManyThreadsShareOneCompleteTable)
{
    { VEncryption_Initializer cleanup; }
    const VString text("Zm9vYmFy");
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                unsigned char buffer[6];
                if (VBase64::decode(text, buffer, 6) != 6 || std::memcmp(buffer, "foobar", 6) != 0)
                    failures.fetch_add(1);
            }
        });
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- SHA-1 --------------------------------------------------------------------------------------

struct DigestCase {
    std::string message;
    const char* digest;
};

const DigestCase Fips180Cases[] = {
    {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "A49B2446A02C645BF419F995B67091253A04A259"},
    {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
};

TEST(VSHA, HoldsFips180ExamplesWholeAndInPieces)
{
    for (const DigestCase& c : Fips180Cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(str(VSHA::hash(VString(c.message.c_str()))), c.digest);
        EXPECT_EQ(str(VSHA::hash(c.message.data(), static_cast<int>(c.message.size()))), c.digest);
        for (size_t piece : {1, 3, 63, 64, 65})
            EXPECT_EQ(hashInPieces(bytesOf(c.message), piece), c.digest) << piece;
    }
}

TEST(VSHA, HashesAMillionLetters)
{
    const std::vector<unsigned char> million(1000000, 'a');
    EXPECT_EQ(hashInPieces(million, 1000000), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
    EXPECT_EQ(hashInPieces(million, 4097), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(VSHA, HoldsNistByteVectors)
{
    // SHAVS "SHA-1 ShortMsg" (byte oriented).
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {{"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
                 {"36", "C1DFD96EEA8CC2B62785275BCA38AC261256E278"},
                 {"195a", "0A1C2D555BBE431AD6288AF5A54F93E0449C9232"},
                 {"df4bd2", "BF36ED5D74727DFD5D7854EC6B1D49468D8EE8AA"}};
    for (const auto& c : cases) {
        const std::vector<unsigned char> message = fromHex(c.message);
        EXPECT_EQ(str(VSHA::hash(message.data(), static_cast<int>(message.size()))), c.digest)
            << c.message;
        EXPECT_EQ(hashInPieces(message, 1), c.digest) << c.message;
    }
}

// Digests of pattern(n) around the block edges: standard ones from OpenSSL, inverse ones from a
// separate plain reference (words read least significant byte first, same padding).
struct PatternCase {
    int length;
    const char* standard;
    const char* inverse;
};

const PatternCase PatternCases[] = {
    {55, "8829DC293FB52F1477AA7323310A5BCF949CE4F8", "7BF8528780B152DC43565225424BD41C60A1E1D3"},
    {56, "3C440665799F6F245108A068A11E59507D4F9E2C", "5BD305FBF43AAEAB0471C89E48DDCE3743FBC97D"},
    {63, "5E2CDCA8EF9552E40AD2228153E778E586EEBC50", "FFC7B22AC9AA451EAF756FB51602D332A9E40784"},
    {64, "24D0AB86AC7542B26241687C97B79AE2CC22AC90", "FEDBE2260E22E6FFCB95B7666AB29EB13E951245"},
    {65, "F71BA60012EC8015B3D5BA56798C4FF43AEB8BEB", "8BD589780F6C91DBDB67EBD12B6B353DD748951B"},
    {119, "EA44537C014A6F0D332E845ED7F9331AE45440C5", "4FE1AD87E7F6CE79A198F25DAA9CB2F26CC7406A"},
    {120, "939B2CBFF515552D0BC4CFA0C332A57F9FCE7736", "E97707971330CE1B700C2D32555CCF378F22A4D8"},
    {1000, "576418509284CBE426FA53FA4AA8DA5FEE1AB095", "AB0708E2D26451086373F5DAC8672432C013B88D"},
};

TEST(VSHA, HashesAcrossBlockEdgesInAnyPieces)
{
    for (const PatternCase& c : PatternCases) {
        const std::vector<unsigned char> message = pattern(c.length);
        for (size_t piece : {1, 7, 55, 56, 63, 64, 65, 1000})
            EXPECT_EQ(hashInPieces(message, piece), c.standard) << c.length << " by " << piece;
    }
}

TEST(VSHA, InverseModeReadsWordsLeastSignificantByteFirst)
{
    {
        InverseMode inverse(1);
        EXPECT_EQ(VSHA::isInverse(), 1);
        EXPECT_EQ(str(VSHA::hash(VString("abc"))), "14C20690F653FB16396E4F804C9DAFB46E513D4F");
        for (const PatternCase& c : PatternCases) {
            const std::vector<unsigned char> message = pattern(c.length);
            for (size_t piece : {1, 63, 64, 65})
                EXPECT_EQ(hashInPieces(message, piece), c.inverse) << c.length << " by " << piece;
        }
    }
    EXPECT_EQ(VSHA::isInverse(), 0);
    EXPECT_EQ(str(VSHA::hash(VString("abc"))), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(VSHA, MessageKeepsTheWordOrderItStartedWith)
{
    VSHA created;
    {
        InverseMode inverse(1);
        created.addString(VString("abc")); // switch read when the first bytes arrive
    }
    created.finish();
    EXPECT_EQ(str(created.getHashString()), "14C20690F653FB16396E4F804C9DAFB46E513D4F");

    VSHA started;
    started.addBuffer("ab", 2);
    {
        InverseMode inverse(1);
        started.addBuffer("c", 1);
        started.finish();
    }
    EXPECT_EQ(str(started.getHashString()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(VSHA, GivesTextFormsOfTheDigest)
{
    const std::string message = "The quick brown fox jumps over the lazy dog";
    unsigned char digest[20];
    VSHA::hash(message.data(), static_cast<int>(message.size()), digest);
    EXPECT_EQ(digest[0], 0x2F);
    EXPECT_EQ(digest[19], 0x12);
    const std::string hex = str(VSHA::hash(VString(message.c_str())));
    EXPECT_EQ(hex, "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");
    const std::string base64 = str(VSHA::hashBase64(message.data(), static_cast<int>(message.size())));
    EXPECT_EQ(base64, "L9ThxnotKPzthJ7hu3bnORuT6xI=");
    EXPECT_EQ(str(VSHA::hashBase64(VString(message.c_str()))), base64);

    VSHA sha;
    sha.addString(VString(message.c_str()));
    sha.finish();
    EXPECT_EQ(str(sha.getHashString()), hex);
    EXPECT_EQ(str(sha.getHashStringBase64()), base64);
    unsigned char fromString[20];
    VSHA::hash(VString(message.c_str()), fromString);
    EXPECT_EQ(std::memcmp(fromString, digest, 20), 0);
}

TEST(VSHA, GettersShowTheStateBeforeFinish)
{
    VSHA sha;
    EXPECT_EQ(str(sha.getHashString()), "67452301EFCDAB8998BADCFE10325476C3D2E1F0");
    sha.addBuffer("abc", 3); // no block completed yet
    EXPECT_EQ(str(sha.getHashString()), "67452301EFCDAB8998BADCFE10325476C3D2E1F0");
}

TEST(VSHA, BytesAfterFinishStartANewMessage)
{
    VSHA sha;
    sha.addBuffer("old text", 8);
    sha.finish();
    sha.addBuffer("abc", 3);
    sha.finish();
    EXPECT_EQ(str(sha.getHashString()), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    sha.addBuffer("abc", 0); // restarts even without bytes
    sha.finish();
    EXPECT_EQ(str(sha.getHashString()), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(VSHA, EmptyOrNegativeCountsAddNothing)
{
    VSHA sha;
    sha.addBuffer("ab", 2);
    sha.addBuffer("zzz", 0);
    sha.addBuffer("zzz", -5);
    sha.addBuffer("c", 1);
    sha.finish();
    EXPECT_EQ(str(sha.getHashString()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(VSHA, BurnAndInitStartOver)
{
    VSHA burnt;
    burnt.addBuffer("some bytes", 10);
    burnt.burn();
    EXPECT_EQ(str(burnt.getHashString()), "67452301EFCDAB8998BADCFE10325476C3D2E1F0");
    burnt.addBuffer("abc", 3);
    burnt.finish();
    EXPECT_EQ(str(burnt.getHashString()), "A9993E364706816ABA3E25717850C26C9CD0D89D");

    VSHA restarted;
    restarted.addBuffer(pattern(100).data(), 100);
    restarted.init();
    restarted.addBuffer("abc", 3);
    restarted.finish();
    EXPECT_EQ(str(restarted.getHashString()), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(VSHAThreads, InverseHashOnOneThreadLeavesOthersStandard)
{
    std::atomic<int> wrong{0};
    std::atomic<int> ready{0};
    auto startTogether = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2)
            std::this_thread::yield();
    };
    std::thread inverse([&] {
        startTogether();
        for (int i = 0; i < 5000; ++i) {
            VSHA::SetInverse(1);
            if (str(VSHA::hash(VString("abc"))) != "14C20690F653FB16396E4F804C9DAFB46E513D4F")
                wrong.fetch_add(1);
            VSHA::SetInverse(0);
        }
    });
    std::thread standard([&] {
        startTogether();
        for (int i = 0; i < 5000; ++i)
            if (str(VSHA::hash(VString("abc"))) != "A9993E364706816ABA3E25717850C26C9CD0D89D")
                wrong.fetch_add(1);
    });
    inverse.join();
    standard.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(VSHA::isInverse(), 0);
}

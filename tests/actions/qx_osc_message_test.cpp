// OSC message coding: the OSC 1.0 encoding's own worked examples byte for byte, the text form
// for the editor, and packets cut short or lying about their sizes, which must never be read
// beyond their end (the packets here sit in heap blocks of their exact size, so that
// AddressSanitizer sees any byte read past them).
#include "actions/qx_osc_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/vstringlist.h"

using Tr::OSCMessage;
using Vesk::VString;
using Vesk::VStringList;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes packetOf(const OSCMessage& message)
{
    Bytes buffer(static_cast<size_t>(message.getMaxPacketSize()));
    const int n = message.writePacket(buffer.data(), static_cast<int>(buffer.size()));
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// A packet in a heap block of exactly its size.
struct ExactPacket {
    explicit ExactPacket(const Bytes& bytes) : size(static_cast<int>(bytes.size())), data(new unsigned char[bytes.size()])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    int size;
    std::unique_ptr<unsigned char[]> data;
};

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

VStringList listOf(std::initializer_list<const char*> texts)
{
    VStringList list;
    for (const char* text : texts)
        list.add(text);
    return list;
}

std::vector<std::string> stdList(const VStringList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.getCount(); ++i)
        out.emplace_back(list[i].c_str());
    return out;
}

}  // namespace

TEST(OSCMessage, WritesTheStandardsFloatExampleByteForByte)
{
    const OSCMessage message("/oscillator/4/frequency", 440.0f);
    const Bytes expected = {0x2f, 0x6f, 0x73, 0x63, 0x69, 0x6c, 0x6c, 0x61, 0x74, 0x6f, 0x72, 0x2f,
                            0x34, 0x2f, 0x66, 0x72, 0x65, 0x71, 0x75, 0x65, 0x6e, 0x63, 0x79, 0x00,
                            0x2c, 0x66, 0x00, 0x00, 0x43, 0xdc, 0x00, 0x00};
    EXPECT_EQ(packetOf(message), expected);

    const ExactPacket packet(expected);
    const OSCMessage parsed(packet.data.get(), packet.size);
    EXPECT_STREQ(parsed.getAddress().c_str(), "/oscillator/4/frequency");
    EXPECT_STREQ(parsed.getTypeTags().c_str(), "f");
    EXPECT_EQ(parsed.getFloatParam(0), 440.0f);
}

TEST(OSCMessage, WritesTheStandardsMixedExampleByteForByteAndReadsItBack)
{
    OSCMessage message;
    ASSERT_EQ(message.import("/foo", "iisff", listOf({"1000", "-1", "hello", "1.234", "5.678"})), 1);
    const Bytes expected = {0x2f, 0x66, 0x6f, 0x6f, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x69, 0x69, 0x73,
                            0x66, 0x66, 0x00, 0x00, 0x00, 0x00, 0x03, 0xe8, 0xff, 0xff, 0xff, 0xff,
                            0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0x00, 0x00, 0x3f, 0x9d, 0xf3, 0xb6,
                            0x40, 0xb5, 0xb2, 0x2d};
    EXPECT_EQ(packetOf(message), expected);

    const ExactPacket packet(expected);
    const OSCMessage parsed(packet.data.get(), packet.size);
    EXPECT_EQ(parsed.getIntParam(0), 1000);
    EXPECT_EQ(parsed.getIntParam(1), -1);
    EXPECT_STREQ(parsed.getStringParam(2).c_str(), "hello");
    EXPECT_EQ(parsed.getFloatParam(3), 1.234f);
    EXPECT_EQ(parsed.getFloatParam(4), 5.678f);
    // Each getter answers only for its own tag, and out of range.
    EXPECT_EQ(parsed.getIntParam(2), 0);
    EXPECT_STREQ(parsed.getStringParam(0).c_str(), "");
    EXPECT_EQ(parsed.getFloatParam(5), 0.0f);
    EXPECT_EQ(parsed.getIntParam(-1), 0);
}

TEST(OSCMessage, WritesStringsWithTheirNulAndFillingToFourBytes)
{
    const struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"OSC", {'O', 'S', 'C', 0}},
        {"data", {'d', 'a', 't', 'a', 0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"hello", {'h', 'e', 'l', 'l', 'o', 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes buffer(16, 0xAA);
        const int n = OSCMessage::writeString(c.text, buffer.data());
        buffer.resize(static_cast<size_t>(n));
        EXPECT_EQ(buffer, c.bytes) << c.text;
    }
}

TEST(OSCMessage, AFloatMessageWritesTwelveBytesAndParsesBack)
{
    const OSCMessage message("/a", 1.0f);
    const Bytes expected = {'/', 'a', 0, 0, ',', 'f', 0, 0, 0x3F, 0x80, 0x00, 0x00};
    EXPECT_EQ(packetOf(message), expected);

    const ExactPacket packet(expected);
    const OSCMessage parsed(packet.data.get(), packet.size);
    EXPECT_STREQ(parsed.getAddress().c_str(), "/a");
    EXPECT_STREQ(parsed.getTypeTags().c_str(), "f");
    EXPECT_EQ(parsed.getFloatParam(0), 1.0f);
    EXPECT_EQ(parsed.getIntParam(0), 0);
    EXPECT_STREQ(parsed.toString().c_str(), "/a f:1.00000000");
}

TEST(OSCMessage, AStringMessageOwnsItsPaddedText)
{
    const OSCMessage message("/name", VString("abcd"));
    EXPECT_STREQ(message.getTypeTags().c_str(), "s");
    ASSERT_EQ(message.getParamDataLength(), 8);
    EXPECT_EQ(Bytes(message.getParamData(), message.getParamData() + 8), (Bytes{'a', 'b', 'c', 'd', 0, 0, 0, 0}));
    EXPECT_STREQ(message.getStringParam(0).c_str(), "abcd");
}

TEST(OSCMessage, AMessageWithoutTagsWritesOnlyItsPaddedAddress)
{
    OSCMessage message;
    ASSERT_EQ(message.import("/ping", "", VStringList()), 1);
    EXPECT_EQ(packetOf(message), (Bytes{'/', 'p', 'i', 'n', 'g', 0, 0, 0}));
}

TEST(OSCMessage, ImportEncodesEachTextByItsTag)
{
    OSCMessage message;
    ASSERT_EQ(message.import("/x", "is", listOf({"42", "hello"})), 1);
    ASSERT_EQ(message.getParamDataLength(), 12);
    EXPECT_EQ(Bytes(message.getParamData(), message.getParamData() + 12),
              (Bytes{0, 0, 0, 0x2A, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}));
}

TEST(OSCMessage, ImportFailuresLeaveTheMessageEmpty)
{
    const struct {
        const char* address;
        const char* tags;
        VStringList texts;
    } cases[] = {
        {"/x", "i", listOf({"x"})},          // no number
        {"/x", "f", listOf({"pi"})},         // no float
        {"/x", "is", listOf({"1"})},         // fewer texts than tags
        {"/x", "i", listOf({"1", "2"})},     // more texts than tags
        {"/x", "b", listOf({"blob"})},       // a tag the text form does not take
        {"", "i", listOf({"1"})},            // no address
    };
    for (const auto& c : cases) {
        OSCMessage message;
        ASSERT_EQ(message.import("/old", "s", listOf({"kept?"})), 1);
        EXPECT_EQ(message.import(c.address, c.tags, c.texts), 0) << c.tags;
        EXPECT_TRUE(message.getAddress().isEmpty()) << c.tags;
        EXPECT_TRUE(message.getTypeTags().isEmpty()) << c.tags;
        EXPECT_EQ(message.getParamDataLength(), 0) << c.tags;
    }
}

TEST(OSCMessage, TextFormRoundTripsThroughAPacket)
{
    const VStringList texts = listOf({"-7", "two words", "0.50000000", "", "2147483647"});
    OSCMessage message;
    ASSERT_EQ(message.import("/mixer/ch/1", "isfSi", texts), 1);
    const Bytes bytes = packetOf(message);
    ASSERT_FALSE(bytes.empty());

    const ExactPacket packet(bytes);
    const OSCMessage parsed(packet.data.get(), packet.size);
    VStringList back;
    EXPECT_EQ(parsed.exportParams(back), 1);
    EXPECT_EQ(stdList(back), stdList(texts));
    EXPECT_STREQ(parsed.toString().c_str(), "/mixer/ch/1 i:-7 s:two words f:0.50000000 S: i:2147483647");

    OSCMessage again;
    ASSERT_EQ(again.import(parsed.getAddress(), parsed.getTypeTags(), back), 1);
    EXPECT_EQ(packetOf(again), bytes);
}

TEST(OSCMessage, ACopyBorrowsTheArgumentsOfItsOriginal)
{
    const OSCMessage original("/a", VString("text"));
    const OSCMessage copy(original);
    EXPECT_EQ(copy.getParamData(), original.getParamData());
    EXPECT_STREQ(copy.getStringParam(0).c_str(), "text");
}

TEST(OSCMessage, TagsWithoutATextFormShowEmptyAndSayNotOk)
{
    const unsigned char data[] = {0, 0, 0, 5};
    const OSCMessage message("/t", "Ti", data, 4);
    int ok = -1;
    EXPECT_STREQ(message.getParamStringRepresentation(0, &ok).c_str(), "");
    EXPECT_EQ(ok, 0);
    EXPECT_STREQ(message.getParamStringRepresentation(1, &ok).c_str(), "5");
    EXPECT_EQ(ok, 1);
    EXPECT_STREQ(message.toString().c_str(), "/t T: i:5");
}

TEST(OSCMessage, ABlobWithTheTopBitOfItsSizeSetCannotBeMeasured)
{
    const ExactPacket packet(Bytes{'/', 'b', 0, 0, ',', 'b', 'i', 's', 0, 0, 0, 0,
                                   0x80, 0, 0, 4, 1, 2, 3, 4, 0, 0, 0, 9, 'z', 0, 0, 0});
    const OSCMessage message(packet.data.get(), packet.size);
    EXPECT_STREQ(message.getTypeTags().c_str(), "bis");
    EXPECT_EQ(message.getIntParam(1), 0);
    EXPECT_STREQ(message.getStringParam(2).c_str(), "");

    // The same packet with a sane blob size reads through it.
    Bytes sane{'/', 'b', 0, 0, ',', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 0, 9, 'z', 0, 0, 0};
    const ExactPacket good(sane);
    const OSCMessage readable(good.data.get(), good.size);
    EXPECT_EQ(readable.getIntParam(1), 9);
    EXPECT_STREQ(readable.getStringParam(2).c_str(), "z");
}

// Each packet is cut or lies somewhere; the message must answer from inside the packet.
TEST(OSCMessage, PacketsCutShortAreNeverReadPastTheirEnd)
{
    const struct {
        const char* what;
        Bytes bytes;
        const char* address;
        const char* tags;
        int intParam0;
        const char* stringParam0;
    } cases[] = {
        {"address without NUL", bytesOf("/abcdefg"), "/abcdefg", "", 0, ""},
        {"address ends at the packet's end", Bytes{'/', 'a', 'b', 0}, "/ab", "", 0, ""},
        {"address not an address", Bytes{'x', 0, 0, 0, ',', 'i', 0, 0, 0, 0, 0, 1}, "x", "", 0, ""},
        {"no comma", Bytes{'/', 'a', 0, 0, 'i', 0, 0, 0, 0, 0, 0, 1}, "/a", "", 0, ""},
        {"tags without NUL", Bytes{'/', 'a', 0, 0, ',', 'i', 'i'}, "/a", "ii", 0, ""},
        {"tags cut in their filling", Bytes{'/', 'a', 0, 0, ',', 'i', 0}, "/a", "i", 0, ""},
        {"int cut short", Bytes{'/', 'a', 0, 0, ',', 'i', 0, 0, 0, 0, 1}, "/a", "i", 0, ""},
        {"whole int", Bytes{'/', 'a', 0, 0, ',', 'i', 0, 0, 0, 0, 0, 7}, "/a", "i", 7, ""},
        {"string without NUL", Bytes{'/', 'a', 0, 0, ',', 's', 0, 0, 'a', 'b', 'c', 'd'}, "/a", "s", 0, ""},
        {"string cut in its filling", Bytes{'/', 'a', 0, 0, ',', 's', 0, 0, 'a', 'b', 'c', 'd', 'e', 0}, "/a", "s", 0, ""},
        {"whole string", Bytes{'/', 'a', 0, 0, ',', 's', 0, 0, 'a', 'b', 0, 0}, "/a", "s", 0, "ab"},
        {"blob larger than the packet", Bytes{'/', 'a', 0, 0, ',', 'b', 's', 0, 0, 0, 0, 100, 'x', 0, 0, 0}, "/a", "bs", 0, ""},
    };
    for (const auto& c : cases) {
        const ExactPacket packet(c.bytes);
        const OSCMessage message(packet.data.get(), packet.size);
        EXPECT_STREQ(message.getAddress().c_str(), c.address) << c.what;
        EXPECT_STREQ(message.getTypeTags().c_str(), c.tags) << c.what;
        EXPECT_EQ(message.getIntParam(0), c.intParam0) << c.what;
        EXPECT_STREQ(message.getStringParam(0).c_str(), c.stringParam0) << c.what;
        EXPECT_STREQ(message.getStringParam(1).c_str(), "") << c.what;
        EXPECT_GE(message.getParamDataLength(), 0) << c.what;
        VStringList texts;
        message.exportParams(texts);
        EXPECT_EQ(texts.getCount(), message.getTypeTags().length()) << c.what;
    }
    const OSCMessage none(nullptr, 12);
    EXPECT_TRUE(none.getAddress().isEmpty());
    const unsigned char one = '/';
    const OSCMessage negative(&one, -1);
    EXPECT_TRUE(negative.getAddress().isEmpty());
}

TEST(OSCMessage, WritePacketRefusesABufferTooSmall)
{
    const OSCMessage message("/a", 1.0f);
    unsigned char buffer[32];
    // The address needs more than its length + 4 bytes of room.
    EXPECT_EQ(message.writePacket(buffer, 6), 0);
    EXPECT_EQ(message.writePacket(nullptr, 32), 0);
    // Address written, but the tags and arguments do not fit.
    EXPECT_EQ(message.writePacket(buffer, 10), 0);
    EXPECT_EQ(message.writePacket(buffer, message.getMaxPacketSize()), 12);

    OSCMessage bare;
    ASSERT_EQ(bare.import("/ab", "", VStringList()), 1);
    EXPECT_EQ(bare.writePacket(buffer, 7), 0);
    EXPECT_EQ(bare.writePacket(buffer, 8), 4);
}

TEST(OSCMessage, RemoveParamsDropsTagsAndData)
{
    OSCMessage message("/a", VString("x"));
    message.removeParams();
    EXPECT_TRUE(message.getTypeTags().isEmpty());
    EXPECT_EQ(message.getParamDataLength(), 0);
    EXPECT_EQ(message.getParamData(), nullptr);
    EXPECT_EQ(message.isValid(), 1);
    EXPECT_EQ(OSCMessage().isValid(), 0);
}

// The serial-port action: compiling the three notations, matching chunks from its port (joined
// across chunks, several matches per chunk), sending with variables filled in, the log and
// display texts, binding to aliases, and the XML and text forms.
#include "actions/qxa_serial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/vxml.h"
#include "model/TrParams.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/actions/serial_action_test_util.h"

using namespace qxtest;
using Tr::Device;
using Tr::SerialPortAction;
using Vesk::VString;

namespace {

::testing::Environment* const serialHotplugCleanup = ::testing::AddGlobalTestEnvironment(new SerialHotplugCleanup);

std::unique_ptr<SerialPortAction> compiled(int incoming, SerialPortAction::Type type, const char* text,
                                           Messages* messages = nullptr)
{
    std::unique_ptr<SerialPortAction> action(new SerialPortAction(incoming));
    action->setDataString(type, VString(text), messages);
    return action;
}

}  // namespace

// ---- Names and small helpers ----------------------------------------------------------------

TEST(SerialPortActionNames, NotationsHaveTheirNamesBothWays)
{
    EXPECT_STREQ(Tr::getSPA_TypeToXML(SerialPortAction::ASCII).c_str(), "ASCII");
    EXPECT_STREQ(Tr::getSPA_TypeToXML(SerialPortAction::Numbers).c_str(), "Numbers");
    EXPECT_STREQ(Tr::getSPA_TypeToXML(SerialPortAction::Hexdump).c_str(), "Hexdump");
    EXPECT_STREQ(Tr::getSPA_TypeToXML(SerialPortAction::Invalid).c_str(), "");
    EXPECT_STREQ(Tr::getSPA_TypeToXML(static_cast<SerialPortAction::Type>(-1)).c_str(), "");
    EXPECT_EQ(Tr::getSPA_XMLtoType(VString("ascii")), SerialPortAction::ASCII);
    EXPECT_EQ(Tr::getSPA_XMLtoType(VString("NUMBERS")), SerialPortAction::Numbers);
    EXPECT_EQ(Tr::getSPA_XMLtoType(VString("HexDump")), SerialPortAction::Hexdump);
    EXPECT_EQ(Tr::getSPA_XMLtoType(VString("")), SerialPortAction::Invalid);
    EXPECT_EQ(Tr::getSPA_XMLtoType(VString("Hex")), SerialPortAction::Invalid);
}

TEST(SerialPortActionNames, SetStringTakesALengthOfTwoOrMoreOrTheWholeText)
{
    char bytes[] = "abcdef";
    struct Case {
        char* bytes;
        int length;
        const char* expected;
    } cases[] = {
        {bytes, 3, "abc"}, {bytes, 2, "ab"}, {bytes, 1, ""}, {bytes, 0, ""}, {bytes, -1, "abcdef"}, {nullptr, 3, ""},
    };
    for (const Case& c : cases) {
        VString s("old");
        Tr::SetString(s, c.bytes, c.length);
        EXPECT_STREQ(s.c_str(), c.expected) << c.length;
    }
}

TEST(SerialPortActionNames, RegistryMakesSerialPortActionsOfType14)
{
    std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(VString("SerP"), 1));
    ASSERT_NE(dynamic_cast<SerialPortAction*>(action.get()), nullptr);
    EXPECT_EQ(action->getActionType(), Tr::ttSerialPort);
    EXPECT_EQ(action->getProperties(), 3);
    EXPECT_EQ(action->getOutgoingContext(), 0);
    EXPECT_EQ(static_cast<SerialPortAction*>(action.get())->getType(), SerialPortAction::Numbers);
    EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString("SerP<x/>")), Tr::ttSerialPort);
}

// ---- Compilation ----------------------------------------------------------------------------

TEST(SerialPortActionCompile, NotationsCompileToPatternsOrReportTheirError)
{
    struct Case {
        SerialPortAction::Type type;
        const char* text;
        const char* pattern;
        const char* error;  // empty: none
    };
    const Case cases[] = {
        {SerialPortAction::Hexdump, "90 3C %pp%", "90 3C pp", ""},
        {SerialPortAction::Hexdump, "0102", "01 02", ""},
        {SerialPortAction::Hexdump, "1 2", "01 02", ""},
        {SerialPortAction::Hexdump, "  ff\t% PP %7f", "FF pp 7F", ""},
        {SerialPortAction::Hexdump, "1G", "", "not a valid hexadecimal number: 1G"},
        {SerialPortAction::Hexdump, "90 %pp", "90", "variable not terminated: pp"},
        {SerialPortAction::Hexdump, "90 % p %", "90", "not a valid variable: p"},
        {SerialPortAction::Hexdump, "", "", ""},
        {SerialPortAction::Numbers, "144 60 pp", "90 3C pp", ""},
        {SerialPortAction::Numbers, "144,60", "", "not a number or variable: 144,60"},
        {SerialPortAction::Numbers, "300 -1 0x7f", "2C FF 7F", ""},
        {SerialPortAction::Numbers, " 1 2 ! 3", "01 02", "unexpected number or variable: ! 3"},
        {SerialPortAction::Numbers, "1 ppx", "01", "not a number or variable: ppx"},
        {SerialPortAction::ASCII, "a\\r\\n", "61 0D 0A", ""},
        {SerialPortAction::ASCII, "\\x41%pp%", "41 25 70 70 25", ""},
        {SerialPortAction::ASCII, "\\0\\\\\\q", "00 5C 71", ""},
        {SerialPortAction::Invalid, "90", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Messages messages;
        auto action = compiled(1, c.type, c.text, &messages);
        EXPECT_EQ(patternText(*action), c.pattern);
        const std::vector<std::string> expected =
            *c.error ? std::vector<std::string>{std::string("ERROR: ") + c.error} : std::vector<std::string>{};
        EXPECT_EQ(messages.lines, expected);
        // Template and ring follow the pattern.
        EXPECT_EQ(action->getInputBufferSize(), action->getPatternLength());
        EXPECT_EQ(action->getInputBufferCount(), 0);
    }
}

TEST(SerialPortActionCompile, TemplateHoldsLiteralsAndZeroAtVariables)
{
    auto action = compiled(0, SerialPortAction::Hexdump, "B0 %pp% 7F");
    ASSERT_EQ(action->getPatternLength(), 3);
    EXPECT_EQ(action->getTemplateByte(0), 0xB0);
    EXPECT_EQ(action->getTemplateByte(1), 0);
    EXPECT_EQ(action->getTemplateByte(2), 0x7F);
    EXPECT_EQ(action->getPatternEntry(1), SerialPortAction::VariableBit | Tr::getVariableIndex("pp"));
}

TEST(SerialPortActionCompile, ClearEmptiesTextAndPattern)
{
    auto action = compiled(1, SerialPortAction::Hexdump, "90 3C");
    action->setDescription(VString("knob"));
    action->clear();
    EXPECT_STREQ(action->getDataString().c_str(), "");
    EXPECT_STREQ(action->getDescription().c_str(), "");
    EXPECT_EQ(action->getType(), SerialPortAction::Numbers);
    EXPECT_EQ(action->getPatternLength(), 0);
}

// ---- Fixture with a port --------------------------------------------------------------------

class SerialPortActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.ready());
        globals.logListener.store(&log);
    }
    void TearDown() override { globals.logListener.store(nullptr); }

    std::unique_ptr<SerialPortAction> bound(int incoming, SerialPortAction::Type type, const char* text)
    {
        auto action = compiled(incoming, type, text);
        EXPECT_EQ(action->setSerialPortAlias(bench.alias), 1);
        return action;
    }

    SerialBench bench;
    Tr::TGlobalTranslateParams globals;
    ActionLog log;
};

// ---- Matching -------------------------------------------------------------------------------

TEST_F(SerialPortActionTest, ChunksFireThePatternWhereverItIsComplete)
{
    struct Case {
        const char* what;
        std::vector<const char*> chunks;
        std::vector<int> fired;  // per chunk
        std::vector<int> pp;     // after each firing
        int left;                // bytes left in the ring
    };
    const Case cases[] = {
        {"whole", {"90 3C 7F"}, {1}, {127}, 0},
        {"split over two chunks", {"90", "3C 7F"}, {0, 1}, {127}, 0},
        {"a stray byte first is discarded", {"01 90 3C 7F"}, {1}, {127}, 0},
        {"two in one chunk re-trigger", {"90 3C 01 90 3C 02"}, {2}, {1, 2}, 0},
        {"the start of the next stays", {"90 3C 7F 90"}, {1}, {127}, 1},
        {"pieces across three chunks", {"90 3C", "01 90", "3C 02 90 3C 03"}, {0, 1, 2}, {1, 2, 3}, 0},
        {"no match keeps only what could start one", {"90 3D 05 90"}, {0}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto action = bound(1, SerialPortAction::Hexdump, "90 3C %pp%");
        SerialFeed feed(&globals, bench.port);
        for (size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(feed.feed(*action, hexToBytes(c.chunks[i]), "pp"), c.fired[i]) << i;
        EXPECT_EQ(feed.values, c.pp);
        EXPECT_EQ(action->getInputBufferCount(), c.left);
    }
}

TEST_F(SerialPortActionTest, GlobalVariablesAndIncomingASCIIPercentSigns)
{
    auto action = bound(1, SerialPortAction::Numbers, "0xF0 ga 0xF7");
    SerialFeed feed(&globals, bench.port);
    EXPECT_EQ(feed.feed(*action, hexToBytes("F0 55 F7")), 1);
    EXPECT_EQ(Tr::loadGlobal(globals.globals[Tr::getVariableIndex("ga") - Tr::LocalVariableCount]), 0x55);

    // An incoming ASCII text matches its percent signs as bytes.
    auto ascii = bound(1, SerialPortAction::ASCII, "%pp%");
    EXPECT_EQ(feed.feed(*ascii, "%pq%"), 0);
    EXPECT_EQ(feed.feed(*ascii, "%pp%"), 1);
}

TEST_F(SerialPortActionTest, OnlyItsOwnPortFiresIt)
{
    auto action = bound(1, SerialPortAction::Hexdump, "90 3C");
    SerialFeed elsewhere(&globals, nullptr);
    EXPECT_EQ(elsewhere.feed(*action, hexToBytes("90 3C")), 0);
    EXPECT_EQ(action->getInputBufferCount(), 0);  // untouched

    auto unbound = compiled(1, SerialPortAction::Hexdump, "90 3C");
    SerialFeed feed(&globals, bench.port);
    EXPECT_EQ(feed.feed(*unbound, hexToBytes("90 3C")), 0);
    EXPECT_EQ(feed.feed(*action, hexToBytes("90 3C")), 1);

    // An empty pattern never fires.
    auto empty = bound(1, SerialPortAction::Hexdump, "");
    EXPECT_EQ(feed.feed(*empty, hexToBytes("90 3C")), 0);
}

TEST_F(SerialPortActionTest, RingGrowsForLargeChunksUpToItsLimit)
{
    auto action = bound(1, SerialPortAction::Hexdump, "90 3C %pp%");
    SerialFeed feed(&globals, bench.port);
    std::string chunk(1000, '\x01');
    chunk += hexToBytes("90 3C 44");
    EXPECT_EQ(feed.feed(*action, chunk, "pp"), 1);
    EXPECT_EQ(feed.values, std::vector<int>{0x44});
    EXPECT_EQ(action->getInputBufferSize(), 1003 + 32);

    // A chunk far beyond the limit: the ring stops at 16384 bytes and the rest is dropped.
    std::string flood(40000, '\x02');
    EXPECT_EQ(feed.feed(*action, flood), 0);
    EXPECT_EQ(action->getInputBufferSize(), SerialPortAction::MaxInputBufferSize);
}

TEST_F(SerialPortActionTest, IncomingLogLineNamesBytesPortAliasAndVariables)
{
    globals.logIncoming.store(1);
    auto action = bound(1, SerialPortAction::Hexdump, "90 3C %pp%");
    SerialFeed feed(&globals, bench.port);
    ASSERT_EQ(feed.feed(*action, hexToBytes("90 3C 7F")), 1);
    const std::string expected =
        "IN Serial Port: 90 3C 7F from " + bench.pty.path + " [" + bench.aliasName + "],  pp=0x7F";
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected});

    // Patterns longer than 20 bytes show their first 20 and "...".
    auto longer = bound(1, SerialPortAction::Numbers,
                        "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21");
    std::string bytes;
    for (int i = 0; i < 22; ++i)
        bytes += static_cast<char>(i);
    ASSERT_EQ(feed.feed(*longer, bytes), 1);
    EXPECT_EQ(log.lines().back(), "IN Serial Port: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13... from " +
                                      bench.pty.path + " [" + bench.aliasName + "]");
}

// ---- Sending --------------------------------------------------------------------------------

TEST_F(SerialPortActionTest, SentBytesCarryTheVariablesOfTheRun)
{
    globals.logOutgoing.store(1);
    struct Case {
        SerialPortAction::Type type;
        const char* text;
        int pp;
        const char* bytes;
        const char* logged;  // before the port part
    };
    const Case cases[] = {
        {SerialPortAction::Numbers, "0xB0 7 pp", 300, "B0 07 2C", "Serial: B0 07 2C"},
        {SerialPortAction::Hexdump, "F0 %pp% 00 F7", 0x41, "F0 41 00 F7", "Serial 4 bytes: F0 41 00 F7"},
        {SerialPortAction::ASCII, "N=%pp%\\r\\n", 5, "4E 3D 35 0D 0A", "wrote N=5\\r\\n"},
        // An unknown notation is sent as ASCII.
        {SerialPortAction::Invalid, "ab", 0, "61 62", "wrote ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto action = bound(0, c.type, c.text);
        ASSERT_TRUE(eventually([&] { return bench.port->isPortOpen(); }));
        Tr::TLocalVariables locals{};
        locals[1] = c.pp;
        Tr::_TOutgoingActionParams run{&globals, 0, nullptr, 0, nullptr, &locals};
        bench.pty.drain();
        EXPECT_EQ(action->execute(run), 1);
        const std::string expected = hexToBytes(c.bytes);
        EXPECT_EQ(bytesToHex(bench.pty.receive(expected.size())), c.bytes);
        EXPECT_EQ(log.lines().back(),
                  std::string("OUT ") + c.logged + " to " + bench.pty.path + " [" + bench.aliasName + "]");
    }
}

TEST_F(SerialPortActionTest, LongSendsLogNineteenBytesAndTheLast)
{
    globals.logOutgoing.store(1);
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += std::to_string(i) + " ";
    auto action = bound(0, SerialPortAction::Numbers, text.c_str());
    ASSERT_TRUE(eventually([&] { return bench.port->isPortOpen(); }));
    Tr::TLocalVariables locals{};
    Tr::_TOutgoingActionParams run{&globals, 0, nullptr, 0, nullptr, &locals};
    EXPECT_EQ(action->execute(run), 1);
    EXPECT_EQ(bench.pty.receive(25).size(), 25u);
    EXPECT_EQ(log.lines().back(), "OUT Serial 25 bytes: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12...18 to " +
                                      bench.pty.path + " [" + bench.aliasName + "]");
}

TEST_F(SerialPortActionTest, FailedSendsSayWhy)
{
    globals.logOutgoing.store(1);
    globals.logLines.store(1);
    Tr::TLocalVariables locals{};
    Tr::_TOutgoingActionParams run{&globals, 0, nullptr, 0, nullptr, &locals};

    auto noPort = compiled(0, SerialPortAction::Numbers, "0xB0 7 0");
    EXPECT_EQ(noPort->execute(run), 0);
    EXPECT_EQ(log.lines().back(), "OUT ERROR: cannot write: Serial: B0 07 00 NOT SENT: no port set");

    Device* unassigned = bench.manager->createAlias(VString((bench.aliasName + " unassigned").c_str()), nullptr);
    ASSERT_NE(unassigned, nullptr);
    EXPECT_EQ(noPort->setSerialPortAlias(unassigned), 1);
    EXPECT_EQ(noPort->execute(run), 0);
    EXPECT_EQ(log.lines().back(), "OUT ERROR: cannot write: Serial: B0 07 00 NOT SENT: not assigned [" +
                                      bench.aliasName + " unassigned]");

    auto emptyText = bound(0, SerialPortAction::ASCII, "");
    EXPECT_EQ(emptyText->execute(run), 0);
    EXPECT_EQ(log.lines().back(), "OUT Error: cannot write: '' to " + bench.pty.path + " [" + bench.aliasName + "]");

    auto problem = bound(0, SerialPortAction::ASCII, "a %q%");
    bench.pty.drain();
    EXPECT_EQ(problem->execute(run), 0);
    const std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "OUT Error parsing text 'a %q%':");
    EXPECT_EQ(lines.back(), "MSG  not a variable: 'q'");
    EXPECT_EQ(bench.pty.receive(1, 200), "");

    // Without a number there is nothing to send and nothing to log.
    const size_t before = log.lines().size();
    auto empty = bound(0, SerialPortAction::Numbers, "");
    EXPECT_EQ(empty->execute(run), 0);
    EXPECT_EQ(log.lines().size(), before);
    unassigned->deleteThis();
}

// ---- Binding and display ---------------------------------------------------------------------

TEST_F(SerialPortActionTest, OnlySerialAliasesCanBeBound)
{
    auto action = compiled(1, SerialPortAction::Hexdump, "90");
    EXPECT_EQ(action->setSerialPortAlias(bench.port), 0);  // a real port
    EXPECT_EQ(action->getSerialPortAlias(), nullptr);
    EXPECT_EQ(action->setSerialPortAlias(bench.alias), 1);
    EXPECT_EQ(action->setSerialPortAlias(bench.alias), 1);
    EXPECT_EQ(action->getSerialPortAlias(), bench.alias);
    EXPECT_EQ(bench.alias->getRequestCount(), 1);
    EXPECT_EQ(action->setSerialPortAlias(nullptr), 1);
    EXPECT_EQ(action->getSerialPortAlias(), nullptr);
    EXPECT_EQ(bench.alias->getRequestCount(), 0);
}

TEST_F(SerialPortActionTest, DisplayTextShowsDescriptionOrDataAndThePort)
{
    auto in = compiled(1, SerialPortAction::Hexdump, "90 3C");
    EXPECT_STREQ(in->getDisplayText().c_str(), "Serial: 90 3C[no port]");
    in->setSerialPortAlias(bench.alias);
    EXPECT_EQ(std::string(in->getDisplayText().c_str()), "Serial: 90 3C from " + bench.aliasName);
    in->setDescription(VString("Fader"));
    EXPECT_EQ(std::string(in->getDisplayText().c_str()), "Serial: Fader from " + bench.aliasName);

    auto out = compiled(0, SerialPortAction::Numbers, "");
    out->setSerialPortAlias(bench.alias);
    EXPECT_EQ(std::string(out->getDisplayText().c_str()), "Serial: (none) to " + bench.aliasName);
}

TEST_F(SerialPortActionTest, DestroyedAliasIsReleased)
{
    auto action = bound(1, SerialPortAction::Hexdump, "90 3C");
    Device* alias = bench.alias;
    ASSERT_EQ(alias->getRequestCount(), 1);
    ASSERT_TRUE(alias->deleteThis());
    bench.alias = nullptr;
    EXPECT_STREQ(action->getDisplayText().c_str(), "Serial: 90 3C[no port]");
    EXPECT_EQ(action->getSerialPortAlias(), nullptr);
    EXPECT_EQ(alias->getRequestCount(), 0);
    SerialFeed feed(&globals, bench.port);
    EXPECT_EQ(feed.feed(*action, hexToBytes("90 3C")), 0);
}

// ---- Copies and forms -----------------------------------------------------------------------

TEST_F(SerialPortActionTest, TextFormRoundTripsDataNotationDescriptionAndAlias)
{
    auto action = bound(0, SerialPortAction::Hexdump, "F0 %pp% F7");
    action->setDescription(VString("Lamp <on> & \"off\""));
    const VString text = action->exportToString();
    EXPECT_TRUE(text.startsWith("SerP<Outgoing Action=\"Serial Port\">"));
    EXPECT_TRUE(bench.alias->hasProperty(Device::PropSaveConfig));

    SerialPortAction copy(0);
    Tr::TranslatorLoadParams silent;
    EXPECT_EQ(copy.importFromString(text, silent), text.length());
    EXPECT_EQ(copy.getType(), SerialPortAction::Hexdump);
    EXPECT_STREQ(copy.getDataString().c_str(), "F0 %pp% F7");
    EXPECT_STREQ(copy.getDescription().c_str(), "Lamp <on> & \"off\"");
    EXPECT_EQ(copy.getSerialPortAlias(), bench.alias);
    EXPECT_EQ(patternText(copy), "F0 pp F7");

    // Other kinds' texts are refused.
    SerialPortAction other(0);
    EXPECT_EQ(other.importFromString(VString("MID1903C"), silent), 0);
    EXPECT_EQ(other.importFromString(VString("SerP<Outgoing Action=\"MIDI\"/>"), silent), 0);
}

TEST_F(SerialPortActionTest, XmlReaderReportsNotationsAndTagsAndCreatesAliases)
{
    const std::string fresh = bench.aliasName + " from file";
    struct Case {
        std::string xml;
        SerialPortAction::Type type;
        const char* data;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"<Message data=\"90\"/>", SerialPortAction::Invalid, "90", {"ERROR: Serial Port Action: type missing"}},
        {"<Message Type=\"Octal\" data=\"90\"/>", SerialPortAction::Invalid, "90",
         {"ERROR: serial Port Action: unknown type: Octal"}},
        {"<message Type=\"numbers\">1 2</message><Extra/>", SerialPortAction::Numbers, "1 2",
         {"INFO: Serial Port Action: ignored tag: Extra"}},
        {"<Message Type=\"Hexdump\" data=\"1G\"/>", SerialPortAction::Hexdump, "1G",
         {"ERROR: not a valid hexadecimal number: 1G"}},
        {"<Message Type=\"ASCII\" data=\"hi\"/><PortAlias>" + fresh + "</PortAlias>", SerialPortAction::ASCII, "hi",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        SerialPortAction action(1);
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        const VString text(("SerP<Incoming Action=\"serial port\">" + c.xml + "</Incoming>").c_str());
        EXPECT_EQ(action.importFromString(text, params), text.length());
        EXPECT_EQ(action.getType(), c.type);
        EXPECT_STREQ(action.getDataString().c_str(), c.data);
        EXPECT_EQ(messages.lines, c.messages);
    }
    // The PortAlias case made an unassigned alias of that name.
    Device* made = bench.manager->getDevice(VString(fresh.c_str()), 0, 1, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isAlias());
    EXPECT_EQ(made->getAssignedDevice(), nullptr);
    made->deleteThis();
}

TEST_F(SerialPortActionTest, CopiesTakeDataAndBindingInTheirOwnDirection)
{
    auto in = bound(1, SerialPortAction::Hexdump, "90 3C %pp%");
    in->setDescription(VString("d"));
    in->setDelay(Tr::duMillis, Tr::TVarOrNumber(5));
    std::unique_ptr<Tr::TTransAction> clone(in->clone());
    auto* copy = dynamic_cast<SerialPortAction*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isIncoming());
    EXPECT_EQ(patternText(*copy), "90 3C pp");
    EXPECT_STREQ(copy->getDescription().c_str(), "d");
    EXPECT_EQ(copy->getSerialPortAlias(), bench.alias);
    EXPECT_EQ(copy->getDelayUnit(), Tr::duMillis);
    // Both hold their own request.
    EXPECT_EQ(bench.alias->getRequestCount(), 2);
    clone.reset();
    EXPECT_EQ(bench.alias->getRequestCount(), 1);
}

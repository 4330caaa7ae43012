// The XML reader: what it accepts and skips, entities and references, CDATA, the exact error
// texts, the nesting limit, and round trips through the writer.
#include "base/vxml.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/vstringlist.h"
#include "tests/support/temp_folder.h"

using Vesk::VString;
using Vesk::VXmlElement;
using Vesk::XmlDocument;

namespace {

struct Parsed {
    std::unique_ptr<VXmlElement> root;
    std::string error;
};

Parsed parse(const VString& text, int offset = 0, bool onlyOuter = false)
{
    XmlDocument document;
    document.setInputText(text, offset);
    Parsed result;
    result.root.reset(document.getDocumentElement(onlyOuter));
    result.error = document.getLastParseError().c_str();
    return result;
}

std::string oneLine(const VXmlElement* element)
{
    return element ? element->createDocument(VString(), true, false, "UTF-8").c_str() : "(null)";
}

struct ReaderCase {
    const char* input;
    const char* written; // the result in the writer's one-line form, "(null)" for none
    const char* error;
};

void expectCases(const std::vector<ReaderCase>& cases)
{
    for (const ReaderCase& c : cases) {
        const Parsed parsed = parse(c.input);
        EXPECT_EQ(oneLine(parsed.root.get()), c.written) << c.input;
        EXPECT_EQ(parsed.error, c.error) << c.input;
    }
}

std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

} // namespace

TEST(XmlDocument, SkipsWhatSurroundsTheRootElement)
{
    expectCases({
        {"<a/>", "<a/>", ""},
        {"junk <?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE a [<!ELEMENT a ANY>]>\n"
         "<!-- comment --> <?pi data?> <a x=\"1\"/> trailing <b/> &bad;",
         "<a x=\"1\"/>", ""},
        {"   \r\n\t ", "(null)", ""},
        {"only text", "(null)", ""},
        {"<!-- only a comment -->", "(null)", ""},
    });
}

TEST(XmlDocument, ReportsMissingInputAndBrokenHeaders)
{
    expectCases({
        {"", "(null)", "not enough input"},
        {"<?xml version=\"1.0\" <a/>", "(null)", "incorrect xml header"},
        {"<!DOCTYPE a [<!ELEMENT a ANY>] <a/>", "(null)", ""},
    });
}

TEST(XmlDocument, LooksForTheHeaderOnlyBeforeTheFirstElement)
{
    const Parsed cdata = parse("<a><![CDATA[<?xml version=\"1.0\"?>]]></a>");
    ASSERT_NE(cdata.root, nullptr);
    EXPECT_STREQ(cdata.root->getAllSubText().c_str(), "<?xml version=\"1.0\"?>");
    expectCases({
        {"<a/><!-- <?xml ?> -->", "<a/>", ""},
        {"<a x=\"<!DOCTYPE b>\"/>", "<a x=\"&lt;!DOCTYPE b&gt;\"/>", ""},
        {"<a><!-- <?xml ?> --></a>", "<a/>", ""},
    });
}

TEST(XmlDocument, ReadsElementsAttributesAndText)
{
    expectCases({
        {"<a>  hello  world  </a>", "<a>hello  world</a>", ""},
        {"<a> <b/>\r\n <c/> </a>", "<a><b/><c/></a>", ""},
        {"<a><b></c></a>", "<a><b/></a>", ""},
        {"<a>< b/></a>", "<a><b/></a>", ""},
        {"<a x=\"1\"y='2' x = \"3\"/>", "<a x=\"1\" y=\"2\" x=\"3\"/>", ""},
        {"<a x=\"1\n<2\"/>", "<a x=\"1&#10;&lt;2\"/>", ""},
        {"<a x='say \"hi\"'/>", "<a x=\"say &quot;hi&quot;\"/>", ""},
        {"<a>x<!-- c -->y<?pi?>z</a>", "<a>xyz</a>", ""},
        {"<n:a.b-c_d/>", "<n:a.b-c_d/>", ""},
    });
    const Parsed split = parse("<a>x<!-- c -->y</a>");
    ASSERT_NE(split.root, nullptr);
    EXPECT_EQ(split.root->getNumChildElements(), 2);
}

TEST(XmlDocument, EndsAStartTagAtAnAttributeWithoutEquals)
{
    expectCases({
        {"<a x y=\"1\"><b/></a>", "<a/>", ""},
        {"<a x=1/>", "<a/>", ""},
    });
}

TEST(XmlDocument, ExpandsPredefinedEntitiesInAnyCase)
{
    expectCases({
        {"<a x=\"&amp;&AMP;&Lt;&GT;&quot;&apos;\"/>", "<a x=\"&amp;&amp;&lt;&gt;&quot;'\"/>", ""},
        {"<a>&lt;b&gt; &amp; &Quot;</a>", "<a>&lt;b&gt; &amp; &quot;</a>", ""},
    });
}

TEST(XmlDocument, ExpandsCharacterReferences)
{
    const struct {
        const char* input;
        const char* value;
        const char* error;
    } cases[] = {
        {"&#65;&#x42;&#X43;", "ABC", ""},
        {"&#10;", "\n", ""},
        {"&#233;", "\xC3\xA9", ""},
        {"&#x20AC;", "\xE2\x82\xAC", ""},
        // Values keep 16 bits: 0x10000 is 0 and 65601 is 65.
        {"a&#x10000;b", "ab", ""},
        {"&#65601;", "A", ""},
        {"a&#55296;b", "ab", ""},
        {"a&#xDE00;b", "ab", ""},
        {"a&#0;b", "ab", ""},
        {"&#x;", "", ""},
        // Surrogate halves in two references are joined into one character.
        {"&#55357;&#56832;", "\xF0\x9F\x98\x80", ""},
        {"&#xD83D;&#xde00;!", "\xF0\x9F\x98\x80!", ""},
        {"&#55357;&#65;", "A", ""},
        {"&#55357;x&#56832;", "x", ""},
        {"&#55357;&#56832", "", "illegal escape sequence"},
        // Broken references: the offending byte is dropped and the rest read as text...
        {"&#65z;", "A;", "illegal escape sequence"},
        {"&#x4142434445;", "\xE4\x8D\x84" "5;", "illegal escape sequence"},
        {"&#0000000000065;", "\x06;", "illegal escape sequence"},
        {"&#;", "&;", "illegal escape sequence"},
        {"&#-1;", "&-1;", "illegal escape sequence"},
        // ...unless it closes the value or starts another reference.
        {"&#65", "A", "illegal escape sequence"},
        {"&#65&amp;", "A&", "illegal escape sequence"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(std::string("<a x=\"").append(c.input).append("\"/>").c_str());
        ASSERT_NE(parsed.root, nullptr) << c.input;
        EXPECT_STREQ(parsed.root->getStringAttribute("x").c_str(), c.value) << c.input;
        EXPECT_EQ(parsed.error, c.error) << c.input;
    }
}

TEST(XmlDocument, JoinsSurrogateReferencesInText)
{
    const Parsed parsed = parse("<a>&#55357;&#56832;</a>");
    ASSERT_NE(parsed.root, nullptr);
    EXPECT_STREQ(parsed.root->getAllSubText().c_str(), "\xF0\x9F\x98\x80");
}

TEST(XmlDocument, KeepsAStrayAmpersandAsText)
{
    expectCases({
        {"<a>Tom & Jerry</a>", "<a>Tom &amp; Jerry</a>", ""},
        {"<a x=\"a & b\" y=\"&amp\"/>", "<a x=\"a &amp; b\" y=\"&amp;amp\"/>", ""},
        {"<a>&<b/></a>", "<a>&amp;<b/></a>", ""},
        {"<a>x &name<b/>y</a>", "<a>x &amp;name<b/>y</a>", ""},
        {"<a x=\"&name\" y=\"1\"/>", "<a x=\"&amp;name\" y=\"1\"/>", ""},
        {"<a>&;</a>", "<a>&amp;;</a>", ""},
        {"<a>&#65<b/></a>", "<a>A<b/></a>", "illegal escape sequence"},
    });
}

TEST(XmlDocument, WarnsAboutDtdEntities)
{
    expectCases({
        // In an attribute the name stays; in text a name of two or more characters is dropped.
        {"<a x=\"&foo;\"/>", "<a x=\"foo\"/>", "DTD entities not supported"},
        {"<a>x &foo; y</a>", "<a>x  y</a>", "DTD entities not supported"},
        {"<a>x&f;y</a>", "<a>xfy</a>", "DTD entities not supported"},
    });
}

TEST(XmlDocument, KeepsCdataUnchanged)
{
    const Parsed parsed = parse("<a><![CDATA[ <x> & &amp; ]]><![CDATA[]]></a>");
    ASSERT_NE(parsed.root, nullptr);
    ASSERT_EQ(parsed.root->getNumChildElements(), 2);
    EXPECT_STREQ(parsed.root->getChildElement(0)->getText().c_str(), " <x> & &amp; ");
    EXPECT_TRUE(parsed.root->getChildElement(1)->isTextElement());
    EXPECT_TRUE(parsed.root->getChildElement(1)->hasAttribute("text"));
}

TEST(XmlDocument, LeavesABlankReferenceAsATextElementWithoutText)
{
    const Parsed parsed = parse("<a>&#32;</a>");
    ASSERT_NE(parsed.root, nullptr);
    ASSERT_EQ(parsed.root->getNumChildElements(), 1);
    EXPECT_TRUE(parsed.root->getChildElement(0)->isTextElement());
    EXPECT_FALSE(parsed.root->getChildElement(0)->hasAttribute("text"));
}

TEST(XmlDocument, ReportsFatalErrorsWithTheirTexts)
{
    expectCases({
        {"<a x=\"1/>", "(null)", "unmatched quotes"},
        {"<a><b/>", "(null)", "unmatched tags"},
        {"<a>text", "(null)", "unmatched tags"},
        {"<a><b>", "(null)", "unmatched tags"},
        {"<a></a", "(null)", "unmatched tags"},
        {"<a><![CDATA[abc", "(null)", "unmatched tags"},
        {"<a><!-- open", "(null)", "unmatched tags"},
        {"< >", "(null)", "tag name missing"},
        {"<a>< /a>", "(null)", "tag name missing"},
        {"<a $/>", "(null)", "illegal character found in a: '$'"},
        {"<a><b x=\"1\" %></b></a>", "(null)", "illegal character found in b: '%'"},
    });
}

TEST(XmlDocument, KeepsAFatalErrorDespiteALaterWarning)
{
    expectCases({
        {"<a><b $>&foo;</b></a>", "(null)", "illegal character found in b: '$'"},
        {"<a><b $/><c x=\"&#1x;\"/></a>", "(null)", "illegal character found in b: '$'"},
    });
}

TEST(XmlDocument, RefusesNestingDeeperThan512Levels)
{
    const Parsed deepest = parse(nested(XmlDocument::MaxDepth).c_str());
    ASSERT_NE(deepest.root, nullptr);
    EXPECT_EQ(deepest.error, "");
    EXPECT_EQ(parse(nested(XmlDocument::MaxDepth + 1).c_str()).error, "elements nested too deeply");
    std::string deepEmpty;
    for (int i = 0; i < XmlDocument::MaxDepth; ++i)
        deepEmpty += "<e>";
    deepEmpty += "<leaf/>";
    EXPECT_EQ(parse(deepEmpty.c_str()).error, "elements nested too deeply");
    const Parsed hostile = parse(nested(100000).c_str());
    EXPECT_EQ(hostile.root, nullptr);
    EXPECT_EQ(hostile.error, "elements nested too deeply");
}

TEST(XmlDocument, StartsAtTheGivenOffset)
{
    const Parsed parsed = parse("MAGI<a x=\"1\"/>", 4);
    EXPECT_EQ(oneLine(parsed.root.get()), "<a x=\"1\"/>");
    EXPECT_EQ(oneLine(parse("<b/><a/>", 4).root.get()), "<a/>");
    EXPECT_EQ(parse("<b/>", 99).root, nullptr);
}

TEST(XmlDocument, ReadsOnlyTheOuterElementWhenAsked)
{
    const Parsed parsed = parse("<a x=\"1\"><b/>text</a>", 0, true);
    EXPECT_EQ(oneLine(parsed.root.get()), "<a x=\"1\"/>");
    EXPECT_EQ(parsed.error, "");
    // The content is not read, so it cannot fail either.
    EXPECT_EQ(oneLine(parse("<a><b>", 0, true).root.get()), "<a/>");
}

TEST(XmlDocument, CanBeReused)
{
    XmlDocument document;
    document.setInputText("<a x=\"&foo;\"/>");
    std::unique_ptr<VXmlElement> first(document.getDocumentElement());
    EXPECT_STREQ(document.getLastParseError().c_str(), "DTD entities not supported");
    std::unique_ptr<VXmlElement> second(document.getDocumentElement());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isEquivalentTo(first.get(), false));
    document.setInputText("<b/>");
    std::unique_ptr<VXmlElement> third(document.getDocumentElement());
    EXPECT_EQ(oneLine(third.get()), "<b/>");
    EXPECT_STREQ(document.getLastParseError().c_str(), "");
}

TEST(XmlDocument, KeepsTheFirstFatalMessageAgainstWarnings)
{
    XmlDocument document;
    document.setLastError("w1", true);
    EXPECT_STREQ(document.getLastParseError().c_str(), "w1");
    document.setLastError("fatal", false);
    document.setLastError("w2", true);
    EXPECT_STREQ(document.getLastParseError().c_str(), "fatal");
    document.setLastError("fatal2", false);
    EXPECT_STREQ(document.getLastParseError().c_str(), "fatal2");
}

TEST(XmlDocument, ExpandsEntityNamesOffTheReadingPath)
{
    XmlDocument document;
    const struct {
        const char* name;
        const char* expanded;
        const char* error;
    } cases[] = {{"amp", "&", ""},   {"QUOT", "\"", ""}, {"#x41", "A", ""}, {"#x141", "A", ""},
                 {"#66", "B", ""},   {"#322", "B", ""},  {"foo", "foo", "DTD entities not supported"},
                 {"#q", "&", "illegal escape sequence"}};
    for (const auto& c : cases) {
        XmlDocument fresh;
        EXPECT_STREQ(fresh.expandEntity(c.name).c_str(), c.expanded) << c.name;
        EXPECT_STREQ(fresh.getLastParseError().c_str(), c.error) << c.name;
    }
    EXPECT_STREQ(document.expandExternalEntity("ext").c_str(), "ext");
    EXPECT_STREQ(document.getLastParseError().c_str(), "DTD entities not supported");
    EXPECT_STREQ(document.getParameterEntity("p").c_str(), "p");
    EXPECT_EQ(document.readNextChar(), 0);
    EXPECT_EQ(document.findNextTokenLength(), 0);
}

// ---- Files ----

class XmlDocumentFile : public TempFolderTest {};

TEST_F(XmlDocumentFile, ReadsAFileByItsByteOrderMark)
{
    // "<a>é</a>" in UTF-16 little-endian with its mark.
    const std::string utf16("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18);
    writeBytes("a.xml", utf16);
    XmlDocument document;
    document.setInputFile(path("a.xml").c_str());
    std::unique_ptr<VXmlElement> root(document.getDocumentElement(true));
    EXPECT_EQ(oneLine(root.get()), "<a/>");
    root.reset(document.getDocumentElement(false));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->getAllSubText().c_str(), "\xC3\xA9");
}

TEST_F(XmlDocumentFile, ReportsAMissingFileAsMissingInput)
{
    XmlDocument document;
    document.setInputFile(path("missing.xml").c_str());
    EXPECT_EQ(document.getDocumentElement(), nullptr);
    EXPECT_STREQ(document.getLastParseError().c_str(), "not enough input");
}

TEST_F(XmlDocumentFile, ReadsWhatTheWriterSaved)
{
    VXmlElement root("settings");
    root.setAttribute("name", "A \"quoted\" <name> & more\r\n");
    root.addStringTag("path", "/tmp/x y", 0);
    root.addNumberTag("count", 42, 0);
    ASSERT_TRUE(root.writeToFile(path("s.xml").c_str(), "<!DOCTYPE settings>"));
    XmlDocument document;
    document.setInputFile(path("s.xml").c_str());
    std::unique_ptr<VXmlElement> read(document.getDocumentElement());
    ASSERT_NE(read, nullptr) << document.getLastParseError().c_str();
    EXPECT_TRUE(read->isEquivalentTo(&root, false));
}

// ---- Round trips ----

TEST(XmlDocument, ReadsTheWrittenOneLineFormBackToAnEquivalentTree)
{
    VXmlElement root("project");
    root.setAttribute("name", "Caf\xC3\xA9 \xF0\x9F\x8E\xB9 \"Live\" <set> & 'more'\ttab\r\nline");
    root.setAttribute("empty", "");
    root.setBoolAttribute("on", 1);
    root.setAttribute("ratio", 0.1);
    VXmlElement* routes = new VXmlElement("routes");
    root.addChildElement(routes);
    for (int i = 0; i < 3; ++i) {
        VXmlElement* route = new VXmlElement("route");
        route->setAttribute("id", i);
        route->addStringTag("from", "Port \xE2\x82\xAC" + VString::fromInt(i), 0);
        route->addNumberTag("channel", i - 1, i);
        routes->addChildElement(route);
    }
    Vesk::VStringList list;
    list.add("one");
    list.add("two & three");
    root.addStringList("names", "name", list);
    root.addTextElement("mixed \xF0\x9F\x98\x80 text");
    root.addChildElement(new VXmlElement("tail"));

    const VString written = root.createDocument(VString(), true, false, "UTF-8");
    const Parsed parsed = parse(written);
    ASSERT_NE(parsed.root, nullptr) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(parsed.root->isEquivalentTo(&root, false)) << written.c_str() << "\n"
                                                           << oneLine(parsed.root.get());
    const Parsed multi = parse(root.createDocument("<!DOCTYPE project>", false, true, "UTF-8"));
    ASSERT_NE(multi.root, nullptr) << multi.error;
    EXPECT_EQ(oneLine(multi.root.get()), written.c_str());
}

TEST(XmlDocument, LosesOnlyBlanksAroundTextOnRoundTrips)
{
    VXmlElement root("a");
    root.addStringTag("padded", "  inner  ", 0);
    root.addStringTag("blank", " \t ", 0);
    root.addStringTag("empty", "", 1);
    const Parsed parsed = parse(root.createDocument(VString(), true, false, "UTF-8"));
    ASSERT_NE(parsed.root, nullptr);
    EXPECT_EQ(oneLine(parsed.root.get()), "<a><padded>inner</padded><blank></blank><empty/></a>");
}

// Values whose blanks are part of them are read with white space preserved; every other
// reader keeps the trimming default.
TEST(XmlDocument, KeepsBlanksAsTheyStandWhenAsked)
{
    struct Case {
        const char* input;
        const char* trimmed;  // the default, in the writer's one-line form
        const char* kept;     // white space preserved
    };
    const Case cases[] = {
        {"<a><p>  inner  </p></a>", "<a><p>inner</p></a>", "<a><p>  inner  </p></a>"},
        {"<a><p> \t </p></a>", "<a><p/></a>", "<a><p> &#9; </p></a>"},
        {"<a><p>&#32;x&#10;</p></a>", "<a><p>x</p></a>", "<a><p> x\n</p></a>"},
        {"<a> <p>x</p> </a>", "<a><p>x</p></a>", "<a> <p>x</p> </a>"},
        {"<a><p>x <!-- note --> y</p></a>", "<a><p>xy</p></a>", "<a><p>x  y</p></a>"},
        {"<a><p><![CDATA[ c ]]> </p></a>", "<a><p> c </p></a>", "<a><p> c  </p></a>"},
        {"<a><p/></a>", "<a><p/></a>", "<a><p/></a>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oneLine(parse(c.input).root.get()), c.trimmed) << c.input;
        XmlDocument document;
        document.setPreserveWhiteSpace(true);
        document.setInputText(c.input);
        const std::unique_ptr<VXmlElement> root(document.getDocumentElement());
        EXPECT_EQ(oneLine(root.get()), c.kept) << c.input;
        EXPECT_EQ(document.getLastParseError().c_str(), std::string()) << c.input;
    }
}

TEST(XmlDocumentThreads, ParsesOnSeveralThreadsAtOnce)
{
    const VString text("<a x=\"1\"><b y=\"&amp;&#233;\">text</b><c/></a>");
    const std::string expected = oneLine(parse(text).root.get());
    std::vector<std::thread> threads;
    std::vector<int> matches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&text, &expected, &matches, t] {
            for (int i = 0; i < 200; ++i) {
                XmlDocument document;
                document.setInputText(text);
                std::unique_ptr<VXmlElement> root(document.getDocumentElement());
                if (oneLine(root.get()) == expected)
                    ++matches[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : matches)
        EXPECT_EQ(count, 200);
}

// The XML element tree: structure, attributes, typed tags, comparison, and the writer's exact
// bytes in the one-line and multi-line forms, including safe replacement of files.
#include "base/vxml.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/vstream.h"
#include "base/vstringlist.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/temp_folder.h"

using Vesk::VMemOutputStream;
using Vesk::VString;
using Vesk::VStringList;
using Vesk::VXmlElement;

namespace {

std::string oneLine(const VXmlElement& element)
{
    return element.createDocument(VString(), true, false, "UTF-8").c_str();
}

std::string multiLine(const VXmlElement& element)
{
    return element.createDocument(VString(), false, false, "UTF-8").c_str();
}

std::string escaped(const VString& text, bool isAttribute)
{
    VMemOutputStream stream;
    EXPECT_EQ(Vesk::escapeIllegalXmlChars(stream, text, isAttribute), 1);
    return stream.GetText().c_str();
}

// a x="1" with one empty child b: the example every reader of the format knows.
std::unique_ptr<VXmlElement> sample()
{
    auto a = std::make_unique<VXmlElement>("a");
    a->setAttribute("x", 1);
    a->addChildElement(new VXmlElement("b"));
    return a;
}

std::string childTags(const VXmlElement& parent)
{
    std::string tags;
    for (const VXmlElement* c = parent.getChildElement(0); c; c = c->getNextElement())
        tags += c->isTextElement() ? std::string("#") : std::string(c->getTagName().c_str());
    return tags;
}

// A tree of the given depth built as one chain, iteratively.
std::unique_ptr<VXmlElement> chain(int depth)
{
    auto root = std::make_unique<VXmlElement>("n");
    VXmlElement* last = root.get();
    for (int i = 1; i < depth; ++i) {
        VXmlElement* next = new VXmlElement("n");
        last->addChildElement(next);
        last = next;
    }
    last->addTextElement("leaf");
    return root;
}

} // namespace

// ---- Escaping ----

struct EscapeCase {
    const char* text;
    const char* asAttribute;
    const char* asText;
};

TEST(VXmlEscape, WritesEveryUnitOutsideTheSafeSetAsAReference)
{
    const EscapeCase cases[] = {
        {"a\nb", "a&#10;b", "a\nb"},
        {"a\rb", "a&#13;b", "a\rb"},
        {"a\tb", "a&#9;b", "a&#9;b"},
        {"it's a/b", "it's a/b", "it's a/b"},
        {"$5", "&#36;5", "&#36;5"},
        {"^`|", "&#94;&#96;&#124;", "&#94;&#96;&#124;"},
        {"\"&<>", "&quot;&amp;&lt;&gt;", "&quot;&amp;&lt;&gt;"},
        {"caf\xC3\xA9", "caf&#233;", "caf&#233;"},
        {"\xE2\x82\xAC", "&#8364;", "&#8364;"},
        // Outside the basic plane: one reference per surrogate half.
        {"\xF0\x9F\x98\x80", "&#55357;&#56832;", "&#55357;&#56832;"},
        {"\x01\x7F", "&#1;&#127;", "&#1;&#127;"},
        {"", "", ""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(escaped(c.text, true), c.asAttribute) << c.text;
        EXPECT_EQ(escaped(c.text, false), c.asText) << c.text;
    }
}

TEST(VXmlEscape, PassesTheSafeCharactersUnchanged)
{
    const std::string safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                              " @!#%'()*+,-./:;=?[\\]_{}~";
    ASSERT_EQ(safe.size(), 87u);
    EXPECT_EQ(escaped(safe.c_str(), true), safe);
}

TEST(VXmlEscape, OutputIsSevenBitAscii)
{
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    for (bool isAttribute : {false, true}) {
        const std::string out = escaped(all.c_str(), isAttribute);
        for (unsigned char c : out)
            EXPECT_LT(c, 128) << "isAttribute " << isAttribute;
    }
}

// ---- The writer's forms ----

TEST(VXmlWriter, WritesTheOneLineForm)
{
    EXPECT_EQ(oneLine(*sample()), "<a x=\"1\"><b/></a>");
}

TEST(VXmlWriter, WritesTheMultiLineForm)
{
    EXPECT_EQ(multiLine(*sample()), "<a x=\"1\">\r\n <b/>\r\n</a>\r\n");
}

TEST(VXmlWriter, IndentsNestedElementsOneBlankPerLevel)
{
    VXmlElement a("a");
    VXmlElement* b = new VXmlElement("b");
    a.addChildElement(b);
    b->addChildElement(new VXmlElement("c"));
    b->addStringTag("t", "v", 0);
    EXPECT_EQ(multiLine(a), "<a>\r\n <b>\r\n  <c/>\r\n  <t>v</t>\r\n </b>\r\n</a>\r\n");
    EXPECT_EQ(oneLine(a), "<a><b><c/><t>v</t></b></a>");
}

TEST(VXmlWriter, WritesAdjacentTextChildrenBackToBack)
{
    VXmlElement a("a");
    a.addTextElement("x");
    a.addTextElement("y");
    a.addChildElement(new VXmlElement("b"));
    a.addTextElement("z");
    EXPECT_EQ(oneLine(a), "<a>xy<b/>z</a>");
    EXPECT_EQ(multiLine(a), "<a>\r\n xy\r\n <b/>\r\n z\r\n</a>\r\n");
}

TEST(VXmlWriter, WritesASingleTextChildInsideItsTags)
{
    VXmlElement a("a");
    a.addTextElement("  two\nlines ");
    EXPECT_EQ(oneLine(a), "<a>  two\nlines </a>");
    EXPECT_EQ(multiLine(a), "<a>  two\nlines </a>\r\n");
}

TEST(VXmlWriter, EmptyTextChildKeepsExplicitTagsAndNoChildCloses)
{
    VXmlElement a("a");
    a.addStringTag("empty", "", 1);
    a.addChildElement(new VXmlElement("none"));
    // A text element that never got a text is written as empty text.
    VXmlElement* bare = new VXmlElement("bare");
    bare->addChildElement(new VXmlElement(0));
    a.addChildElement(bare);
    EXPECT_EQ(oneLine(a), "<a><empty></empty><none/><bare></bare></a>");
}

TEST(VXmlWriter, WritesNamesWithoutEscaping)
{
    VXmlElement a("a&b");
    a.setAttribute("x<y", "<");
    EXPECT_EQ(oneLine(a), "<a&b x<y=\"&lt;\"/>");
}

TEST(VXmlWriter, BreaksLongStartTagsInTheMultiLineForm)
{
    VXmlElement e("e");
    for (int i = 0; i < 10; ++i)
        e.setAttribute(("attr" + std::to_string(i)).c_str(), "0123456789");
    // Each attribute counts 5 + 10 + 4: the fourth brings the line above 60.
    const std::string a = "=\"0123456789\"";
    const std::string pad(2, ' ');
    const std::string expected = "<e attr0" + a + " attr1" + a + " attr2" + a + " attr3" + a + "\r\n" + pad +
                                 " attr4" + a + " attr5" + a + " attr6" + a + " attr7" + a + "\r\n" + pad +
                                 " attr8" + a + " attr9" + a + "/>\r\n";
    EXPECT_EQ(multiLine(e), expected);
    EXPECT_EQ(oneLine(e).find('\n'), std::string::npos);
}

TEST(VXmlWriter, CountsUnescapedValueLengthsForTheLineBreak)
{
    VXmlElement e("e");
    // 30 + 1 + 4 = 35 per attribute although each is written with 150 bytes of references.
    const VString tabs(std::string(30, '\t').c_str());
    e.setAttribute("a", tabs);
    e.setAttribute("b", tabs);
    e.setAttribute("c", tabs);
    const std::string out = multiLine(e);
    const size_t firstBreak = out.find("\r\n");
    EXPECT_NE(out.find(" c="), std::string::npos);
    EXPECT_LT(out.find(" b="), firstBreak);
    EXPECT_GT(out.find(" c="), firstBreak);
}

TEST(VXmlWriter, WritesATextElementOnItsOwn)
{
    VMemOutputStream stream;
    std::unique_ptr<VXmlElement> text(VXmlElement::createTextElement("t"));
    EXPECT_EQ(text->writeElementAsText(stream, 2), 1);
    EXPECT_STREQ(stream.GetText().c_str(), "     t");
}

TEST(VXmlWriter, WritesTypedForms)
{
    VXmlElement root("r");
    root.addStringTag("s", "v&w", 0);
    EXPECT_EQ(root.addStringTag("skipped", "", 0), nullptr);
    root.addNumberTag("n", -12, 0);
    root.addNumberTag("h", 255, 1);
    root.addNumberTag("m", -1, 1);
    root.addNumberTag("z", 0, 1);
    VStringList list;
    list.add("a");
    list.add("");
    list.add("b");
    root.addStringList("l", "i", list);
    root.addStringList("e", "i", VStringList());
    root.setBoolAttribute("yes", 7);
    root.setBoolAttribute("no", 0);
    EXPECT_EQ(oneLine(root), "<r yes=\"Y\" no=\"N\"><s>v&amp;w</s><n num=\"-12\"/><h num=\"0xFF\"/>"
                             "<m num=\"0xFFFFFFFF\"/><z num=\"0x0\"/><l><i>a</i><i>b</i></l><e/></r>");
}

TEST(VXmlWriter, CreatesDocumentsWithHeaderAndDtd)
{
    const auto a = sample();
    EXPECT_STREQ(a->createDocument("<!DOCTYPE a>", true, true, "UTF-8").c_str(),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE a> <a x=\"1\"><b/></a>");
    EXPECT_STREQ(a->createDocument("<!DOCTYPE a>", false, true, "ISO-8859-1").c_str(),
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> \r\n\r\n<!DOCTYPE a>\r\n"
                 "<a x=\"1\">\r\n <b/>\r\n</a>\r\n");
}

TEST(VXmlWriter, FormatsDoublesWithTheCLocale)
{
    ScopedLocale german(LC_ALL, "de_DE.UTF-8");
    VXmlElement e("e");
    e.setAttribute("half", 0.5);
    e.setAttribute("third", 1.0 / 3);
    e.setAttribute("big", 1e20);
    EXPECT_EQ(oneLine(e), "<e half=\"0.5\" third=\"0.333333333\" big=\"1e+20\"/>");
    EXPECT_DOUBLE_EQ(e.getDoubleAttribute("half", 9), 0.5);
}

// ---- Files ----

class VXmlFile : public TempFolderTest {
protected:
    // The names in the folder other than the target: leftovers of a save.
    std::string others(const std::string& target) const
    {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            if (name != target)
                names += name + " ";
        }
        return names;
    }
};

TEST_F(VXmlFile, WritesTheMultiLineDocumentWithItsHeader)
{
    ASSERT_TRUE(sample()->writeToFile(path("a.xml").c_str(), "<!DOCTYPE a>", "UTF-8"));
    EXPECT_EQ(readBytes("a.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<!DOCTYPE a>\r\n"
                                  "<a x=\"1\">\r\n <b/>\r\n</a>\r\n");
    EXPECT_EQ(others("a.xml"), "");
}

TEST_F(VXmlFile, ReplacesAnExistingFile)
{
    writeBytes("a.xml", "old content that is longer than the new one ...........................");
    ASSERT_TRUE(VXmlElement("b").writeToFile(path("a.xml").c_str(), VString()));
    EXPECT_EQ(readBytes("a.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<b/>\r\n");
    EXPECT_EQ(others("a.xml"), "");
}

TEST_F(VXmlFile, WritesABareFileNameIntoTheWorkingDirectory)
{
    const std::string saved = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(root.c_str()), 0);
    const bool written = VXmlElement("b").writeToFile("bare.xml", VString());
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(readBytes("bare.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<b/>\r\n");
    EXPECT_EQ(others("bare.xml"), "");
}

TEST_F(VXmlFile, FailsInAMissingDirectory)
{
    EXPECT_FALSE(VXmlElement("b").writeToFile(path("missing/a.xml").c_str(), VString()));
    EXPECT_EQ(others(""), "");
}

TEST_F(VXmlFile, LeavesAReadOnlyFileAlone)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    writeBytes("a.xml", "old");
    ASSERT_EQ(chmod(path("a.xml").c_str(), 0444), 0);
    EXPECT_FALSE(VXmlElement("b").writeToFile(path("a.xml").c_str(), VString()));
    EXPECT_EQ(readBytes("a.xml"), "old");
    EXPECT_EQ(others("a.xml"), "");
}

TEST_F(VXmlFile, KeepsTheOldFileWhenAWriteFailsPartWay)
{
    const std::string old = "<?xml version=\"1.0\"?>\r\n\r\n<old/>\r\n";
    writeBytes("a.xml", old);
    VXmlElement big("big");
    for (int i = 0; i < 2000; ++i)
        big.addStringTag("item", "a value long enough to fill the file quickly", 0);

    // The file-size limit makes the write stop part way with EFBIG, as a full disk would.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = big.writeToFile(path("a.xml").c_str(), VString());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(readBytes("a.xml"), old);
    EXPECT_EQ(others("a.xml"), "");
    EXPECT_TRUE(big.writeToFile(path("a.xml").c_str(), VString()));
    EXPECT_GT(readBytes("a.xml").size(), 4096u);
}

// ---- Tree structure ----

TEST(VXmlElement, TakesTagNamesFromBoundedText)
{
    EXPECT_STREQ(VXmlElement("abc", 2).getTagName().c_str(), "ab");
    EXPECT_STREQ(VXmlElement("ab", 10).getTagName().c_str(), "ab");
    EXPECT_TRUE(VXmlElement(0).isTextElement());
    EXPECT_FALSE(VXmlElement("a").isTextElement());
}

TEST(VXmlElement, FindsChildrenByNameIgnoringCase)
{
    VXmlElement root("root");
    VXmlElement* route = new VXmlElement("Route");
    root.addChildElement(new VXmlElement("first"));
    root.addChildElement(route);
    root.addChildElement(new VXmlElement("ROUTE"));
    EXPECT_EQ(root.getChildByName("ROUTE"), route);
    EXPECT_EQ(route->getNextElementWithTagName("route"), root.getChildElement(2));
    EXPECT_EQ(root.getChildElement(2)->getNextElementWithTagName("route"), nullptr);
    EXPECT_EQ(root.getChildByName("missing"), nullptr);
    EXPECT_EQ(root.getChildByName(nullptr), nullptr);
    EXPECT_TRUE(route->hasTagName("rOuTe"));
    EXPECT_EQ(root.getChildElement(-3), root.getChildElement(0));
    EXPECT_EQ(root.getChildElement(3), nullptr);
    EXPECT_EQ(root.getNumChildElements(), 3);
}

TEST(VXmlElement, InsertsAtTheGivenPlace)
{
    VXmlElement root("r");
    root.insertChildElement(new VXmlElement("b"), -1);
    root.insertChildElement(new VXmlElement("a"), 0);
    root.insertChildElement(new VXmlElement("d"), 7);
    root.insertChildElement(new VXmlElement("c"), 2);
    root.insertChildElement(nullptr, 0);
    EXPECT_EQ(childTags(root), "abcd");
}

TEST(VXmlElement, MovesAChildThatIsInsertedOrAddedAgain)
{
    VXmlElement root("r");
    for (const char* tag : {"a", "b", "c", "d"})
        root.addChildElement(new VXmlElement(tag));
    root.insertChildElement(root.getChildElement(3), 0);
    EXPECT_EQ(childTags(root), "dabc");
    root.insertChildElement(root.getChildElement(0), 2);
    EXPECT_EQ(childTags(root), "abdc");
    root.addChildElement(root.getChildElement(0));
    EXPECT_EQ(childTags(root), "bdca");
    root.addChildElement(&root);
    EXPECT_EQ(childTags(root), "bdca");
}

TEST(VXmlElement, RemovesAndDeletesOnlyItsOwnChildren)
{
    VXmlElement root("r");
    VXmlElement* a = new VXmlElement("a");
    VXmlElement* b = new VXmlElement("b");
    root.addChildElement(a);
    root.addChildElement(b);
    root.removeChildElement(a, false);
    EXPECT_EQ(childTags(root), "b");
    EXPECT_EQ(a->getNextElement(), nullptr);
    // Not a child any more: the caller still owns it and it must stay alive.
    root.removeChildElement(a, true);
    EXPECT_STREQ(a->getTagName().c_str(), "a");
    delete a;
    root.removeChildElement(b, true);
    EXPECT_FALSE(root.hasChildElements());
}

TEST(VXmlElement, ReplacesChildrenInPlace)
{
    VXmlElement root("r");
    for (const char* tag : {"a", "b", "c"})
        root.addChildElement(new VXmlElement(tag));
    VXmlElement* b = root.getChildElement(1);
    EXPECT_FALSE(root.replaceChildElement(b, nullptr));
    VXmlElement outsider("o");
    std::unique_ptr<VXmlElement> spare(new VXmlElement("x"));
    EXPECT_FALSE(root.replaceChildElement(&outsider, spare.get()));
    EXPECT_TRUE(root.replaceChildElement(b, b));
    EXPECT_TRUE(root.replaceChildElement(b, spare.release()));
    EXPECT_EQ(childTags(root), "axc");
    // A replacement that is already a child moves into the place instead of being linked twice.
    EXPECT_TRUE(root.replaceChildElement(root.getChildElement(2), root.getChildElement(0)));
    EXPECT_EQ(childTags(root), "xa");
    VXmlElement empty("e");
    EXPECT_FALSE(empty.replaceChildElement(nullptr, &outsider));
}

TEST(VXmlElement, DeletesChildrenBySelection)
{
    VXmlElement root("r");
    root.addChildElement(new VXmlElement("Keep"));
    root.addTextElement("t1");
    root.addChildElement(new VXmlElement("drop"));
    root.addChildElement(new VXmlElement("DROP"));
    root.addTextElement("t2");
    root.deleteAllChildElementsWithTagName("drop");
    EXPECT_EQ(childTags(root), "Keep##");
    root.deleteAllTextElements();
    EXPECT_EQ(childTags(root), "Keep");
    root.deleteAllChildElements();
    EXPECT_FALSE(root.hasChildElements());
}

TEST(VXmlElement, ReordersChildrenThroughAnArray)
{
    VXmlElement root("r");
    for (const char* tag : {"a", "b", "c"})
        root.addChildElement(new VXmlElement(tag));
    VXmlElement** children = root.getChildElementsAsArray(root.getNumChildElements());
    std::swap(children[0], children[2]);
    root.reorderChildElements(children, 3);
    delete[] children;
    EXPECT_EQ(childTags(root), "cba");
    VXmlElement** more = root.getChildElementsAsArray(4);
    EXPECT_EQ(more[3], nullptr);
    delete[] more;
}

TEST(VXmlElement, FindsTheParentOfAnElementInItsSubtree)
{
    VXmlElement root("r");
    VXmlElement* a = new VXmlElement("a");
    VXmlElement* b = new VXmlElement("b");
    VXmlElement* c = new VXmlElement("c");
    root.addChildElement(a);
    root.addChildElement(b);
    b->addChildElement(new VXmlElement("x"));
    b->addChildElement(c);
    VXmlElement outsider("o");
    EXPECT_EQ(root.findParentElementOf(a), &root);
    EXPECT_EQ(root.findParentElementOf(c), b);
    EXPECT_EQ(root.findParentElementOf(&root), nullptr);
    EXPECT_EQ(root.findParentElementOf(nullptr), nullptr);
    EXPECT_EQ(root.findParentElementOf(&outsider), nullptr);
    EXPECT_TRUE(b->containsChildElement(c));
    EXPECT_FALSE(root.containsChildElement(c));
}

TEST(VXmlElement, CopiesDeeplyAndIndependently)
{
    auto original = sample();
    original->getChildElement(0)->addStringTag("t", "text", 0);
    VXmlElement copy(*original);
    EXPECT_TRUE(copy.isEquivalentTo(original.get(), false));
    copy.getChildElement(0)->setAttribute("changed", 1);
    EXPECT_FALSE(copy.isEquivalentTo(original.get(), false));
    EXPECT_EQ(oneLine(*original), "<a x=\"1\"><b><t>text</t></b></a>");

    VXmlElement assigned("z");
    assigned.setAttribute("old", 1);
    assigned.addChildElement(new VXmlElement("old"));
    assigned = *original;
    EXPECT_EQ(oneLine(assigned), oneLine(*original));
    const VXmlElement& itself = assigned;  // through a reference: self-assignment on purpose
    assigned = itself;
    EXPECT_EQ(oneLine(assigned), oneLine(*original));
}

TEST(VXmlElement, AssignsFromItsOwnDescendantAndKeepsItsSiblings)
{
    VXmlElement parent("p");
    VXmlElement* a = new VXmlElement("a");
    parent.addChildElement(a);
    parent.addChildElement(new VXmlElement("after"));
    a->addChildElement(new VXmlElement("b"));
    a->getChildElement(0)->addStringTag("c", "v", 0);
    *a = *a->getChildElement(0);
    EXPECT_EQ(oneLine(parent), "<p><b><c>v</c></b><after/></p>");
}

TEST(VXmlElement, WalksDeepTreesWithoutRecursion)
{
    const int depth = 200000;
    auto deep = chain(depth);
    VXmlElement copy(*deep);
    EXPECT_TRUE(copy.isEquivalentTo(deep.get(), true));
    const VXmlElement* leaf = &copy;
    while (leaf->getChildElement(0) && !leaf->getChildElement(0)->isTextElement())
        leaf = leaf->getChildElement(0);
    EXPECT_NE(copy.findParentElementOf(leaf), nullptr);
    const std::string text = oneLine(*deep);
    EXPECT_EQ(text.size(), static_cast<size_t>(depth) * 7 + 4);
}

// ---- Attributes ----

TEST(VXmlElement, SetsAndReadsAttributesByNameIgnoringCase)
{
    VXmlElement e("e");
    e.setAttribute("Name", "first");
    e.setAttribute("other", "x");
    e.setAttribute("NAME", VString("second"));
    EXPECT_EQ(e.getNumAttributes(), 2);
    EXPECT_STREQ(e.getAttributeName(0).c_str(), "Name");
    EXPECT_STREQ(e.getAttributeValue(0).c_str(), "second");
    EXPECT_STREQ(e.getAttributeName(2).c_str(), "");
    EXPECT_STREQ(e.getAttributeValue(-1).c_str(), "");
    EXPECT_TRUE(e.hasAttribute("name"));
    EXPECT_STREQ(e.getStringAttribute("missing", "def").c_str(), "def");
    EXPECT_STREQ(e.getStringAttribute("missing", nullptr).c_str(), "");
    EXPECT_STREQ(e.getStringAttribute("missing", VString("v")).c_str(), "v");
    EXPECT_TRUE(e.compareAttribute("name", "second"));
    EXPECT_FALSE(e.compareAttribute("name", "SECOND"));
    EXPECT_TRUE(e.compareAttribute("name", "SECOND", true));
    EXPECT_FALSE(e.compareAttribute("missing", ""));
    e.removeAttribute("NAME");
    EXPECT_EQ(e.getNumAttributes(), 1);
    e.removeAllAttributes();
    EXPECT_EQ(e.getNumAttributes(), 0);
}

TEST(VXmlElement, ReadsIntegerAttributes)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"42", 42}, {"-3", -3}, {"0x1F", 31}, {"0xFFFFFFFF", -1}, {"abc", 0}, {"12ab", 0}, {"", 0}};
    for (const auto& c : cases) {
        VXmlElement e("e");
        e.setAttribute("v", c.value);
        EXPECT_EQ(e.getIntAttribute("v", 99), c.expected) << c.value;
    }
    EXPECT_EQ(VXmlElement("e").getIntAttribute("v", 99), 99);
}

TEST(VXmlElement, ReadsBooleanAttributesFromTheirFirstByte)
{
    const struct {
        const char* value;
        int expected;
    } cases[] = {{"y", 1}, {"Yes", 1}, {" T", 1}, {"\t1", 1}, {"true", 1}, {"N", 0}, {"0", 0},
                 {"false", 0}, {" ", 0}, {"", 0}, {"x", 0}};
    for (const auto& c : cases) {
        VXmlElement e("e");
        e.setAttribute("v", c.value);
        EXPECT_EQ(e.getBoolAttribute("v", 7), c.expected) << c.value;
    }
    EXPECT_EQ(VXmlElement("e").getBoolAttribute("v", 7), 7);
}

TEST(VXmlElement, ReadsDoubleAttributes)
{
    VXmlElement e("e");
    e.setAttribute("v", "2.5e1");
    e.setAttribute("bad", "abc");
    EXPECT_DOUBLE_EQ(e.getDoubleAttribute("v", 0), 25.0);
    EXPECT_DOUBLE_EQ(e.getDoubleAttribute("bad", 7), 0.0);
    EXPECT_DOUBLE_EQ(e.getDoubleAttribute("missing", 7), 7.0);
}

TEST(VXmlElement, RemovesAttributesThatEqualTheirDefault)
{
    VXmlElement e("e");
    e.setAttributeIfNotDefault("s", VString("v"), VString("d"));
    e.setAttributeIfNotDefault("i", 3, 0);
    e.setBoolAttributeIfNotDefault("b", 1, 0);
    EXPECT_EQ(oneLine(e), "<e s=\"v\" i=\"3\" b=\"Y\"/>");
    e.setAttributeIfNotDefault("S", VString("d"), VString("d"));
    e.setAttributeIfNotDefault("i", 0, 0);
    e.setBoolAttributeIfNotDefault("b", 0, 0);
    EXPECT_EQ(oneLine(e), "<e/>");
}

// ---- Text and typed tags ----

TEST(VXmlElement, KeepsTextOnlyInTextElements)
{
    VXmlElement named("n");
    named.setText("ignored");
    EXPECT_STREQ(named.getText().c_str(), "");
    EXPECT_EQ(named.getNumAttributes(), 0);
    named.addTextElement("a");
    VXmlElement* inner = new VXmlElement("inner");
    inner->addTextElement("not direct");
    named.addChildElement(inner);
    named.addTextElement("b");
    EXPECT_STREQ(named.getAllSubText().c_str(), "ab");
    named.getChildElement(0)->setText("A");
    EXPECT_STREQ(named.getAllSubText().c_str(), "Ab");
    EXPECT_STREQ(named.getChildElementAllSubText("INNER", "d").c_str(), "not direct");
    EXPECT_STREQ(named.getChildElementAllSubText("none", "d").c_str(), "d");
}

TEST(VXmlElement, ReadsStringTags)
{
    VXmlElement root("r");
    root.addStringTag("name", "value", 0);
    VString value("unchanged");
    EXPECT_EQ(root.readStringTag("NAME", value), 1);
    EXPECT_STREQ(value.c_str(), "value");
    value = "unchanged";
    EXPECT_EQ(root.readStringTag("missing", value), 0);
    EXPECT_STREQ(value.c_str(), "unchanged");
    EXPECT_STREQ(root.readStringTagDef("missing", "d").c_str(), "d");
}

TEST(VXmlElement, ReadsStringListsBack)
{
    VXmlElement root("r");
    VStringList list;
    for (const char* entry : {"a", "", "b"})
        list.add(entry);
    root.addStringList("list", "item", list);
    root.getChildByName("list")->addChildElement(new VXmlElement("other"));
    root.addStringList("empty", "item", VStringList());
    VStringList read;
    read.add("stale");
    EXPECT_EQ(root.readStringList("LIST", "item", read), 2);
    ASSERT_EQ(read.getCount(), 2);
    EXPECT_STREQ(read[0].c_str(), "a");
    EXPECT_STREQ(read[1].c_str(), "b");
    EXPECT_EQ(root.readStringList("empty", "item", read), 0);
    EXPECT_EQ(read.getCount(), 0);
    EXPECT_EQ(root.readStringList("missing", "item", read), -1);
}

TEST(VXmlElement, ReadsNumberTags)
{
    const struct {
        const char* num;
        int ok;
        int value;
    } cases[] = {{" 12 ", 1, 12}, {"0x1F", 1, 31}, {"-7", 1, -7}, {"12x", 0, 5}, {"", 0, 5}, {"x", 0, 5}};
    for (const auto& c : cases) {
        VXmlElement root("r");
        VXmlElement* tag = new VXmlElement("n");
        tag->setAttribute("num", c.num);
        root.addChildElement(tag);
        int value = 5;
        EXPECT_EQ(root.readNumberTag("N", value), c.ok) << c.num;
        EXPECT_EQ(value, c.value) << c.num;
    }
    VXmlElement root("r");
    root.addChildElement(new VXmlElement("n"));
    int value = 5;
    EXPECT_EQ(root.readNumberTag("n", value), 0);
    EXPECT_EQ(root.readNumberTagDef("n", 8), 8);
    root.addNumberTag("h", -2, 1);
    EXPECT_EQ(root.readNumberTagDef("h", 8), -2);
}

// ---- Comparison ----

TEST(VXmlElement, ComparesTreesWithAndWithoutAttributeOrder)
{
    VXmlElement a("e");
    a.setAttribute("x", 1);
    a.setAttribute("y", 2);
    VXmlElement b("e");
    b.setAttribute("Y", 2);
    b.setAttribute("x", 1);
    EXPECT_TRUE(a.isEquivalentTo(&b, true));
    EXPECT_FALSE(a.isEquivalentTo(&b, false));
    EXPECT_TRUE(a.isEquivalentTo(&a, false));
    EXPECT_FALSE(a.isEquivalentTo(nullptr, true));

    VXmlElement c("E");
    c.setAttribute("x", 1);
    c.setAttribute("y", 2);
    EXPECT_FALSE(a.isEquivalentTo(&c, true));

    VXmlElement d(a);
    d.setAttribute("y", "2 ");
    EXPECT_FALSE(a.isEquivalentTo(&d, true));
    VXmlElement e(a);
    e.setAttribute("z", 3);
    EXPECT_FALSE(a.isEquivalentTo(&e, true));
    EXPECT_FALSE(e.isEquivalentTo(&a, false));

    VXmlElement f(a);
    a.addTextElement("t");
    EXPECT_FALSE(a.isEquivalentTo(&f, false));
    f.addTextElement("t");
    EXPECT_TRUE(a.isEquivalentTo(&f, false));
    f.getChildElement(0)->setText("u");
    EXPECT_FALSE(a.isEquivalentTo(&f, false));
}

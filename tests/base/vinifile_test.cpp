#include "base/vinifile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/vstream.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "tests/support/temp_folder.h"

using Vesk::VIniFile;
using Vesk::VIniSection;
using Vesk::VString;
using Vesk::VStringList;

namespace Vesk {
// Readable failure messages.
static void PrintTo(const VString& s, std::ostream* os) {
    *os << '"' << s.c_str() << '"';
}
}  // namespace Vesk

namespace {

VStringList linesOf(const std::string& text) {
    return VStringList(VString(text.c_str()));
}

std::string written(const VIniFile& ini) {
    Vesk::VMemOutputStream out;
    EXPECT_EQ(ini.save(out), 1);
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

// The text the document writes after loading the given text.
std::string roundTrip(const std::string& text, int flags = 0) {
    VIniFile ini;
    EXPECT_EQ(ini.load(linesOf(text), flags), 1) << text;
    return written(ini);
}

std::string joined(const VStringList& list) {
    std::string text;
    for (int i = 0; i < list.getCount(); ++i) {
        text += list[i].c_str();
        text += '\n';
    }
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// A document with enough text to outgrow a small file-size limit.
VIniFile bigDocument(const VString& fileName) {
    VIniFile ini(fileName);
    for (int s = 0; s < 20; ++s)
        for (int k = 0; k < 50; ++k)
            ini.setString(VString::format("Section.%d", s), VString::format("Key.%d", k),
                          VString("some value text that takes room"));
    return ini;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

TEST(VIniFile, LoadsSectionsAndWritesThemBackSorted) {
    VIniFile ini;
    ASSERT_EQ(ini.load(linesOf("; note\n[B]\nx=1\n[A]\n y = two \n[B]\nx=3\n")), 1);
    EXPECT_EQ(ini.getCountOfSections(), 2);
    EXPECT_EQ(ini.getString("A", "y"), " two ");
    EXPECT_EQ(ini.getString("B", "x"), "3");
    EXPECT_EQ(written(ini), "[A]\ny= two \n\n[B]\nx=3\n\n");
    EXPECT_FALSE(ini.isXML());
    EXPECT_FALSE(ini.isJSON());
}

TEST(VIniFile, EmptyTextLoadsAsAnEmptyDocument) {
    VIniFile ini;
    EXPECT_EQ(ini.load(VStringList()), 1);
    EXPECT_EQ(ini.getCountOfSections(), 0);
    EXPECT_EQ(written(ini), "");
}

TEST(VIniFile, ReadsLinesByTheirFirstSignificantByte) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        // lines before the first header are dropped
        {"x=1\n[A]\ny=2", "[A]\ny=2\n\n"},
        {"[ Name ]\nk=v", "[Name]\nk=v\n\n"},
        {"[A]\n[ Two  Words ] trailing text\nk=v", "[Two  Words]\nk=v\n\n"},
        // empty and unclosed headers are ignored; their keys go to the section before
        {"[A]\n[]\nk=1\n[B\nm=2\n[\"q]\nn=3", "[A]\nk=1\nm=2\nn=3\n\n"},
        {"[A]\nkey = value", "[A]\nkey= value\n\n"},
        {"[A]\na=b=c", "[A]\na=b=c\n\n"},
        {"[A]\n\t key\t=v ", "[A]\nkey=v \n\n"},
        {"[A]\nk=", "[A]\nk=\n\n"},
        {"[A]\nno equals\n=x\n  =y\n;c=1\n  ;d=1\n//e=2\n/f=3\n#g=4",
         "[A]\n#g=4\n/f=3\n\n"},
        {"[A]\nk\"q=1\nk[=2\nk]=3\n\"k=4\nok=5", "[A]\nok=5\n\n"},
        {"[A]\nx=1\nx=2", "[A]\nx=2\n\n"},
        {"[A]\na=1\n[B]\nb=2\n[A]\nc=3", "[A]\na=1\nc=3\n\n[B]\nb=2\n\n"},
        {"[A]\r\nk=v\r\n\r\n[B]\rm=n\r", "[A]\nk=v\n\n[B]\nm=n\n\n"},
        {"\xEF\xBB\xBF[A]\nk=v", "[A]\nk=v\n\n"},
        {"[1, 2]\nk=v", "[1, 2]\nk=v\n\n"},
        {"[A]\n[B]\nk=1", "[B]\nk=1\n\n"},
        // names and keys keep non-ASCII bytes at both ends
        {"[Gr\xC3\xBC\xC3\x9F" "e]\n\xC3\xA4rger\xC3\xA4 = 1",
         "[Gr\xC3\xBC\xC3\x9F" "e]\n\xC3\xA4rger\xC3\xA4= 1\n\n"},
        {"[A]\nk=\xC2\xA0v\xC2\xA0", "[A]\nk=\xC2\xA0v\xC2\xA0\n\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundTrip(c.text), c.expected) << c.text;
}

TEST(VIniFile, KeepsTheFirstValueOfADuplicateKeyWhenAsked) {
    EXPECT_EQ(roundTrip("[A]\nx=1\nx=2", VIniFile::KeepFirstValue), "[A]\nx=1\n\n");
}

TEST(VIniFile, MergesIntoThePresentContentWhenAsked) {
    VIniFile ini;
    ini.setFileHeader("gone");
    ASSERT_EQ(ini.load(linesOf("[A]\na=1\nb=2")), 1);
    EXPECT_EQ(written(ini), "[A]\na=1\nb=2\n\n");
    ini.setFileHeader("head");
    ASSERT_EQ(ini.load(linesOf("[A]\nb=3\n[C]\nc=4"), VIniFile::Merge), 1);
    EXPECT_EQ(written(ini), "head\n[A]\na=1\nb=3\n\n[C]\nc=4\n\n");
    ASSERT_EQ(ini.load(linesOf("[A]\nb=5"), VIniFile::Merge | VIniFile::KeepFirstValue), 1);
    EXPECT_EQ(ini.getString("A", "b"), "3");

    ASSERT_EQ(ini.load(linesOf("[D]\nd=1")), 1);
    EXPECT_EQ(written(ini), "[D]\nd=1\n\n");  // without merging, header and sections go
}

TEST(VIniFile, RefusesXmlAndJsonContent) {
    struct Case {
        const char* text;
        int xml, json;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\n<root/>", 1, 0},
        {"\n; comment\n// comment\n   <root/>", 1, 0},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", 1, 0},
        {"{ \"a\": 1 }", 0, 1},
        {"k=1\nother\n{", 0, 1},
        {"[a{b]\nk=v", 0, 1},
        {"[\"x\"]", 0, 1},
        {"[1, 2", 0, 1},
        {"[A] ; comment\nk=v", 0, 1},
    };
    for (const Case& c : cases) {
        VIniFile ini;
        ini.setString("Old", "k", "v");
        EXPECT_EQ(ini.load(linesOf(c.text)), 0) << c.text;
        EXPECT_EQ(ini.isXML(), c.xml) << c.text;
        EXPECT_EQ(ini.isJSON(), c.json) << c.text;
        EXPECT_EQ(ini.getCountOfSections(), 0) << c.text;
        EXPECT_EQ(VIniFile::detectXML(linesOf(c.text)), c.xml) << c.text;
        EXPECT_EQ(VIniFile::detectJSON(linesOf(c.text)), c.xml ? 0 : c.json) << c.text;
    }
}

TEST(VIniFile, IniContentIsNotTakenForXmlOrJson) {
    for (const char* text : {"[1, 2]\nk=v", "[A]\n{\nk=v", "[A]\n<x>\nk=v", "; <x>\n[A]\nk=v"}) {
        VIniFile ini;
        EXPECT_EQ(ini.load(linesOf(text)), 1) << text;
        EXPECT_FALSE(ini.isXML());
        EXPECT_FALSE(ini.isJSON());
        EXPECT_EQ(ini.getCountOfSections(), 1) << text;
    }
}

TEST(VIniFile, XmlContentKeepsMergedDocument) {
    VIniFile ini;
    ini.setString("Old", "k", "v");
    EXPECT_EQ(ini.load(linesOf("<root/>"), VIniFile::Merge), 0);
    EXPECT_TRUE(ini.isXML());
    EXPECT_EQ(ini.getString("Old", "k"), "v");
    ASSERT_EQ(ini.load(linesOf("[A]\nk=v"), VIniFile::Merge), 1);
    EXPECT_FALSE(ini.isXML());  // the flags describe the last load only
}

TEST(VIniFile, ParsesSectionHeaders) {
    struct Case {
        const char* line;
        const char* name;
    };
    const Case cases[] = {
        {"[A]", "A"},           {"  [  A b  ] x", "A b"}, {"[=x]", "=x"},
        {"[;x]", ";x"},         {"[]", ""},               {"[  ]", ""},
        {"[A", ""},             {"[\"A]", ""},            {"[A\"]", ""},
        {"[A[b]", ""},          {"[[A]]", ""},            {"A]", ""},
        {"x[A]", ""},           {"[A]]", "A"},            {"[Gr\xC3\xBC]", "Gr\xC3\xBC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VIniFile::parseSectionName(VString(c.line)), c.name) << c.line;
}

TEST(VIniFile, TrimsAndValidatesNames) {
    struct Case {
        const char* name;
        int sectionOk;
        const char* section;
        int keyOk;
        const char* key;
    };
    const Case cases[] = {
        {" A ", 1, "A", 1, "A"},
        {"\t a  b \r\n", 1, "a  b", 1, "a  b"},
        {"", 0, "", 0, ""},
        {"  ", 0, "", 0, ""},
        {"a\"b", 0, "", 0, ""},
        {"[a", 0, "", 0, ""},
        {"a]", 0, "", 0, ""},
        {"=a", 1, "=a", 0, ""},
        {"a=b", 1, "a=b", 0, ""},
        {";a", 1, ";a", 1, ";a"},
        {"/a", 1, "/a", 1, "/a"},
        {" Schl\xC3\xBC\xC3\xA4 ", 1, "Schl\xC3\xBC\xC3\xA4", 1, "Schl\xC3\xBC\xC3\xA4"},
        {"\xC3\xA4", 1, "\xC3\xA4", 1, "\xC3\xA4"},
    };
    for (const Case& c : cases) {
        VString section("unchanged"), key("unchanged");
        EXPECT_EQ(VIniFile::getTrimmedSectionName(VString(c.name), section), c.sectionOk)
            << c.name;
        EXPECT_EQ(VIniSection::getTrimmedKeyName(VString(c.name), key), c.keyOk) << c.name;
        if (c.sectionOk) {
            EXPECT_EQ(section, c.section) << c.name;
        }
        if (c.keyOk) {
            EXPECT_EQ(key, c.key) << c.name;
        }
    }
}

TEST(VIniFile, ParsesIntegersAndBooleans) {
    struct Case {
        const char* value;
        int integer;  // with default 99
        int boolean;  // with default 7
    };
    const Case cases[] = {
        {" 42", 42, 7},   {"42 apples", 42, 7}, {"42abc", 99, 7},  {"+5", 99, 7},
        {"0x10", 99, 0},  {"", 99, 7},          {"   ", 99, 7},    {"-7", -7, 7},
        {"-", 0, 7},      {"yes", 99, 1},       {"True", 99, 1},   {"1", 1, 1},
        {"no", 99, 0},    {"false", 99, 0},     {"0", 0, 0},       {"on", 99, 7},
        {"off", 99, 7},   {" Y", 99, 1},        {"\xC3\xA4", 99, 7},
        {"4294967297", 1, 7},  // no range check: wraps
    };
    for (const Case& c : cases) {
        VIniFile ini;
        ini.setString("S", "v", VString(c.value));
        EXPECT_EQ(ini.getInteger("S", "v", 99), c.integer) << c.value;
        EXPECT_EQ(ini.getBool("S", "v", 7), c.boolean) << c.value;
    }
    VIniFile ini;
    EXPECT_EQ(ini.getInteger("S", "missing", 99), 99);
    EXPECT_EQ(ini.getBool("S", "missing", 7), 7);

    int result = 5;
    EXPECT_EQ(VIniSection::parseIntValue(VString("ab 12"), 2, result), 1);
    EXPECT_EQ(result, 12);
    EXPECT_EQ(VIniSection::parseIntValue(VString("12"), -1, result), 0);
    EXPECT_EQ(VIniSection::parseIntValue(VString("12"), 3, result), 0);
    EXPECT_EQ(VIniSection::parseBoolValue(VString("xxt"), 2, result), 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(VIniSection::parseBoolValue(VString("t"), -1, result), 0);
    EXPECT_EQ(VIniSection::parseBoolValue(VString("t"), 5, result), 0);
}

TEST(VIniFile, WritesNumbersAndBooleans) {
    VIniFile ini;
    ini.setInteger("S", "min", -2147483647 - 1);
    ini.setInteger("S", "zero", 0);
    ini.setBool("S", "on", 5);
    ini.setBool("S", "off", 0);
    EXPECT_EQ(written(ini), "[S]\nmin=-2147483648\noff=0\non=1\nzero=0\n\n");
    EXPECT_EQ(ini.getInteger("S", "min", 0), -2147483647 - 1);
}

TEST(VIniFile, NumbersIgnoreTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    VIniFile ini;
    ini.setInteger("S", "n", -1234567);
    ini.setString("S", "m", " 7654321");
    const std::string text = written(ini);
    const int n = ini.getInteger("S", "n", 0);
    const int m = ini.getInteger("S", "m", 0);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "[S]\nm= 7654321\nn=-1234567\n\n");
    EXPECT_EQ(n, -1234567);
    EXPECT_EQ(m, 7654321);
}

// ---------------------------------------------------------------------------------------------
// Access

TEST(VIniFile, InvalidKeysStoreNothing) {
    VIniFile ini;
    ini.setString("S", "", "v");
    EXPECT_EQ(ini.getCountOfSections(), 0);
    ini.setString("S", "a=b", "v");
    EXPECT_EQ(ini.getCountOfSections(), 0);
    ini.setString("[bad", "k", "v");
    EXPECT_EQ(ini.getCountOfSections(), 0);

    // through the section: the empty section stays, but is never written
    ini.setInteger("S", "", 5);
    EXPECT_EQ(ini.getCountOfSections(), 1);
    EXPECT_TRUE(ini.hasSection(" S "));
    EXPECT_EQ(written(ini), "");
    VStringList names;
    ini.getNamesOfSections(names);
    ASSERT_EQ(names.getCount(), 1);
    EXPECT_EQ(names[0], "S");
}

TEST(VIniFile, SettersAndGettersTrimNames) {
    VIniFile ini;
    ini.setString(" Sec ", "\tkey ", " value ");
    EXPECT_EQ(ini.getString("Sec", "key"), " value ");
    EXPECT_TRUE(ini.hasValue("  Sec", "key\n"));
    EXPECT_EQ(ini.getString("Sec", "other", "dflt"), "dflt");
    EXPECT_EQ(ini.getString("Other", "key", "dflt"), "dflt");
    ini.setString("Sec", "empty", "");
    EXPECT_EQ(ini.getString("Sec", "empty", "dflt"), "");
    EXPECT_EQ(written(ini), "[Sec]\nempty=\nkey= value \n\n");
}

TEST(VIniFile, DeletingTheLastKeyRemovesTheSection) {
    VIniFile ini;
    ini.setString("S", "a", "1");
    ini.setString("S", "b", "2");
    EXPECT_EQ(ini.deleteValue("S", "a"), 1);
    EXPECT_EQ(ini.deleteValue("S", "a"), 0);
    EXPECT_TRUE(ini.hasSection("S"));
    EXPECT_EQ(ini.deleteValue("S", "b"), 1);
    EXPECT_FALSE(ini.hasSection("S"));
    EXPECT_EQ(ini.deleteValue("Missing", "b"), 0);

    ini.setInteger("E", "", 1);  // an empty section
    EXPECT_EQ(ini.deleteValue("E", "nothing"), 0);
    EXPECT_FALSE(ini.hasSection("E"));
}

TEST(VIniFile, SetStringOrDeleteIfEmptyDeletesEmptyValues) {
    VIniFile ini;
    ini.setStringOrDeleteIfEmpty("S", "k", "v");
    EXPECT_EQ(ini.getString("S", "k"), "v");
    ini.setStringOrDeleteIfEmpty("S", "k", "");
    EXPECT_FALSE(ini.hasValue("S", "k"));
    EXPECT_FALSE(ini.hasSection("S"));
}

TEST(VIniFile, DeleteSectionRemovesAllItsKeys) {
    VIniFile ini;
    ini.setString("S", "a", "1");
    ini.setString("T", "a", "1");
    EXPECT_EQ(ini.deleteSection(" S "), 1);
    EXPECT_EQ(ini.deleteSection("S"), 0);
    EXPECT_EQ(ini.getCountOfSections(), 1);
}

TEST(VIniFile, MissingSectionsAreNeverWritableSharedState) {
    VIniFile ini;
    int found = 5;
    VIniSection& missing = ini.getSection("Missing", 0, &found);
    EXPECT_EQ(found, 0);
    missing.setValue("k", "v");  // harmless: lands in a scratch section
    EXPECT_EQ(ini.getCountOfSections(), 0);
    EXPECT_EQ(ini.getSection("Other", 0).getCount(), 0);
    EXPECT_EQ(ini.getSection("[bad", 1, &found).getCount(), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(ini.getCountOfSections(), 0);
    EXPECT_EQ(VIniFile::emptySection().getCount(), 0);

    const VIniFile& constIni = ini;
    EXPECT_EQ(&constIni.getSection("Missing", &found), &VIniFile::emptySection());
    EXPECT_EQ(found, 0);
}

TEST(VIniFile, GetSectionCreatesAndFinds) {
    VIniFile ini;
    int found = 0;
    VIniSection& created = ini.getSection(" New ", 1, &found);
    EXPECT_EQ(found, 1);
    created.setValue("k", "v");
    EXPECT_EQ(ini.getString("New", "k"), "v");
    EXPECT_EQ(&ini.getSection("New", 0), &created);
    const VIniFile& constIni = ini;
    EXPECT_EQ(&constIni.getSection("New", &found), &created);
    EXPECT_EQ(found, 1);
}

TEST(VIniFile, ListsSectionsKeysAndValues) {
    VIniFile ini;
    ASSERT_EQ(ini.load(linesOf("[S]\nb=2\na=1\n[R]\nz=")), 1);
    VStringList lines, keys, values;
    lines.add("stale");
    ASSERT_EQ(ini.getSection("S", lines), 1);
    EXPECT_EQ(joined(lines), "a=1\nb=2\n");
    ASSERT_EQ(ini.getSection("S", keys, values), 1);
    EXPECT_EQ(joined(keys), "a\nb\n");
    EXPECT_EQ(joined(values), "1\n2\n");
    ASSERT_EQ(ini.getKeysOfSection("R", keys), 1);
    EXPECT_EQ(joined(keys), "z\n");

    EXPECT_EQ(ini.getSection("X", lines), 0);
    EXPECT_EQ(lines.getCount(), 0);
    EXPECT_EQ(ini.getSection("X", keys, values), 0);
    EXPECT_EQ(keys.getCount() + values.getCount(), 0);
    keys.add("stale");
    EXPECT_EQ(ini.getKeysOfSection("X", keys), 0);
    EXPECT_EQ(keys.getCount(), 0);

    VStringList names;
    names.add("stale");
    ini.getNamesOfSections(names);
    EXPECT_EQ(joined(names), "R\nS\n");
}

TEST(VIniFile, SectionParsesLinesItself) {
    VStringList lines = linesOf("a=1\n;c=2\nb=3\na=4\nbad");
    VIniSection section(lines);
    EXPECT_EQ(section.getValue("a"), "4");
    EXPECT_EQ(section.getCount(), 2);
    EXPECT_EQ(section.add(lines, 0), 0);
    EXPECT_EQ(section.getValue("a"), "4");
    EXPECT_EQ(section.add(lines, 1), 3);
    EXPECT_EQ(section.addIniLine("c=5", 0), 1);
    EXPECT_EQ(section.addIniLine("c=6", 0), 0);
    EXPECT_EQ(section.addIniLine("c=7", 1), 1);
    EXPECT_EQ(section.getValue("c"), "7");
    EXPECT_EQ(section.setValue("", "x"), 0);
    EXPECT_EQ(section.setIntValue("n", 12), 1);
    EXPECT_EQ(section.getIntValue("n", 0), 12);
    VString untouched("same");
    EXPECT_EQ(section.getValue("missing", untouched), 0);
    EXPECT_EQ(untouched, "same");
}

TEST(VIniFile, KeysStartingWithSemicolonAreWrittenButReadBackAsComments) {
    VIniFile ini;
    ini.setString("S", ";k", "v");
    ini.setString("S", "x", "1");
    const std::string text = written(ini);
    EXPECT_EQ(text, "[S]\n;k=v\nx=1\n\n");
    VIniFile back;
    ASSERT_EQ(back.load(linesOf(text)), 1);
    EXPECT_FALSE(back.hasValue("S", ";k"));
    EXPECT_EQ(back.getString("S", "x"), "1");
}

TEST(VIniFile, ComparesSectionsKeysAndValues) {
    VIniFile a, b;
    ASSERT_EQ(a.load(linesOf("[A]\nx=1\ny=2\n[B]\nz=3")), 1);
    ASSERT_EQ(b.load(linesOf("[B]\nz=3\n[A]\ny=2\nx=1")), 1);
    b.setFileHeader("other header");
    EXPECT_TRUE(a == b);
    b.setString("A", "x", "9");
    EXPECT_FALSE(a == b);
    b.setString("A", "x", "1");
    EXPECT_TRUE(a == b);
    b.setInteger("C", "", 0);  // an empty section counts
    EXPECT_FALSE(a == b);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(VIniFile, WritesNamesInByteWiseOrder) {
    VIniFile ini;
    for (const char* section : {"Preset.2", "a", "Preset.10", "B"}) {
        for (const char* key : {"k.2", "K", "k.10", "k"})
            ini.setString(section, key, VString(section) + "/" + key);
    }
    std::string expected;
    for (const char* section : {"B", "Preset.10", "Preset.2", "a"}) {
        expected += std::string("[") + section + "]\n";
        for (const char* key : {"K", "k", "k.10", "k.2"})
            expected += std::string(key) + "=" + section + "/" + key + "\n";
        expected += "\n";
    }
    EXPECT_EQ(written(ini), expected);
    EXPECT_EQ(joined(ini.saveToStringList()), expected);
}

TEST(VIniFile, WritesTheHeaderWithOneLineEnd) {
    struct Case {
        const char* header;
        const char* expected;
    };
    const Case cases[] = {
        {"# made by test", "# made by test\n[S]\nk=v\n\n"},
        {"one\ntwo\n", "one\ntwo\n[S]\nk=v\n\n"},
        {"mac\r", "mac\r[S]\nk=v\n\n"},
        {"", "[S]\nk=v\n\n"},
    };
    for (const Case& c : cases) {
        VIniFile ini;
        ini.setFileHeader(c.header);
        ini.setString("S", "k", "v");
        EXPECT_EQ(written(ini), c.expected) << c.header;
    }

    VIniFile onlyEmpty;
    onlyEmpty.setFileHeader("head\n");
    onlyEmpty.setInteger("E", "", 1);
    EXPECT_EQ(written(onlyEmpty), "head\n");
}

TEST(VIniFile, HeaderIsNotReadBack) {
    VIniFile ini;
    ini.setFileHeader("; saved by test\nstray=1\n");
    ini.setString("S", "k", "v");
    VIniFile back;
    ASSERT_EQ(back.load(linesOf(written(ini))), 1);
    EXPECT_EQ(written(back), "[S]\nk=v\n\n");
}

TEST(VIniFile, LineBreaksInNamesKeysAndValuesCannotStartNewLines) {
    VIniFile ini;
    ini.setString("Preset.1", "Name", "x\n[Security]");
    ini.setString("Preset.1", "Note", "a\r\nb=c\r");
    ini.setString("Preset.1", "multi\nline", "v");
    ini.setString("x\nfoo=bar", "k", "v");
    const std::string expected =
        "[Preset.1]\nName=x [Security]\nNote=a  b=c \nmulti line=v\n\n[x foo=bar]\nk=v\n\n";
    EXPECT_EQ(written(ini), expected);
    EXPECT_EQ(joined(ini.saveToStringList()), expected);

    VIniFile back;
    ASSERT_EQ(back.load(linesOf(written(ini))), 1);
    EXPECT_EQ(back.getCountOfSections(), 2);
    EXPECT_FALSE(back.hasSection("Security"));
    EXPECT_EQ(back.getString("Preset.1", "Name"), "x [Security]");
    EXPECT_EQ(back.getString("Preset.1", "Note"), "a  b=c ");
    EXPECT_FALSE(back.hasValue("Preset.1", "b"));
    EXPECT_EQ(back.getString("x foo=bar", "k"), "v");
}

TEST(VIniFile, ListWriterSkipsASectionIgnoringCaseAndKeepsEntries) {
    VIniFile ini;
    ini.setFileHeader("h1\r\nh2");
    ini.setString("Signatures", "sig", "abc");
    ini.setString("Data", "k", "v");
    VStringList list;
    list.add("kept");
    ini.save(list, 0, " signatures ");
    EXPECT_EQ(joined(list), "kept\nh1\nh2\n[Data]\nk=v\n\n");
    ini.save(list, 1, "");
    EXPECT_EQ(joined(list), "h1\nh2\n[Data]\nk=v\n\n[Signatures]\nsig=abc\n\n");
    ini.save(list, 1, "[bad");
    EXPECT_EQ(list.getCount(), 8);
}

TEST(VIniFile, StreamWriterReportsAFailedWrite) {
    // A sink that accepts a number of writes and then fails.
    class FailingStream : public Vesk::VOutputStream {
    public:
        explicit FailingStream(int ok) : okWrites(ok) {}
        int write(const void*, int) override { return okWrites-- > 0 ? 1 : 0; }
        int okWrites;
    };
    VIniFile ini;
    ini.setFileHeader("head");
    ini.setString("A", "k", "v");
    ini.setString("B", "k", "v");
    for (int ok = 0; ok < 4; ++ok) {
        FailingStream stream(ok);
        EXPECT_EQ(ini.save(stream), 0) << ok;
    }
    FailingStream enough(4);
    EXPECT_EQ(ini.save(enough), 1);
}

TEST(VIniFile, LoadsFromAStream) {
    const std::string text = "[S]\r\nk=v\r\n";
    Vesk::VMemInputStream in(text.data(), static_cast<int>(text.size()));
    VIniFile ini;
    ASSERT_EQ(ini.load(in), 1);
    EXPECT_EQ(ini.getString("S", "k"), "v");

    class BrokenStream : public Vesk::VInputStream {
    public:
        int read(void*, int) override { return -1; }
        int available() override { return 0; }
    };
    BrokenStream broken;
    EXPECT_EQ(ini.load(broken), 0);
    EXPECT_EQ(ini.getString("S", "k"), "v");  // content stays as it was
}

// ---------------------------------------------------------------------------------------------
// Files

// Files live in a fresh folder (root); file() names one for the INI document.
class VIniFileOnDisk : public TempFolderTest {
protected:
    VString file(const std::string& name) const { return VString(path(name).c_str()); }
};

TEST_F(VIniFileOnDisk, SavesThroughATemporaryFileAndLoadsBack) {
    VIniFile ini(file("sub/dir/project.ini"));
    ini.setFileHeader("; project");
    ini.setString("A", "k", "v");
    ASSERT_EQ(ini.save(), 1);
    EXPECT_EQ(readFile(root + "/sub/dir/project.ini"), "; project\n[A]\nk=v\n\n");
    EXPECT_EQ(filesIn(root + "/sub/dir"), std::vector<std::string>{"project.ini"});

    ini.setString("A", "k", "w");
    ASSERT_EQ(ini.save(), 1);  // replaces the existing file
    EXPECT_EQ(readFile(root + "/sub/dir/project.ini"), "; project\n[A]\nk=w\n\n");
    EXPECT_EQ(filesIn(root + "/sub/dir"), std::vector<std::string>{"project.ini"});

    VIniFile back(file("sub/dir/project.ini"));
    ASSERT_EQ(back.load(), 1);
    EXPECT_TRUE(back == ini);
}

TEST_F(VIniFileOnDisk, SavesABareFileNameBesideItself) {
    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(root.c_str()), 0);
    VIniFile ini(VString("bare.ini"));
    ini.setString("A", "k", "v");
    const int saved = ini.save();
    const std::vector<std::string> files = filesIn(".");
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(files, std::vector<std::string>{"bare.ini"});
    EXPECT_EQ(readFile(root + "/bare.ini"), "[A]\nk=v\n\n");
}

TEST_F(VIniFileOnDisk, ReadsAFileSplitIntoLinesLikeTheStringList) {
    const std::string contents[] = {
        "[A]\r\nk=v\r\n\r\n[B]\rm=n\r",
        "\xEF\xBB\xBF[A]\nk=v",
        std::string("[A]\nk=v\n\0[B]\nx=1\n", 17),  // a NUL ends the text
        "[A]\nk=v",
        "",
        "\n\r\n\r",
        "\r\n<?xml version=\"1.0\"?>",
        "[A]\n{\r\n[\"x\"]",
        "\xEF\xBB\xBF{}",
    };
    for (const std::string& content : contents) {
        writeFile(root + "/f.ini", content);
        VIniFile fromFile(file("f.ini"));
        VStringList lines;
        ASSERT_EQ(lines.loadFromFile(file("f.ini")), 1);
        VIniFile fromList;
        EXPECT_EQ(fromFile.load(), fromList.load(lines)) << content;
        EXPECT_EQ(fromFile.isXML(), fromList.isXML()) << content;
        EXPECT_EQ(fromFile.isJSON(), fromList.isJSON()) << content;
        EXPECT_EQ(written(fromFile), written(fromList)) << content;
    }
    writeFile(root + "/f.ini", contents[2]);
    VIniFile ini(file("f.ini"));
    ASSERT_EQ(ini.load(), 1);
    EXPECT_EQ(written(ini), "[A]\nk=v\n\n");
}

TEST_F(VIniFileOnDisk, UnreadableFileEmptiesTheDocumentUnlessMerging) {
    VIniFile ini(file("missing.ini"));
    ini.setFileHeader("h");
    ini.setString("A", "k", "v");
    EXPECT_EQ(ini.load(VIniFile::Merge), 0);
    EXPECT_EQ(ini.getString("A", "k"), "v");
    EXPECT_EQ(ini.load(), 0);
    EXPECT_EQ(ini.getCountOfSections(), 0);
    EXPECT_EQ(written(ini), "");
    EXPECT_FALSE(ini.isXML());
}

TEST_F(VIniFileOnDisk, LoadsAnXmlFileAsUnsupported) {
    writeFile(root + "/x.ini", "<?xml version=\"1.0\"?>\n<project/>\n");
    VIniFile ini(file("x.ini"));
    EXPECT_EQ(ini.load(), 0);
    EXPECT_TRUE(ini.isXML());
}

TEST_F(VIniFileOnDisk, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    const std::string old = "[Old]\nk=v\n\n";
    writeFile(root + "/settings.ini", old);
    VIniFile ini = bigDocument(file("settings.ini"));

    // The disk "fills up" part way through the temporary file.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = ini.save();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(root + "/settings.ini"), old);
    EXPECT_EQ(filesIn(root), std::vector<std::string>{"settings.ini"});

    ASSERT_EQ(ini.save(), 1);  // the document in memory is unchanged and saves later
    EXPECT_EQ(readFile(root + "/settings.ini"), written(ini));
}

TEST_F(VIniFileOnDisk, AFailedRenameRemovesTheTemporaryFile) {
    // The target is a directory: the rename onto it fails.
    ASSERT_EQ(mkdir((root + "/target.ini").c_str(), 0777), 0);
    writeFile(root + "/target.ini/inside", "x");
    VIniFile ini(file("target.ini"));
    ini.setString("A", "k", "v");
    EXPECT_EQ(ini.save(), 0);
    EXPECT_EQ(filesIn(root), std::vector<std::string>{"target.ini"});
    EXPECT_EQ(filesIn(root + "/target.ini"), std::vector<std::string>{"inside"});
}

TEST_F(VIniFileOnDisk, ADocumentWithoutAFileNameDoesNotSave) {
    VIniFile ini;
    ini.setString("A", "k", "v");
    EXPECT_EQ(ini.save(), 0);
}

TEST(VIniFile, ClearEmptiesSectionsHeaderAndFlagsButKeepsTheFileName) {
    VIniFile ini(VString("/tmp/somewhere/project.vqxp"));
    ini.load(VStringList(VString("<?xml version=\"1.0\"?>")));
    ASSERT_EQ(1, ini.isXML());
    ini.setFileHeader(VString("; head\n"));
    ini.setString(VString("A"), VString("k"), VString("v"));

    ini.clear();

    EXPECT_EQ(0, ini.getCountOfSections());
    EXPECT_EQ(0, ini.isXML());
    EXPECT_EQ(0, ini.saveToStringList().getCount());
    EXPECT_STREQ("/tmp/somewhere/project.vqxp", ini.getFileName().c_str());
}

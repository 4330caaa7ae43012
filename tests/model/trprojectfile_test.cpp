#include "model/TrProjectFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_midi.h"
#include "base/vinifile.h"
#include "base/vstream.h"
#include "base/vstringlist.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiRouter.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "model/qx_projectsigner.h"
#include "system/errormessages.h"
#include "system/exception.h"
#include "test_action_kinds.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortMac.h"
#include "midi/serialmidi.h"
#include "midi/serialport.h"
#include "platform/midi_service.h"
#include "platform/serial_ports.h"
#include "system/autodelete.h"
#include "tests/support/fresh_process.h"
#include "tests/support/eventually.h"
#include "tests/support/midi_alias_test_util.h"
#include "tests/support/midi_service_util.h"
#include "tests/support/midi_test_util.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_folder.h"

using Tr::TPresetHandler;
using Tr::TTransList;
using Tr::TTransMsg;
using Vesk::ErrorMessageCollector;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VStringList;

namespace {

std::string str(const VString& s)
{
    return std::string(s.c_str(), static_cast<size_t>(s.length()));
}

VString text(const std::string& s)
{
    return VString(s.c_str(), static_cast<int>(s.size()));
}

std::string dataPath(const std::string& name)
{
    const char* dir = std::getenv("QX_TEST_DATA");
    return (dir ? std::string(dir) : std::string(QX_SOURCE_DIR) + "/tests/data") + "/" + name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

VIniFile iniFrom(const std::string& content, const char* fileName = "/tmp/projectfile_test.vqxp")
{
    VIniFile ini{VString(fileName)};
    ini.load(VStringList(text(content)));
    return ini;
}

std::string textOf(const VIniFile& ini)
{
    Vesk::VMemOutputStream out;
    ini.save(out);
    return std::string(reinterpret_cast<const char*>(out.getData()), static_cast<size_t>(out.getSize()));
}

std::vector<std::string> lines(const ErrorMessageCollector& sink)
{
    std::vector<std::string> out;
    const VStringList all(sink.getText());
    for (int i = 0; i < all.getCount(); ++i)
        out.push_back(str(all[i]));
    return out;
}

// Gathers what goes to the process-wide error list while it lives.
class ErrorListSpy : public Vesk::ErrorMessageCallback {
public:
    ErrorListSpy() { Vesk::ErrorMessages::addListener(this); }
    ~ErrorListSpy() override { Vesk::ErrorMessages::removeListener(this); }
    void onMessage(Vesk::ErrorMessageType, const VString& message) override { texts.push_back(str(message)); }
    std::vector<std::string> texts;
};

// Records the project notifications by name.
class Recorder : public Tr::TProjectRawListener {
public:
    void OnProjectLoaded(TPresetHandler*) override { names.push_back("loaded"); }
    void OnProjectBeforeClosing(TPresetHandler*) override { names.push_back("beforeClosing"); }
    void OnProjectClosed(TPresetHandler*) override { names.push_back("closed"); }
    void OnProjectPropertyChange(TPresetHandler*) override { names.push_back("property"); }
    void OnProjectPresetListChange(TPresetHandler*) override { names.push_back("presetList"); }
    void OnPresetActiveChange(TPresetHandler*, TTransList*, int) override { names.push_back("active"); }
    void OnPresetPropertyChange(TPresetHandler*, TTransList*) override { names.push_back("presetProperty"); }
    void OnPresetTranslatorListChange(TPresetHandler*, TTransList*) override { names.push_back("translatorList"); }
    void OnTranslatorActionChange(TPresetHandler*, TTransList*, TTransMsg*) override { names.push_back("action"); }
    std::vector<std::string> names;
};

// A project file with a "Project" section of the given version and the given preset sections.
std::string projectText(const std::string& presets, const std::string& version = "2")
{
    return "[Project]\nVersion=" + version + "\n\n" + presets;
}

class ProjectFile : public TempFolderTest {
protected:
    // The alias manager a load uses exists before a test watches the error messages: a test of
    // another suite may have deleted it, and making it again reports that on the error channel.
    ProjectFile() { Tr::MIDIAliasManager::instance(); }

    Tr::TGlobalTranslateParams params;
    TPresetHandler project{&params, nullptr};
    ErrorMessageCollector sink;

    int load(const std::string& content, int append = 0)
    {
        VIniFile ini = iniFrom(content);
        return project.LoadFromIni(ini, &sink, append, 0);
    }

    VIniFile saved()
    {
        VIniFile ini;
        project.SaveToIni(ini, nullptr, 1);
        return ini;
    }

    // The saved project read back into this project.
    void reload()
    {
        VIniFile ini = saved();
        project.LoadFromIni(ini, &sink, 0, 0);
    }

    TTransMsg* translator(int preset, int index) { return project.GetPreset(preset)->GetTransMsg(index); }

    qxtest::TestAction* testAction(int preset, int index, int incoming)
    {
        return dynamic_cast<qxtest::TestAction*>(translator(preset, index)->GetAction(incoming));
    }
};

// ---- The golden file ----

TEST_F(ProjectFile, GoldenFileLoadsAndSavesBackByteForByte)
{
    const std::string path = dataPath("project/golden.vqxp");
    const std::string original = readFile(path);
    ASSERT_FALSE(original.empty()) << path;
    VIniFile ini{VString(path.c_str())};
    ASSERT_EQ(1, ini.load());

    EXPECT_EQ(3, project.LoadFromIni(ini, &sink, 0, 0));
    const std::vector<std::string> expectedMessages = {
        "WARNING: IN 0.1 Incoming Action corrupt or not supported: Zzzz",
        "WARNING: OUT 1.0 Outgoing Action corrupt or not supported: Qqqq",
        "WARNING: TRANSLATOR 1.0 corrupt options: Xyzw1234",
    };
    EXPECT_EQ(expectedMessages, lines(sink));

    VIniFile written{VString(path.c_str())};
    project.SaveToIni(written, nullptr, 1);
    EXPECT_EQ(original, textOf(written));
}

TEST_F(ProjectFile, GoldenFileGivesTheProjectItDescribes)
{
    VIniFile ini{VString(dataPath("project/golden.vqxp").c_str())};
    ASSERT_EQ(1, ini.load());
    ASSERT_EQ(3, project.LoadFromIni(ini, &sink, 0, 0));

    TTransList* main = project.GetPreset(0);
    EXPECT_EQ("Main", str(main->GetName()));
    EXPECT_EQ(1, main->IsActive());
    EXPECT_EQ("Main preset\nsecond line with a backslash \\ in it", str(main->getComments()));
    ASSERT_EQ(1, main->GetDefaultInPorts().getCount());
    EXPECT_EQ("Keys In", str(main->GetDefaultInPorts()[0]->getName()));
    ASSERT_EQ(4, main->GetCount());

    TTransMsg* noteToKey = translator(0, 0);
    EXPECT_EQ(1, noteToKey->IsOutputOriginal());
    EXPECT_EQ(Tr::duMillis, noteToKey->GetOutAction()->getDelayUnit());
    EXPECT_EQ(250, noteToKey->GetOutAction()->getDelayValue().getNumberOrVarIndex());
    EXPECT_EQ("60", str(testAction(0, 0, 1)->data));

    auto* unknown = dynamic_cast<Tr::TTransUnknownAction*>(translator(0, 1)->GetInAction());
    ASSERT_NE(nullptr, unknown);
    EXPECT_EQ("Zzzz an action kind this build does not know", str(unknown->getText()));
    EXPECT_EQ(1, translator(0, 1)->IsStopProcessing());

    ASSERT_NE(nullptr, translator(0, 2)->GetStepMath());
    EXPECT_EQ(3, translator(0, 2)->GetStepMath()->GetCount());
    EXPECT_EQ(0, translator(0, 2)->IsActive());

    EXPECT_EQ("a\nb\\c", str(testAction(0, 3, 1)->data));
    EXPECT_EQ(Tr::duSeconds, translator(0, 3)->GetOutAction()->getDelayUnit());
    EXPECT_TRUE(translator(0, 3)->GetOutAction()->getDelayValue().isVar());
    EXPECT_EQ("x&y", str(testAction(0, 3, 0)->data));

    TTransList* always = project.GetPreset(1);
    EXPECT_EQ(1, always->IsAlwaysActive());
    EXPECT_EQ(0, always->IsActive());
    EXPECT_EQ("Xyzw1234", str(translator(1, 0)->GetUnparsedOptions()));
    EXPECT_EQ(0, project.GetPreset(2)->GetCount());

    EXPECT_EQ("Golden project\nwith two lines", str(project.getProjectProperty(VString("Comments"))));
    EXPECT_EQ("Ana Lima", str(project.getProjectProperty(VString("Author"))));
    EXPECT_EQ("Drum & Bass", str(project.getProjectProperty(VString("Genre"))));
    EXPECT_EQ("first\nsecond", str(project.getProjectProperty(VString("Notes"))));
    EXPECT_EQ("on run\n\tbeep\nend run", str(project.getAppleScript()));
    EXPECT_EQ(0, project.GetDefaultInPorts().getCount());
    ASSERT_EQ(1, project.GetDefaultOutPorts().getCount());
    EXPECT_EQ("Synth Out", str(project.GetDefaultOutPorts()[0]->getName()));
    EXPECT_EQ(1, Tr::MIDIRouter::instance()->getCountOfValid());
    EXPECT_EQ(1, project.isSecurityKept());
    EXPECT_EQ(" Ana Lima ", str(project.getSecurityStore().getString(VString("Security"), VString("Owner"))));
    EXPECT_EQ(2, project.getVersion());
    EXPECT_EQ(0, project.isSignedFile());
}

// ---- The version rule ----

struct VersionCase {
    const char* versionLines;  // the "Project" section's lines
    bool throws;
    bool warns;
};

class ProjectFileVersion : public ProjectFile, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ProjectFileVersion, DecidesWhetherAndHowTheFileLoads)
{
    const VersionCase& c = GetParam();
    const std::string content = std::string("[Project]\n") + c.versionLines + "Author=A\n\n[Preset.0]\nName=P\n";
    ErrorListSpy errorList;
    VIniFile ini = iniFrom(content, "/tmp/some project.vqxp");

    if (c.throws) {
        try {
            project.LoadFromIni(ini, &sink, 0, 0);
            FAIL() << "no exception";
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(Tr::SProjectNotCompatible, e.what());
        }
        EXPECT_EQ(std::vector<std::string>{"ERROR loading project file: '/tmp/some project.vqxp'"}, errorList.texts);
        EXPECT_EQ(0, project.GetCount());
    } else {
        EXPECT_EQ(1, project.LoadFromIni(ini, &sink, 0, 0));
        EXPECT_TRUE(errorList.texts.empty());
    }
    // Either way the load leaves no update, loading mark or activation in progress behind.
    EXPECT_EQ(0, project.getUpdateCount());
    EXPECT_FALSE(project.isLoading());
    EXPECT_EQ(0, project.isActivationInProgress());

    if (c.warns)
        EXPECT_EQ(std::string("ERROR: ") + Tr::SProjectLaterVersion + "\n", str(sink.getText()));
    else
        EXPECT_FALSE(sink.hasErrors()) << str(sink.getText());
}

INSTANTIATE_TEST_SUITE_P(Versions, ProjectFileVersion,
                         ::testing::Values(VersionCase{"", true, false}, VersionCase{"Version=-1\n", true, false},
                                           VersionCase{"Version=two\n", true, false},
                                           VersionCase{"Version=0\n", false, false},
                                           VersionCase{"Version=1\n", false, false},
                                           VersionCase{"Version=2\n", false, false},
                                           VersionCase{"Version=3\n", false, true},
                                           VersionCase{"Version=7\n", false, true}));

TEST_F(ProjectFile, AFileWithoutProjectSectionIsNotCompatible)
{
    EXPECT_THROW(load("[Preset.0]\nName=P\n"), Tr::Exception);
    EXPECT_EQ(0, project.GetCount());
}

TEST_F(ProjectFile, SavingWritesVersionTwoAndTheLoadedVersionIsKeptUntilThen)
{
    load(projectText("", "7"));
    EXPECT_EQ(7, project.getVersion());
    VIniFile ini = saved();
    EXPECT_EQ("2", str(ini.getString(VString("Project"), VString("Version"))));
    EXPECT_EQ(2, project.getVersion());
}

// ---- Messages of loading ----

struct MessageCase {
    const char* name;
    const char* translatorKeys;  // keys of translator 0 in preset section 0
    const char* message;         // the one message expected
};

class ProjectFileMessages : public ProjectFile, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ProjectFileMessages, NameTheTranslatorByItsPlaceInTheFile)
{
    const MessageCase& c = GetParam();
    load(projectText(std::string("[Preset.0]\nName=P\nName0=T0\nIncoming0=TstB00011\n\n[Preset.1]\nName=Q\n") +
                     "Name0=first\nIncoming0=TstB00011\n" + c.translatorKeys));
    EXPECT_EQ(std::vector<std::string>{c.message}, lines(sink));
    // The translator stays, whatever failed.
    EXPECT_EQ(2, project.GetPreset(1)->GetCount());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFileMessages,
    ::testing::Values(
        MessageCase{"UnknownKind", "Name1=t\nIncoming1=Zzzz1\n", "WARNING: IN 1.1 Incoming Action corrupt or not supported: Zzzz"},
        MessageCase{"OutgoingOnlyKindAsTrigger", "Name1=t\nIncoming1=TstO0000\n",
                    "WARNING: IN 1.1 Incoming Action corrupt or not supported: TstO"},
        MessageCase{"UnreadableAction", "Name1=t\nOutgoing1=TstB00\n",
                    "WARNING: OUT 1.1 Outgoing Action corrupt or not supported: TstB"},
        MessageCase{"CorruptOptions", "Name1=t\nIncoming1=TstB00011\nOptions1=Actv01Xyzw\n",
                    "WARNING: TRANSLATOR 1.1 corrupt options: Xyzw"},
        MessageCase{"DelayWithoutOutgoing", "Name1=t\nIncoming1=TstB00011\nOptions1=Dlay5:Millis\n",
                    "WARNING: TRANSLATOR 1.1 [internal error] cannot specify delay if no outgoing action is defined."}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(ProjectFile, AppendedPresetsAreNamedByTheirNumbersInTheFile)
{
    project.AddPreset(VString("existing"));
    load(projectText("[Preset.0]\nName=P\nName0=t\nIncoming0=Zzzz1\n"), 1);
    EXPECT_EQ(std::vector<std::string>{"WARNING: IN 0.0 Incoming Action corrupt or not supported: Zzzz"}, lines(sink));
    EXPECT_EQ(2, project.GetCount());
}

// ---- Presets and translators ----

TEST_F(ProjectFile, AGapInThePresetNumbersEndsThePresetList)
{
    VIniFile ini = iniFrom(projectText("[Preset.0]\nName=A\n\n[Preset.1]\nName=B\n\n[Preset.3]\nName=D\n"));
    EXPECT_EQ(2, project.LoadFromIni(ini, &sink, 0, 0));
    EXPECT_EQ("B", str(project.GetPreset(1)->GetName()));
    // The preset sections read leave the caller's document; the one after the gap stays.
    EXPECT_FALSE(ini.hasSection(VString("Preset.0")));
    EXPECT_FALSE(ini.hasSection(VString("Preset.1")));
    EXPECT_TRUE(ini.hasSection(VString("Preset.3")));
}

TEST_F(ProjectFile, PresetKeysAreReadAsTheyAreWritten)
{
    load(projectText("[Preset.0]\nName=  Drums  \nActive=0\nComments=a\\tb\\nc\n"));
    TTransList* preset = project.GetPreset(0);
    EXPECT_EQ("Drums", str(preset->GetName()));
    EXPECT_EQ(0, preset->IsActive());
    EXPECT_EQ(0, preset->getStoredActivationState());
    EXPECT_EQ("a\tb\nc", str(preset->getComments()));
}

struct AlwaysActiveCase {
    const char* version;
    const char* name;
    const char* key;  // the PresetSwitchIgnore line, or ""
    int expected;
};

class ProjectFileAlwaysActive : public ProjectFile, public ::testing::WithParamInterface<AlwaysActiveCase> {};

TEST_P(ProjectFileAlwaysActive, OldFilesMarkAlwaysActivePresetsByName)
{
    const AlwaysActiveCase& c = GetParam();
    load(projectText(std::string("[Preset.0]\nName=") + c.name + "\n" + c.key, c.version));
    EXPECT_EQ(c.expected, project.GetPreset(0)->IsAlwaysActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectFileAlwaysActive,
                         ::testing::Values(AlwaysActiveCase{"2", "[always active]", "", 1},
                                           AlwaysActiveCase{"2", "(ALWAYS Active)", "", 1},
                                           AlwaysActiveCase{"1", " [Always Active] ", "", 1},
                                           AlwaysActiveCase{"2", "[always active]", "PresetSwitchIgnore=0\n", 1},
                                           AlwaysActiveCase{"3", "[always active]", "", 0},
                                           AlwaysActiveCase{"2", "always active", "", 0},
                                           AlwaysActiveCase{"2", "Drums", "", 0},
                                           AlwaysActiveCase{"3", "Drums", "PresetSwitchIgnore=1\n", 1}));

struct OldFlagsCase {
    const char* version;
    const char* keys;
    int passThrough;
    int stop;
};

class ProjectFileOldFlags : public ProjectFile, public ::testing::WithParamInterface<OldFlagsCase> {};

TEST_P(ProjectFileOldFlags, VersionZeroFilesKeepTheFlagsInKeysOfTheirOwn)
{
    const OldFlagsCase& c = GetParam();
    load(projectText(std::string("[Preset.0]\nName=P\nName0=t\nIncoming0=TstB00011\nOptions0=Actv01Stop00OutO00\n") + c.keys,
                     c.version));
    EXPECT_EQ(c.passThrough, translator(0, 0)->IsOutputOriginal());
    EXPECT_EQ(c.stop, translator(0, 0)->IsStopProcessing());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectFileOldFlags,
                         ::testing::Values(OldFlagsCase{"0", "", 0, 1}, OldFlagsCase{"0", "Stop0=0\n", 0, 0},
                                           OldFlagsCase{"0", "OutputOriginal0=1\n", 1, 1},
                                           OldFlagsCase{"-5", "OutputOriginal0=1\nStop0=0\n", 1, 0},
                                           OldFlagsCase{"1", "OutputOriginal0=1\nStop0=1\n", 0, 0},
                                           OldFlagsCase{"2", "Stop0=1\n", 0, 0}));

TEST_F(ProjectFile, TranslatorsAreReadUpToTheFirstNumberWithoutKeys)
{
    load(projectText("[Preset.0]\nName=P\nName0=only a name\nName1= spaced \nIncoming1=TstB00011\n"
                     "Options3=Actv01\n"));
    ASSERT_EQ(2, project.GetPreset(0)->GetCount());
    EXPECT_EQ("only a name", str(translator(0, 0)->GetName()));
    EXPECT_EQ(nullptr, translator(0, 0)->GetInAction());
    EXPECT_EQ(" spaced ", str(translator(0, 1)->GetName()));
}

// Keys are told apart by their first characters before the number is read: keys that only
// resemble a translator's (another case, another word with the same start, a number written
// otherwise) fill no translator.
TEST_F(ProjectFile, KeysThatOnlyResembleTranslatorKeysFillNoTranslator)
{
    load(projectText("[Preset.0]\nName=P\nName0=first\nIncoming0=TstB00011\nOptions0=Actv00\n"
                     "Names1=x\nname1=x\nNam1=x\nN1=x\nIncomings1=TstB00011\nincoming1=TstB00011\nI1=x\n"
                     "Outgoings1=TstO0000\nOut1=TstO0000\nOutput1=x\nOutputOriginal1=1\nOpt1=x\n"
                     "Optional1=x\nO1=x\nOx1=x\nName01=x\nName+1=x\nName1x=x\nOptions 1=x\nOutgoing=x\n"
                     "Outgoing0x=TstO0000\nNumber1=x\nInfo1=x\n"));
    ASSERT_EQ(1, project.GetPreset(0)->GetCount());
    TTransMsg* t = translator(0, 0);
    EXPECT_EQ("first", str(t->GetName()));
    EXPECT_NE(nullptr, t->GetInAction());
    EXPECT_EQ(nullptr, t->GetOutAction());
    EXPECT_EQ(0, t->IsActive());
}

// Each preset reads only the keys of its own section, also after a preset with more translators.
TEST_F(ProjectFile, APresetAfterALargerOneReadsOnlyItsOwnTranslators)
{
    load(projectText("[Preset.0]\nName=A\nName0=a0\nName1=a1\nName2=a2\nOutgoing2=TstO0000\n"
                     "[Preset.1]\nName=B\nName0=b0\n[Preset.2]\nName=C\n"));
    ASSERT_EQ(3, project.GetPreset(0)->GetCount());
    ASSERT_EQ(1, project.GetPreset(1)->GetCount());
    EXPECT_EQ("b0", str(translator(1, 0)->GetName()));
    EXPECT_EQ(nullptr, translator(1, 0)->GetOutAction());
    EXPECT_EQ(0, project.GetPreset(2)->GetCount());
}

struct KeptCase {
    const char* name;
    const char* incoming;
    const char* outgoing;
    const char* options;
    bool kept;
};

class ProjectFileKeeps : public ProjectFile, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(ProjectFileKeeps, OnlyTranslatorsWithContentAreSaved)
{
    const KeptCase& c = GetParam();
    // The translator under test sits between two plain ones, so the numbering shows too.
    load(projectText(std::string("[Preset.0]\nName=P\nName0=before\nIncoming0=TstB00011\nName1=") + c.name +
                     "\nIncoming1=" + c.incoming + "\nOutgoing1=" + c.outgoing + "\nOptions1=" + c.options +
                     "\nName2=after\nIncoming2=TstB00012\n"));
    ASSERT_EQ(3, project.GetPreset(0)->GetCount());

    VIniFile ini = saved();
    const VString section("Preset.0");
    EXPECT_EQ(c.kept ? "after" : "", str(ini.getString(section, VString("Name2"))));
    EXPECT_EQ(c.kept ? c.name : "after", str(ini.getString(section, VString("Name1"))));
    if (c.kept) {
        // What is kept comes back as it was.
        EXPECT_EQ(c.incoming, str(ini.getString(section, VString("Incoming1"))));
        EXPECT_EQ(c.outgoing, str(ini.getString(section, VString("Outgoing1"))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFileKeeps,
    ::testing::Values(KeptCase{"nameOnly", "", "", "", false},
                      KeptCase{"outgoingOnly", "", "TstO0000", "Actv01Stop00OutO00", false},
                      KeptCase{"noneTrigger", "None", "", "Actv01Stop00OutO00", true},
                      KeptCase{"knownTrigger", "TstB00013", "", "Actv01Stop00OutO00", true},
                      KeptCase{"rulesOnly", "", "", "Actv01Stop00OutO00StMa00000001pp=1", true},
                      KeptCase{"keptOptionText", "", "", "Actv01Stop00OutO00Xyzw9", true},
                      KeptCase{"unknownTriggerWithOutgoing", "Zzzz1", "TstO0000", "Actv01Stop00OutO00", true},
                      KeptCase{"unknownTriggerAlone", "Zzzz1", "", "Actv01Stop00OutO00", true}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

TEST_F(ProjectFile, SavingStoresTheActiveFlagAsTheActivationState)
{
    load(projectText("[Preset.0]\nName=P\nActive=0\n"));
    TTransList* preset = project.GetPreset(0);
    preset->SetActive(1);
    VIniFile ini = saved();
    EXPECT_EQ("1", str(ini.getString(VString("Preset.0"), VString("Active"))));
    EXPECT_EQ(1, preset->getStoredActivationState());
}

TEST_F(ProjectFile, APresetSectionIsReplacedWholeAndCountsItsTranslators)
{
    load(projectText("[Preset.0]\nName=P\nName0=a\nIncoming0=TstB00011\nName1=b\n"));
    VIniFile ini;
    ini.setString(VString("Clip"), VString("Name5"), VString("stale"));
    EXPECT_EQ(1, project.GetPreset(0)->SaveToIni(ini, VString("Clip")));
    EXPECT_FALSE(ini.hasValue(VString("Clip"), VString("Name5")));
    EXPECT_EQ("a", str(ini.getString(VString("Clip"), VString("Name0"))));
}

// ---- Project settings ----

TEST_F(ProjectFile, EmptyDefaultPortListsAreWrittenForTheProjectOnly)
{
    load(projectText("[Preset.0]\nName=P\n"));
    VIniFile ini = saved();
    EXPECT_EQ("MIDA0000", str(ini.getString(VString("Project"), VString("DefaultInPorts"), VString("missing"))));
    EXPECT_EQ("MIDA0000", str(ini.getString(VString("Project"), VString("DefaultOutPorts"), VString("missing"))));
    EXPECT_FALSE(ini.hasValue(VString("Preset.0"), VString("DefaultInPorts")));
    EXPECT_FALSE(ini.hasValue(VString("Preset.0"), VString("DefaultOutPorts")));
}

TEST_F(ProjectFile, PropertiesKeepTheirValuesAndEmptyOnesAreLeftOut)
{
    project.setProjectProperty(VString("Zeta"), VString("line one\nline two\r\nthree"));
    project.setProjectProperty(VString("Alpha"), VString("<tag> & \"quotes\""));
    project.setProjectProperty(VString("Author"), VString("Ana"));
    int added = 0;
    project.properties().getElementOrAdd(VString("Empty"), added)->value = VString();

    VIniFile ini = saved();
    const std::string xml = str(ini.getString(VString("Project"), VString("Properties")));
    EXPECT_EQ(std::string::npos, xml.find("Empty"));
    EXPECT_EQ(std::string::npos, xml.find("Author"));
    EXPECT_LT(xml.find("Alpha"), xml.find("Zeta"));
    EXPECT_EQ("Ana", str(ini.getString(VString("Project"), VString("Author"))));

    ini.setInteger(VString("Project"), VString("Version"), 2);
    project.LoadFromIni(ini, &sink, 0, 0);
    EXPECT_EQ("line one\nline two\r\nthree", str(project.getProjectProperty(VString("Zeta"))));
    EXPECT_EQ("<tag> & \"quotes\"", str(project.getProjectProperty(VString("Alpha"))));
    EXPECT_EQ(nullptr, project.getProperties().getElement(VString("Empty")));
}

TEST_F(ProjectFile, PropertiesKeyIsLeftOutWhenOnlyNamedPropertiesExist)
{
    project.setProjectProperty(VString("Comments"), VString("c"));
    project.setProjectProperty(VString("AuthorWWW"), VString("w"));
    VIniFile ini = saved();
    EXPECT_FALSE(ini.hasValue(VString("Project"), VString("Properties")));
    EXPECT_FALSE(ini.hasValue(VString("Project"), VString("AppleScript")));
    EXPECT_EQ("w", str(ini.getString(VString("Project"), VString("AuthorWWW"))));
}

TEST_F(ProjectFile, PropertiesElementsWithoutKeyOrTextAreSkippedAndLaterDuplicatesWin)
{
    load("[Project]\nVersion=2\nProperties=<Any><P Key=\"a\">1</P><Q Key=\"a\">2</Q><P Key=\"\">x</P>"
         "<P Key=\"b\"></P><P>y</P></Any>\n");
    EXPECT_EQ("2", str(project.getProjectProperty(VString("a"))));
    EXPECT_EQ(1, project.getProperties().getCount());
}

struct BlanksCase {
    const char* what;
    const char* value;
};

class ProjectFilePropertyBlanks : public ProjectFile, public ::testing::WithParamInterface<BlanksCase> {};

// A free property's value goes through the file text and back unchanged: blanks at its ends
// are part of it.
TEST_P(ProjectFilePropertyBlanks, AFreePropertyReadsBackAsItWasSaved)
{
    const BlanksCase& c = GetParam();
    project.setProjectProperty(VString("Free"), VString(c.value));
    project.setProjectProperty(VString("Other"), VString("o"));
    VIniFile ini = iniFrom(textOf(saved()));
    project.LoadFromIni(ini, &sink, 0, 0);
    EXPECT_EQ(c.value, str(project.getProjectProperty(VString("Free")))) << c.what;
    EXPECT_EQ("o", str(project.getProjectProperty(VString("Other")))) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFilePropertyBlanks,
    ::testing::Values(BlanksCase{"leading blank", " lead"}, BlanksCase{"trailing blanks", "trail  "},
                      BlanksCase{"both ends", "  both ends  "}, BlanksCase{"tabs", "\ttabbed\t"},
                      BlanksCase{"line breaks at the ends", "\nbroken\r\n"},
                      BlanksCase{"blanks only", "   "}, BlanksCase{"inner blanks", "a  b"},
                      BlanksCase{"markup characters and blanks", " <a> & b "}));

// Files written before blanks were kept hold the blanks in the element's text already.
TEST_F(ProjectFile, BlanksOfAFreePropertyInAnOlderFileAreRead)
{
    load("[Project]\nVersion=2\nProperties=<Properties><P Key=\"a\">  x  </P><P Key=\"b\">y</P></Properties>\n");
    EXPECT_EQ("  x  ", str(project.getProjectProperty(VString("a"))));
    EXPECT_EQ("y", str(project.getProjectProperty(VString("b"))));
    EXPECT_EQ(2, project.getProperties().getCount());
}

TEST_F(ProjectFile, AppendingAddsPresetsAndTakesTheFilesScriptAndPorts)
{
    load(projectText("[Preset.0]\nName=Old\n") + "");
    project.setAppleScript(VString("old script"));
    project.setProjectProperty(VString("Author"), VString("Old author"));
    load("[Project]\nVersion=2\nDefaultOutPorts=MIDA00010004Outs\n\n[Preset.0]\nName=New\n", 1);

    ASSERT_EQ(2, project.GetCount());
    EXPECT_EQ("Old", str(project.GetPreset(0)->GetName()));
    EXPECT_EQ("New", str(project.GetPreset(1)->GetName()));
    // The file has no AppleScript: the project's text is replaced by none.
    EXPECT_EQ("", str(project.getAppleScript()));
    EXPECT_EQ("Old author", str(project.getProjectProperty(VString("Author"))));
    ASSERT_EQ(1, project.GetDefaultOutPorts().getCount());
    EXPECT_EQ("Outs", str(project.GetDefaultOutPorts()[0]->getName()));
}

namespace {

class ProjectFilePorts : public qxtest::AliasManagerFixture {
protected:
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        withMidiManager();
    }
};

}  // namespace

// A loaded preset that is on asks for its default ports to be open; one that is off is only
// recorded as their user and asks for nothing.
TEST_F(ProjectFilePorts, LoadedPresetsRequestTheirPortsOnlyWhenTheyAreOn)
{
    Tr::MIDIAlias* keys = in("Keys");
    Tr::MIDIAlias* pads = in("Pads");
    Tr::MIDIAliasList on;
    on.add(keys);
    Tr::MIDIAliasList off;
    off.add(pads);
    Tr::TGlobalTranslateParams params;
    TPresetHandler project(&params, nullptr);
    VIniFile ini = iniFrom("[Project]\nVersion=2\n\n[Preset.0]\nName=On\nActive=1\nDefaultInPorts=" +
                           str(on.exportToString(Tr::aliasTypeMidiIn)) + "\n\n[Preset.1]\nName=Off\nActive=0\n" +
                           "DefaultInPorts=" + str(off.exportToString(Tr::aliasTypeMidiIn)) + "\n");
    ASSERT_EQ(2, project.LoadFromIni(ini, nullptr, 0, 0));
    EXPECT_EQ(1, keys->getRequesterCount());
    EXPECT_EQ(0, keys->getUserCount());
    EXPECT_EQ(0, pads->getRequesterCount());
    EXPECT_EQ(1, pads->getUserCount());
    project.Close();
    EXPECT_EQ(0, keys->getRequesterCount());
    EXPECT_EQ(0, pads->getUserCount());
}

TEST_F(ProjectFile, ALoadTellsListenersOnceAtTheEnd)
{
    Recorder recorder;
    TPresetHandler listened(&params, &recorder);
    VIniFile ini = iniFrom(projectText("[Preset.0]\nName=A\nActive=1\n\n[Preset.1]\nName=B\nActive=0\n"));
    listened.LoadFromIni(ini, nullptr, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"property", "presetList"}), recorder.names);
    EXPECT_EQ("/tmp/projectfile_test.vqxp", str(listened.GetFilename()));
}

TEST_F(ProjectFile, AStartedLoadRunsTheProject)
{
    VIniFile ini = iniFrom(projectText("[Preset.0]\nName=A\nActive=0\n"));
    project.LoadFromIni(ini, nullptr, 0, 1);
    EXPECT_EQ(1, project.isStarted());
}

TEST_F(ProjectFile, SecurityIsCopiedThroughAndSignaturesAreDropped)
{
    load(projectText("[Security]\nKey=Value = with equals\n\n[Signatures]\nSigName-1=k\nSignature-1=s\n"));
    EXPECT_EQ(1, project.isSecurityKept());
    EXPECT_EQ(1, project.isSignedFile());

    // Even saved into a document that still holds the old signature.
    VIniFile ini = iniFrom(projectText("[Signatures]\nSigName-1=k\n"));
    project.SaveToIni(ini, nullptr, 0);
    EXPECT_EQ(0, project.isSignedFile());
    EXPECT_FALSE(ini.hasSection(VString("Signatures")));
    EXPECT_EQ("Value = with equals", str(ini.getString(VString("Security"), VString("Key"))));
}

TEST_F(ProjectFile, SavingWithoutClearingLeavesNoStalePresetAfterTheLast)
{
    load(projectText("[Preset.0]\nName=A\n"));
    VIniFile ini = iniFrom(projectText("[Preset.0]\nName=x\n\n[Preset.1]\nName=y\n\n[Preset.2]\nName=z\n"));
    project.SaveToIni(ini, nullptr, 0);
    TPresetHandler other(&params, nullptr);
    EXPECT_EQ(1, other.LoadFromIni(ini, nullptr, 0, 0));
}

// ---- Line breaks never reach the file ----

TEST_F(ProjectFile, LineBreaksInTextsStayOutOfTheFile)
{
    load(projectText("[Preset.0]\nName=P\n"));
    TTransList* preset = project.GetPreset(0);
    preset->setNameDirect(VString("Two\nlines"));
    preset->setCommentsDirect(VString("first\r\nsecond"));
    project.setProjectProperty(VString("Comments"), VString("a\nb"));
    project.setProjectProperty(VString("AuthorContact"), VString("x\ny"));
    project.setAppleScript(VString("on run\r\nend run"));
    auto* t = new TTransMsg();
    t->CreateEmpty(VString("Name\rwith CR"));
    t->SetInActionDirect(qxtest::makeTestAction("TstB", 1, "key\nlines"), TTransMsg::rtDrop, 0);
    t->SetOutActionDirect(new Tr::TTransUnknownAction(0, VString("\\starts with a backslash")), TTransMsg::rtDrop, 0);
    preset->Insert(0, t);

    VIniFile ini = saved();
    const VStringList written = ini.saveToStringList();
    for (int i = 0; i < written.getCount(); ++i) {
        EXPECT_EQ(-1, written[i].indexOf('\n')) << i;
        EXPECT_EQ(-1, written[i].indexOf('\r')) << i;
    }
    // Every line of the file is a section header, a key line or the empty line after a section.
    VStringList fileLines(text(textOf(ini)));
    EXPECT_EQ(written.getCount(), fileLines.getCount());

    project.LoadFromIni(ini, &sink, 0, 0);
    preset = project.GetPreset(0);
    // Names are one line: each break became a blank.
    EXPECT_EQ("Two lines", str(preset->GetName()));
    EXPECT_EQ("Name with CR", str(translator(0, 0)->GetName()));
    EXPECT_EQ("x y", str(project.getProjectProperty(VString("AuthorContact"))));
    // Everything else comes back as it was.
    EXPECT_EQ("first\r\nsecond", str(preset->getComments()));
    EXPECT_EQ("a\nb", str(project.getProjectProperty(VString("Comments"))));
    EXPECT_EQ("on run\r\nend run", str(project.getAppleScript()));
    EXPECT_EQ("key\nlines", str(testAction(0, 0, 1)->data));
    auto* kept = dynamic_cast<Tr::TTransUnknownAction*>(translator(0, 0)->GetOutAction());
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ("\\starts with a backslash", str(kept->getText()));
}

struct StoredTextCase {
    const char* text;
    const char* stored;
};

class ProjectFileStoredText : public ::testing::TestWithParam<StoredTextCase> {};

TEST_P(ProjectFileStoredText, TextsWithLineBreaksAreStoredEscapedAndReadBack)
{
    const StoredTextCase& c = GetParam();
    EXPECT_EQ(c.stored, str(Tr::EncodeProjectText(VString(c.text))));
    EXPECT_EQ(c.text, str(Tr::DecodeProjectText(VString(c.stored))));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectFileStoredText,
                         ::testing::Values(StoredTextCase{"TstB00011", "TstB00011"},
                                           StoredTextCase{"TstB0002a\\", "TstB0002a\\"},
                                           StoredTextCase{"TstB0003a\nb", "\\TstB0003a\\nb"},
                                           StoredTextCase{"x\r\ny\\z\t", "\\x\\r\\ny\\\\z\\t"},
                                           StoredTextCase{"\\lead", "\\\\\\lead"}, StoredTextCase{"", ""}));

// ---- Files on disk ----

TEST_F(ProjectFile, AFailedSaveReportsAndLeavesTheOldFileWhole)
{
    load(projectText("[Preset.0]\nName=P\nName0=t\nIncoming0=TstB00011\n"));
    const std::string file = path("project.vqxp");
    ASSERT_EQ(1, project.Save(VString(file.c_str()), &sink));
    const std::string before = readBytes("project.vqxp");
    ASSERT_FALSE(before.empty());

    project.GetPreset(0)->setNameDirect(VString(std::string(4096, 'x').c_str()));
    // Writes beyond a few bytes fail, as on a full disk.
    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit small = saved;
    small.rlim_cur = 64;
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int result = project.Save(VString(file.c_str()), &sink);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(0, result);
    EXPECT_EQ(std::vector<std::string>{"ERROR: Error saving project to file."}, lines(sink));
    EXPECT_EQ(before, readBytes("project.vqxp"));
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(1, files);
}

TEST_F(ProjectFile, SavedFileLoadsBack)
{
    load(projectText("[Preset.0]\nName=P\nName0=t\nIncoming0=TstB00011\n"));
    const VString file(path("dir/project.vqxp").c_str());
    ASSERT_EQ(1, project.Save(file, &sink));
    EXPECT_EQ(file, project.GetFilename());

    TPresetHandler other(&params, nullptr);
    EXPECT_EQ(1, other.Load(file, &sink, 0, 0));
    EXPECT_EQ("t", str(other.GetPreset(0)->GetTransMsg(0)->GetName()));
    EXPECT_EQ(file, other.GetFilename());
}

struct UnreadableCase {
    const char* content;  // null: no file
    const char* message;  // with %s for the file name
};

class ProjectFileUnreadable : public ProjectFile, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(ProjectFileUnreadable, LoadingThrowsWithTheReason)
{
    const UnreadableCase& c = GetParam();
    if (c.content)
        writeBytes("p.vqxp", c.content);
    const std::string file = path("p.vqxp");
    try {
        project.Load(VString(file.c_str()), &sink, 0, 0);
        FAIL() << "no exception";
    } catch (const Tr::Exception& e) {
        std::string expected = c.message;
        const size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, file);
        EXPECT_EQ(expected, e.what());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectFileUnreadable,
    ::testing::Values(UnreadableCase{nullptr, "Error reading file: %s"},
                      UnreadableCase{"<?xml version=\"1.0\"?>\n<Project/>\n", Tr::SProjectIncompatibleFormat},
                      UnreadableCase{"{\"Project\": 1}\n", Tr::SProjectIncompatibleFormat},
                      UnreadableCase{"[Preset.0]\nName=P\n", Tr::SProjectNotCompatible}));

// ---- Signatures over a saved file ----

struct FixtureKey {
    VString privateKey = text(readFile(dataPath("crypto/key_pkcs8.b64")));
    VString publicKey = text(readFile(dataPath("crypto/pub_spki.b64")));
};

TEST_F(ProjectFile, ASavedFileSignsVerifiesLoadsAndLosesItsSignatureOnTheNextSave)
{
    const FixtureKey key;
    ASSERT_EQ(Tr::SignerPrivateKeyLength, key.privateKey.length());
    VIniFile golden{VString(dataPath("project/golden.vqxp").c_str())};
    ASSERT_EQ(1, golden.load());
    project.LoadFromIni(golden, nullptr, 0, 0);
    const VString file(path("signed.vqxp").c_str());
    ASSERT_EQ(1, project.Save(file, &sink));

    Tr::ProjectSigner signer(key.privateKey, VString("Test key"), VString("Ana Lima"), &sink);
    ASSERT_EQ(1, signer.sign(file)) << str(sink.getText());
    VStringList publicKeys, keyNames;
    publicKeys.add(key.publicKey);
    keyNames.add(VString("Test key"));
    Tr::ProjectVerifier verifier(publicKeys, keyNames, &sink);
    EXPECT_EQ(1, verifier.verify(file));
    EXPECT_EQ("Ana Lima", str(verifier.getSignerName()));

    TPresetHandler loaded(&params, nullptr);
    EXPECT_EQ(3, loaded.Load(file, nullptr, 0, 0));
    EXPECT_EQ(1, loaded.isSignedFile());
    EXPECT_EQ(4, loaded.GetPreset(0)->GetCount());

    // A changed value no longer verifies.
    std::string bytes = readBytes("signed.vqxp");
    const size_t at = bytes.find("Name=Main");
    ASSERT_NE(std::string::npos, at);
    bytes.replace(at, 9, "Name=Maim");
    writeBytes("tampered.vqxp", bytes);
    EXPECT_EQ(0, verifier.verify(VString(path("tampered.vqxp").c_str())));

    // Saving the loaded project writes it unsigned.
    ASSERT_EQ(1, loaded.Save(file, &sink));
    EXPECT_EQ(0, loaded.isSignedFile());
    EXPECT_EQ(std::string::npos, readBytes("signed.vqxp").find("[Signatures]"));
    EXPECT_EQ(0, verifier.verify(file));
}

// ---- The engine never sees a half-loaded project ----

TEST(ProjectFileThreads, AReaderUnderTheStructureLockSeesTheOldOrTheNewProjectWhole)
{
    Tr::TGlobalTranslateParams params;
    TPresetHandler project(&params, nullptr);
    // Old project: 2 presets of 3 translators; new one: 4 presets of 5.
    auto fileOf = [](int presets, int translators) {
        std::string content = "[Project]\nVersion=2\n\n";
        for (int p = 0; p < presets; ++p) {
            content += "[Preset." + std::to_string(p) + "]\nName=P" + std::to_string(p) + "\n";
            for (int t = 0; t < translators; ++t)
                content += "Name" + std::to_string(t) + "=t\nIncoming" + std::to_string(t) + "=TstB00011\n";
        }
        return content;
    };
    const std::string small = fileOf(2, 3);
    const std::string large = fileOf(4, 5);
    {
        VIniFile ini = iniFrom(small);
        project.LoadFromIni(ini, nullptr, 0, 0);
    }

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            Tr::TStructureReadLock lock(&project);
            const int presets = project.GetCount();
            const int expected = presets == 2 ? 3 : 5;
            if (presets != 2 && presets != 4)
                ++torn;
            for (int p = 0; p < presets; ++p) {
                if (project.GetPreset(p)->GetCount() != expected)
                    ++torn;
            }
            ++reads;
        }
    });
    // Loads go on until the reader has looked often enough (bounded, for a loaded machine).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; (round < 40 || reads.load() < 200) && std::chrono::steady_clock::now() < deadline; ++round) {
        VIniFile ini = iniFrom(round % 2 ? small : large);
        project.LoadFromIni(ini, nullptr, 0, 0);
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_GT(reads.load(), 0);
}

// ---- Loading while MIDI comes in ----

// Stands in for the engine: every message that reaches the MIDI manager is handled under the
// project's structure lock for reading, as the engine handles one incoming event.
class EngineStandIn : public Tr::MIDIMessageListener {
public:
    explicit EngineStandIn(TPresetHandler& project) : project(project) {}
    void onMIDIMessage(Tr::MIDIAlias*, Tr::MIDIMessage&, int&) override
    {
        Tr::TStructureReadLock lock(&project);
        handled.fetch_add(1);
    }
    int getMIDIMessageListenerPriority() const override { return 1; }

    TPresetHandler& project;
    std::atomic<long> handled{0};
};

// Loads the two project texts in turn on a thread of its own while send() keeps MIDI coming
// in on another; after each load of the first text (which opens the input) a message must have
// reached the engine stand-in before the next load, which closes the input again. A load that
// waits for a delivery that waits for the structure lock never ends: after the bound the
// process reports it and ends at once, leaving its threads hanging (no tidying up could end).
// Meant for a scenario in a fresh process.
void loadInTurnsWhileMidiComesIn(TPresetHandler& project, EngineStandIn& engine, const std::string& opening,
                                 const std::string& closing, const std::function<void()>& send,
                                 Tr::MIDIAlias* input)
{
    constexpr int Rounds = 40;
    std::atomic<bool> stop{false};
    std::thread source([&] {
        while (!stop.load()) {
            send();
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::atomic<int> loads{0};
    std::string silent;
    std::thread loader([&] {
        for (int round = 0; round < Rounds; ++round) {
            VIniFile ini = iniFrom(round % 2 ? closing : opening);
            const long before = engine.handled.load();
            project.LoadFromIni(ini, nullptr, 0, 0);
            if (round % 2 == 0 && !qxtest::eventually([&] { return engine.handled.load() > before; }))
                silent += "load " + std::to_string(round) + ": the input is " +
                          Tr::MIDIDeviceState2String(Tr::MidiManager::instance()->getDeviceState(input)) + "\n";
            loads.fetch_add(1);
        }
    });
    // Tens of seconds: far more than forty loads take on a loaded machine.
    if (!qxtest::eventually([&] { return loads.load() == Rounds; }, 3 * qxtest::BoundMs)) {
        std::fprintf(stderr, "Loading hung after %d of %d loads: a load waits for a MIDI delivery that waits "
                             "for the structure lock.\n",
                     loads.load(), Rounds);
        std::fflush(stderr);
        std::_Exit(2);
    }
    loader.join();
    stop = true;
    source.join();
    EXPECT_EQ("", silent) << "the opened input delivered nothing to the engine";
}

}  // namespace

TEST(ProjectFileThreads, LoadingWhileAMidiInputDeliversToTheEngineNeverHangs)
{
    qxtest::inFreshProcess([] {
        {
            Tr::MidiManager* midi = Tr::MidiManager::instance();
            midi->AddFactory(Tr::MidiMacFactory::instance(), 0);
            // A port that could not open at once is retried soon, well within the wait for its
            // first message.
            midi->setCheckPendingExistingTimerInterval(100);
            qxtest::ScopedMidiDevice device(
                qxtest::simpleDevice("Keyboard", {qxtest::namedObject("Keyboard In")}, {}));
            midi->SetSuspended(0, 1);
            const int in = midi->GetInDevIndexByName(VString("Keyboard In"), Tr::MidiMacFactory::Type);
            ASSERT_GE(in, 0);
            Tr::MIDIAliasList ports;
            ports.add(midi->GetDeviceAlias(in, 1));
            // The project with the keyboard as its default input opens it; the other closes it.
            const std::string opening =
                "[Project]\nVersion=2\nDefaultInPorts=" + str(ports.exportToString(Tr::aliasTypeMidiIn)) + "\n";
            const std::string closing = "[Project]\nVersion=2\n";

            Tr::TGlobalTranslateParams params;
            TPresetHandler project(&params, nullptr);
            EngineStandIn engine(project);
            midi->addGlobalInputListener(&engine);
            const qxtest::Bytes note = qxtest::hexBytes("90 3C 40");
            loadInTurnsWhileMidiComesIn(project, engine, opening, closing, [&] {
                qxplatform::midiTestInjectAtSource(device.source(), note.data(), note.size());
            }, ports[0]);
            midi->removeGlobalInputListener(&engine);
        }
        // The MIDI manager's threads end before the process does.
        Vesk::VeskSystem::shutdown();
    });
}

// A translator whose MIDI action is the last to ask for an input gives the input up when it is
// deleted. The deletion holds the structure lock for writing; closing the input waits for the
// delivery under way, which may be an event waiting for the lock.
TEST(ProjectFileThreads, DeletingTheLastTranslatorOfAnInputWhileItDeliversNeverHangs)
{
    qxtest::inFreshProcess([] {
        {
            Tr::MidiManager* midi = Tr::MidiManager::instance();
            midi->AddFactory(Tr::MidiMacFactory::instance(), 0);
            midi->setCheckPendingExistingTimerInterval(100);
            qxtest::ScopedMidiDevice device(
                qxtest::simpleDevice("Keyboard", {qxtest::namedObject("Keyboard In")}, {}));
            midi->SetSuspended(0, 1);
            const int in = midi->GetInDevIndexByName(VString("Keyboard In"), Tr::MidiMacFactory::Type);
            ASSERT_GE(in, 0);
            Tr::MIDIAlias* input = midi->GetDeviceAlias(in, 1);

            Tr::TGlobalTranslateParams params;
            TPresetHandler project(&params, nullptr);
            project.InsertPreset(0, VString("P"));
            Tr::TTransList* preset = project.GetPreset(0);
            ASSERT_NE(preset, nullptr);
            EngineStandIn engine(project);
            midi->addGlobalInputListener(&engine);

            constexpr int Rounds = 40;
            std::atomic<bool> stop{false};
            const qxtest::Bytes note = qxtest::hexBytes("90 3C 40");
            std::thread source([&] {
                while (!stop.load()) {
                    qxplatform::midiTestInjectAtSource(device.source(), note.data(), note.size());
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            });
            std::atomic<int> deletions{0};
            std::string silent;
            std::thread editor([&] {
                for (int round = 0; round < Rounds; ++round) {
                    auto* translator = new Tr::TTransMsg;
                    auto* action = new Tr::TTransMidiAction(1);
                    action->AddAlias(input);
                    translator->SetInActionDirect(action, Tr::TTransMsg::rtDrop, 0);
                    const long before = engine.handled.load();
                    preset->Add(translator);
                    if (!qxtest::eventually([&] { return engine.handled.load() > before; }))
                        silent += "round " + std::to_string(round) + ": the input delivered nothing\n";
                    preset->Delete(0, 1);
                    deletions.fetch_add(1);
                }
            });
            if (!qxtest::eventually([&] { return deletions.load() == Rounds; }, 3 * qxtest::BoundMs)) {
                std::fprintf(stderr, "Deleting hung after %d of %d rounds: closing the input waits for a "
                                     "delivery that waits for the structure lock.\n",
                             deletions.load(), Rounds);
                std::fflush(stderr);
                std::_Exit(2);
            }
            editor.join();
            stop = true;
            source.join();
            EXPECT_EQ("", silent);
            midi->removeGlobalInputListener(&engine);
        }
        Vesk::VeskSystem::shutdown();
    });
}

TEST(ProjectFileThreads, LoadingWhileASerialMidiInputDeliversToTheEngineNeverHangs)
{
    qxtest::inFreshProcess([] {
        {
            qxtest::PseudoTerminal pty;
            ASSERT_TRUE(pty.isOpen());
            qxplatform::serialPortResetForTesting();
            qxplatform::serialPortIncludeSystemForTesting(false);
            qxplatform::serialPortAddForTesting(pty.path);
            Tr::DeviceManager* devices = Tr::DeviceTypes::instance()->getDeviceManager(Tr::SerialPortTypeCode);
            ASSERT_NE(devices, nullptr);
            devices->refresh(1);
            Tr::MidiManager* midi = Tr::MidiManager::instance();
            midi->AddFactory(Tr::SerialMIDIFactory::instance(), 0);
            // A port that could not open at once is retried soon, well within the wait for its
            // first message.
            midi->setCheckPendingExistingTimerInterval(100);
            midi->SetSuspended(0, 1);
            // The project that exposes the terminal to MIDI and has its input as default input
            // opens it; the other hides it again.
            Tr::MIDIAliasList ports;
            ports.add(Tr::MIDIAliasManager::instance()->getAliasByName(VString(pty.path.c_str()),
                                                                       Tr::aliasTypeMidiIn, 1));
            const std::string opening = "[Project]\nVersion=2\nDefaultInPorts=" +
                                        str(ports.exportToString(Tr::aliasTypeMidiIn)) +
                                        "\n\n[SerialMIDI]\nPorts=<SerialMIDI><Device Name=\"" + pty.path +
                                        "\"/></SerialMIDI>\n";
            const std::string closing = "[Project]\nVersion=2\n";

            Tr::TGlobalTranslateParams params;
            TPresetHandler project(&params, nullptr);
            EngineStandIn engine(project);
            midi->addGlobalInputListener(&engine);
            const qxtest::Bytes note = qxtest::hexBytes("90 3C 40");
            loadInTurnsWhileMidiComesIn(project, engine, opening, closing, [&] {
                pty.sendSome(std::string(note.begin(), note.end()));
            }, ports[0]);
            midi->removeGlobalInputListener(&engine);
        }
        // The MIDI manager's, the serial ports' and the hotplug watcher's threads end before
        // the process does.
        Vesk::VeskSystem::shutdown();
    });
}

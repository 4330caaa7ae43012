// The master's command line: splitting one text into arguments, the two passes of the parser
// with every option and its error texts, the tri-state queries, projects named before and
// after the start, the settings option, variables, timers, the login item, virtual ports and
// the command line a second instance hands over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "actions/qxa_timer.h"
#include "engine/TrEngine.h"
#include "midi/vmidi.h"
#include "model/TrVariables.h"
#include "platform/login_items.h"
#include "system/Utils.h"
#include "system/vfile.h"
#include "tests/engine/commandline_fixture.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/eventually.h"

using namespace qxtest;
using Tr::TQXMaster;
using Vesk::VString;
using Vesk::VStringList;
using Strings = std::vector<std::string>;

namespace {

Strings listOf(const VStringList& list)
{
    Strings out;
    for (int i = 0; i < list.getCount(); ++i)
        out.push_back(list[i].c_str());
    return out;
}

const char* const kOnePreset = "[Project]\nVersion=2\n[Preset.0]\nName=P\nActive=1\n";

// Records what the listeners see of the list and consumes an option of its own.
struct OwnOptionListener : Tr::QXMasterListener {
    void QXMaster_parseCommandLineParams(VStringList& args) override
    {
        seen = listOf(args);
        VStringList rest;
        for (int i = 0; i < args.getCount(); ++i)
            if (!args[i].equals("-mine"))
                rest.add(args[i]);
        args = rest;
    }
    void QXMaster_parseCommandLineParamsDone() override { ++done; }
    Strings seen;
    int done = 0;
};

}  // namespace

// ---- Splitting and storing ----

class CommandLine : public CommandLineFixture {};

TEST_F(CommandLine, BlanksSeparateAndQuotesGroupWithoutBecomingPartOfAnArgument)
{
    struct Case {
        const char* text;
        Strings args;
    };
    const Case cases[] = {
        {"a \"b c\"d", {"a", "b cd"}},
        {"  one   two  ", {"one", "two"}},
        {"one\ttwo\nthree\rfour", {"one", "two", "three", "four"}},
        {"\"\" x \"\"", {"x"}},
        {"\"tab\tinside\"", {"tab\tinside"}},
        {"-project \"/tmp/my song.vqxp\"", {"-project", "/tmp/my song.vqxp"}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"a\"\"b", {"ab"}},
        {"", {}},
        {"\xc3\xa9t\xc3\xa9 \"\xe2\x82\xac x\"", {"\xc3\xa9t\xc3\xa9", "\xe2\x82\xac x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        master->SetCommandlineArgs(VString(c.text));
        EXPECT_EQ(listOf(master->getCommandLineArgs()), c.args);
    }
}

TEST_F(CommandLine, TheArgumentVectorLosesItsProgramPathWhichBecomesTheApplicationPath)
{
    Vesk::setCurrentApplicationPath("");
    const std::string cwd = Vesk::getCurrentDirectory().c_str();
    const char* argv[] = {"bin/qx", "-verbose", "x y"};
    master->SetCommandlineArgs(3, argv);
    EXPECT_EQ(listOf(master->getCommandLineArgs()), (Strings{"-verbose", "x y"}));
    EXPECT_EQ(std::string(Vesk::getCurrentApplicationPath().c_str()), cwd + "/bin/qx");

    const char* other[] = {"/opt/other", "-noop"};
    master->SetCommandlineArgs(2, other);
    EXPECT_EQ(std::string(Vesk::getCurrentApplicationPath().c_str()), cwd + "/bin/qx") << "a set path stays";
}

TEST_F(CommandLine, ABareProgramNameLeavesTheApplicationPathToTheRunningExecutable)
{
    Vesk::setCurrentApplicationPath("");
    const char* argv[] = {"qx"};
    master->SetCommandlineArgs(1, argv);
    EXPECT_FALSE(Vesk::hasCurrentApplicationPath()) << "the current folder does not hold a program found on PATH";
}

// ---- Options and their messages ----

TEST_F(CommandLine, OptionsMatchWithEitherPrefixInAnyCaseAndNothingElse)
{
    struct Case {
        Strings args;
        Strings errors;
    };
    const Case cases[] = {
        {{"/SILENT"}, {}},
        {{"-silent"}, {}},
        {{"-NoOp"}, {}},
        {{"-silentx"}, {"Unknown parameter: -silentx"}},
        {{"--silent"}, {"Unknown parameter: --silent"}},
        {{"silent"}, {"Unknown parameter: silent"}},
        {{"-settings=x"}, {"Unknown parameter: -settings=x"}},
        {{"-sil"}, {"Unknown parameter: -sil"}},
        {{"   "}, {}},
        {{"a", "-noop", "b"}, {"Unknown parameter: a", "Unknown parameter: b"}},
    };
    createWithSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(errorsOf(c.args), c.errors);
    }
}

TEST_F(CommandLine, EveryMissingOrBadArgumentHasItsMessageAndConsumesOnlyWhatWasThere)
{
    struct Case {
        Strings args;
        Strings errors;
    };
    const Case cases[] = {
        {{"-settings"}, {"Parameter -settings requires a filename argument."}},
        {{"-project"}, {"Parameter -project requires a filename argument."}},
        {{"/AddProject"}, {"Parameter /AddProject requires a filename argument."}},
        {{"-vmidi"}, {"Parameter -vmidi requires a number argument."}},
        {{"-vmidi", "two"}, {"Parameter -vmidi requires a number argument."}},
        {{"-vmidi", "10"}, {"Requested number of virtual MIDI ports 10 out of range."}},
        {{"-vmidiAtLeast", "-1"}, {"Requested number of virtual MIDI ports -1 out of range."}},
        {{"-vmidi", "4294967297"}, {"Parameter -vmidi requires a number argument."}},
        {{"-assignInAlias"}, {"Parameter -assignInAlias requires an alias argument."}},
        {{"-assignOutAlias", "A"}, {"Parameter -assignOutAlias requires a device argument."}},
        {{"-delInAlias"}, {"Parameter -delInAlias requires an alias argument."}},
        {{"-addRoute"}, {"Parameter -addRoute requires an alias argument."}},
        {{"-disableRoute", "A"}, {"Parameter -disableRoute requires an alias argument."}},
        {{"-delRouteIndex"}, {"Parameter -delRouteIndex requires a number argument."}},
        {{"-enableRouteIndex", "x"}, {"Route #-1 cannot be enabled: does not exist"}},
        {{"-delRouteIndex", "4294967296"}, {"Route #-1 cannot be deleted: does not exist"}},
        {{"-delRouteIndex", "18446744073709551616"}, {"Route #-1 cannot be deleted: does not exist"}},
        {{"-vmidi", "18446744073709551617"}, {"Parameter -vmidi requires a number argument."}},
        {{"-vmidi", " 0000000000012"}, {"Requested number of virtual MIDI ports 12 out of range."}},
        {{"-assignSerialAlias"}, {"Parameter -assignSerialAlias requires an alias argument."}},
        {{"-assignSerialPortAlias", "A"}, {"Parameter -assignSerialPortAlias requires a device argument."}},
        {{"-deleteSerialAlias"}, {"Parameter -deleteSerialAlias requires an alias argument."}},
        {{"-delSerialPortDevice"}, {"Parameter -delSerialPortDevice requires an alias argument."}},
        {{"-setVar"}, {"Parameter -setVar requires a variable argument."}},
        {{"-setVar", "ab", "5"}, {"Parameter -setVar requires a variable argument.", "Unknown parameter: 5"}},
        {{"-setVar", "ga"}, {"Parameter -setVar requires a number argument."}},
        {{"-setVar", "ga", "abc"}, {"Parameter -setVar requires a number argument."}},
        {{"-triggerTimer"}, {"Parameter -triggerTimer requires a timer name argument."}},
        {{"-triggerTimer", "  "}, {"Parameter -triggerTimer requires a timer name argument."}},
        {{"-settings", "-vmidi"}, {}},
    };
    createWithSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(errorsOf(c.args), c.errors);
    }
}

TEST_F(CommandLine, UserTextNeverActsAsAFormat)
{
    createWithSettings();
    EXPECT_EQ(errorsOf({"%n%s%x"}), (Strings{"Unknown parameter: %n%s%x"}));
    EXPECT_EQ(errorsOf({"-%s%n"}), (Strings{"Unknown parameter: -%s%n"}));
    EXPECT_EQ(errorsOf({"-assignInAlias", "%s%n", "%n%n%n"}), (Strings{"Device does not exist: %n%n%n"}));
    EXPECT_EQ(errorsOf({"-delOutAlias", "%s%d"}), (Strings{"Cannot remove MIDI port (alias): '%s%d' does not exist"}));
    EXPECT_EQ(errorsOf({"-addRoute", "%x", "%n"}),
              (Strings{"Source alias does not exist: %x", "Destination alias does not exist: %n"}));
    parse({"-project", "%n%s.vqxp"});
    EXPECT_EQ(std::string(master->GetProjectFilenameToLoad().c_str()), "%n%s.vqxp");
}

TEST_F(CommandLine, ModeSwitchesOfTheFirstPassActBeforeAnythingElse)
{
    createWithSettings();
    EXPECT_FALSE(master->HasSilentParam());
    Strings messages = parse({"-verbose", "-debug", "-timedebug"});
    EXPECT_TRUE(master->isVerbose());
    EXPECT_TRUE(master->isDebug());
    EXPECT_EQ(shown(messages, 0), (Strings{"Verbose mode", "Debug mode"}));

    messages = parse({"-silent", "-nodebug"});
    EXPECT_FALSE(master->isVerbose());
    EXPECT_FALSE(master->isDebug());
    EXPECT_EQ(shown(messages, 0), (Strings{"Silent mode", "No Debug mode"}));
    EXPECT_TRUE(master->HasSilentParam());

    messages = parse({"-nosilent"});
    EXPECT_TRUE(master->isVerbose());
    EXPECT_FALSE(master->HasSilentParam()) << "the parsed mode answers after parsing";
    parse({"-noverbose"});
    EXPECT_FALSE(master->isVerbose());
}

TEST_F(CommandLine, TriStateQueriesAnswerFromTheRawListUntilParsedAndThenFromTheParse)
{
    master->SetCommandlineArgs(argList({"/Close", "-MULTIINSTANCE", "-vmidiAtLeast", "3", "-silent", "-noshow"}));
    EXPECT_TRUE(master->HasCloseParam());
    EXPECT_TRUE(master->HasMultiInstanceParam());
    EXPECT_TRUE(master->HasVMIDIParam()) << "any option starting with vmidi counts";
    EXPECT_TRUE(master->HasSilentParam());
    EXPECT_FALSE(master->HasNoShowParam()) << "only parsing sets the no-window flag";
    EXPECT_FALSE(master->AreCommandLineParamsExecuted());
    EXPECT_TRUE(master->hasCommandLineParam("noshow", 0));
    EXPECT_FALSE(master->hasCommandLineParam("NOSHOW", 0));
    EXPECT_TRUE(master->hasCommandLineParam("NOSHOW", 1));

    master->ParseCommandlineArgs();
    EXPECT_TRUE(master->HasNoShowParam());
    EXPECT_TRUE(master->AreCommandLineParamsExecuted());
    EXPECT_TRUE(master->hasCommandLineParam("noshow", 1)) << "consumed options are still in the stored list";
    EXPECT_EQ(master->getState(), TQXMaster::stCommandLineParsed);
}

TEST_F(CommandLine, TriStateQueriesNeedTheWholeOptionWordAndKeepTheirFirstAnswer)
{
    master->SetCommandlineArgs(argList({"-closed", "-vmid", "x.vqxp", "multiinstance"}));
    EXPECT_FALSE(master->HasCloseParam());
    EXPECT_FALSE(master->HasVMIDIParam());
    EXPECT_FALSE(master->HasMultiInstanceParam());
    EXPECT_FALSE(master->HasSilentParam());
    master->SetCommandlineArgs(argList({"-close"}));
    EXPECT_FALSE(master->HasCloseParam()) << "a determined answer stays until the parser decides";
    master->ParseCommandlineArgs();
    EXPECT_TRUE(master->HasCloseParam());
}

TEST_F(CommandLine, ListenersSeeTheListBetweenThePassesAndMayConsumeTheirOwnOptions)
{
    OwnOptionListener own;
    TQXMaster::AddListener(&own);
    createWithSettings();
    const Strings errors = errorsOf({"-verbose", "-mine", "-noop", "-other"});
    TQXMaster::RemoveListener(&own);
    EXPECT_EQ(own.seen, (Strings{"-mine", "-noop", "-other"}));
    EXPECT_EQ(own.done, 1);
    EXPECT_EQ(errors, (Strings{"Unknown parameter: -other"}));
    EXPECT_EQ(listOf(master->getCommandLineArgs()), (Strings{"-verbose", "-mine", "-noop", "-other"}))
        << "the stored list is never changed by parsing";
}

TEST_F(CommandLine, AnEmptyCommandLineIsNotParsedButStillEntersItsState)
{
    master->ParseCommandlineArgs();
    EXPECT_EQ(recorder.take(), (Strings{"init"}));
    EXPECT_EQ(master->getState(), TQXMaster::stCommandLineParsed);
    EXPECT_FALSE(master->AreCommandLineParamsExecuted());
    master->SetCommandlineArgs(argList({"-noop"}));
    master->ParseCommandlineArgs();
    EXPECT_EQ(recorder.take(), (Strings{"parseCommandLineParams", "parseCommandLineParamsDone"}));
}

// ---- Projects ----

class CommandLineProject : public CommandLineFixture {
protected:
    void SetUp() override
    {
        CommandLineFixture::SetUp();
        createWithSettings();
        writeBytes("one.vqxp", kOnePreset);
        writeBytes("two.vqxp", kOnePreset);
    }
    int presets() { return master->GetPresetHandler()->GetCount(); }
};

TEST_F(CommandLineProject, BeforeTheStartAProjectIsOnlyRememberedForTheFrontEnd)
{
    struct Case {
        Strings args;
        Strings errors;
        std::string remembered;
    };
    const Case cases[] = {
        {{"-project", "one.vqxp"}, {}, "one.vqxp"},
        {{"-addproject", "two.vqxp"}, {}, "two.vqxp"},
        {{"three.VQXP"}, {}, "three.VQXP"},
        {{"four.vqxp", "-verbose"}, {}, "four.vqxp"},
        {{"five.vqxp", "extra"}, {"Unknown parameter: five.vqxp", "Unknown parameter: extra"}, ""},
        {{"song.txt"}, {"Unknown parameter: song.txt"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        master->setCommandLineProjectFilename(VString());
        EXPECT_EQ(errorsOf(c.args), c.errors);
        EXPECT_EQ(std::string(master->GetProjectFilenameToLoad().c_str()), c.remembered);
        EXPECT_LT(master->getState(), TQXMaster::stStarted);
        EXPECT_FALSE(master->IsProjectNotEmpty());
    }
    master->SetCommandlineArgs(argList({"-project", path("one.vqxp")}));
    master->ParseCommandlineArgs();
    master->Start();
    ASSERT_EQ(master->LoadProject(), 1) << "the front end opens the remembered name after the start";
    EXPECT_EQ(std::string(master->GetProjectFilename().c_str()), path("one.vqxp"));
}

TEST_F(CommandLineProject, AfterTheStartAProjectOpensAtOnceAndAddProjectAppends)
{
    master->Start();
    recorder.take();
    EXPECT_EQ(errorsOf({"-project", path("one.vqxp")}), Strings{});
    EXPECT_EQ(master->getState(), TQXMaster::stProjectLoaded);
    EXPECT_EQ(presets(), 1);
    EXPECT_TRUE(recorder.saw("0:Opening project: " + path("one.vqxp")));
    EXPECT_EQ(errorsOf({"/addProject", path("two.vqxp")}), Strings{});
    EXPECT_EQ(presets(), 2);
    EXPECT_EQ(errorsOf({path("one.vqxp")}), Strings{});
    EXPECT_EQ(presets(), 1) << "a bare project file replaces the project";
    parse({"-closeProject"});
    EXPECT_EQ(master->getState(), TQXMaster::stStarted);
    EXPECT_FALSE(master->IsProjectNotEmpty());
}

TEST_F(CommandLineProject, AFailedLoadEndsTheParseWithItsExceptionAndLeavesNothingOpen)
{
    master->Start();
    master->setVirtualPortBaseName("Cmd Fail");
    master->SetCommandlineArgs(argList({"-project", path("missing.vqxp"), "-noshow"}));
    recorder.take();
    try {
        master->ParseCommandlineArgs();
        FAIL() << "no exception";
    } catch (Tr::Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Error loading project file:\n" + path("missing.vqxp"));
    }
    EXPECT_FALSE(master->HasNoShowParam()) << "options after the project are not carried out";
    EXPECT_FALSE(master->AreCommandLineParamsExecuted());
    const Strings events = recorder.take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "parseCommandLineParamsDone"), 0);
    EXPECT_EQ(Tr::MIDIAliasManager::instance()->getUpdateDepth(), 0);
    EXPECT_EQ(Tr::MIDIRouter::instance()->getUpdateDepth(), 0);
}

TEST_F(CommandLineProject, AnotherInstancesFailedLoadIsShownAndTheFirstInstanceRunsOn)
{
    master->Start();
    const size_t before = recorder.messages().size();
    master->ParseCommandlineFromOtherInstance(argList({"-verbose", path("missing.vqxp")}));
    EXPECT_EQ(shown(since(before), 2),
              (Strings{"ERROR: Project file does not exist: \n" + path("missing.vqxp"),
                       "Error loading project file:\n" + path("missing.vqxp")}));
    EXPECT_EQ(master->getState(), TQXMaster::stStarted);
    EXPECT_TRUE(master->isVerbose()) << "parsed like a local command line";

    master->ParseCommandlineFromOtherInstance(argList({path("one.vqxp")}));
    EXPECT_EQ(master->getState(), TQXMaster::stProjectLoaded);
    EXPECT_EQ(listOf(master->getCommandLineArgs()), (Strings{path("one.vqxp")}));
}

TEST_F(CommandLineProject, TheSameCommandLineParsedTwiceRunsItsCommandsTwice)
{
    master->Start();
    const size_t before = recorder.messages().size();
    master->SetCommandlineArgs(argList({"-rescanmidi"}));
    master->ParseCommandlineArgs();
    master->ParseCommandlineArgs();
    EXPECT_EQ(shown(since(before), 1), (Strings{"Rescan MIDI devices.", "Rescan MIDI devices."}));
}

// ---- Settings ----

TEST_F(CommandLine, ASettingsFileNamedBeforeLoadingIsReadAndOneNamedLaterIsWrittenFromThenOn)
{
    writeBytes("first.vqxs", "[Current]\nFirstTime=0\nCurrentProject=/x/first.vqxp\n");
    master->Create();
    master->SetCommandlineArgs(argList({"-settings", path("first.vqxs")}));
    master->ParseCommandlineArgs();
    ASSERT_EQ(master->LoadSettings(), 1);
    EXPECT_EQ(std::string(master->GetProjectFilename().c_str()), "/x/first.vqxp");

    const size_t before = recorder.messages().size();
    master->SetCommandlineArgs(argList({"-settings", path("second.vqxs")}));
    master->ParseCommandlineArgs();
    EXPECT_EQ(shown(since(before), 0).back(), "Parsing settings done.") << "the settings are applied again";
    ASSERT_EQ(master->SaveSettings(0), 1);
    EXPECT_NE(read(path("second.vqxs")).find("CurrentProject=/x/first.vqxp"), std::string::npos);
}

// A later start hands "-settings" over to the running master, which applies its settings store
// again. What was changed after the first load and saved since (by a full save, an alias save
// or an export) is what it applies, not what was loaded; and a fresh master reading the file
// finds what the save wrote there.
TEST_F(CommandLine, ASettingsFileNamedByALaterStartKeepsWhatWasSavedAfterTheFirstLoad)
{
    const struct {
        const char* name;
        std::function<void()> save;
        bool master;  // writes the master's own settings (project, options)
        bool file;    // writes the settings file
    } saves[] = {
        {"full save", [this] { ASSERT_EQ(master->SaveSettings(0), 1); }, true, true},
        {"full save with backups", [this] { ASSERT_EQ(master->SaveSettings(1), 1); }, true, true},
        {"alias save", [this] { master->SaveAliasSettings(); }, false, true},
        {"export", [this] { master->ExportSettings(path("exported.vqxs").c_str()); }, true, false},
    };
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    auto assigned = [&] {
        Tr::MIDIAlias* alias = aliases->getAliasByName("Saved Port", Tr::aliasTypeMidiIn, 0, 0);
        return alias ? std::string(alias->getDevice().c_str()) : std::string("(no alias)");
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(c.name);
        delete master;  // saves its settings as it goes: before the file is written
        writeBytes("settings.vqxs", "[Current]\nFirstTime=0\nCurrentProject=/p/old.vqxp\nConfirmProjectDocs=0\n");
        master = new TQXMaster;
        master->setShowMessageHandler(&recorder);
        createWithSettings();
        ASSERT_EQ(master->LoadSettings(), 1);
        ASSERT_EQ(master->getConfirmProjectDocs(), 0);
        Tr::MIDIAlias* alias = aliases->getAliasByName("Saved Port", Tr::aliasTypeMidiIn, 1, 0);
        ASSERT_NE(alias, nullptr);
        ASSERT_EQ(aliases->setAliasDevice(alias, "Saved Device"), 1);
        master->SetProjectFilename("/p/new.vqxp", 1);
        master->setConfirmProjectDocs(1);  // the default: the save removes the key
        c.save();

        master->ParseCommandlineFromOtherInstance(argList({"-settings", settingsFile()}));
        EXPECT_EQ(assigned(), "Saved Device");
        if (c.master) {
            EXPECT_EQ(std::string(master->GetProjectFilename().c_str()), "/p/new.vqxp");
            EXPECT_EQ(master->getConfirmProjectDocs(), 1);
        }

        if (c.file) {
            delete master;
            master = new TQXMaster;
            master->setShowMessageHandler(&recorder);
            createWithSettings();
            aliases->removeAll();
            ASSERT_EQ(master->LoadSettings(), 1);
            EXPECT_EQ(assigned(), "Saved Device");
        }
        aliases->removeAll();
    }
}

// After Close the master has no engine left: a later start's command line changes nothing,
// announces nothing and shows nothing.
TEST_F(CommandLine, ACommandLineHandedOverAfterCloseDoesNothing)
{
    createWithSettings();
    master->Start();
    master->Close();
    recorder.take();
    const size_t before = recorder.messages().size();
    master->ParseCommandlineFromOtherInstance(argList({"-settings", path("other.vqxs"), "-noSuchOption"}));
    EXPECT_EQ(recorder.take(), std::vector<std::string>{});
    EXPECT_EQ(since(before), std::vector<std::string>{});
    EXPECT_EQ(std::string(master->GetSettingsFilenameForWriting().c_str()), settingsFile());
    EXPECT_EQ(master->getCommandLineArgs().getCount(), 0);
}

// ---- Variables ----

TEST_F(CommandLine, SetVarStoresANumberOrAnotherGlobalIntoAGlobal)
{
    createWithSettings();
    Tr::TGlobalVariables& globals = master->getEngine()->GetGlobalParams()->globals;
    auto global = [&](const char* name) { return Tr::GetVariable(Tr::TVariables_getIndex(name), nullptr, globals); };
    struct Case {
        Strings args;
        const char* variable;
        int value;
    };
    const Case cases[] = {
        {{"-setVar", "ga", "42"}, "ga", 42},
        {{"-setVar", "GB", "ga"}, "gb", 42},
        {{"-setVar", "gc", "0x10"}, "gc", 16},
        {{"-setVar", "gc", "-7"}, "gc", -7},
        {{"-setVar", "gc", "0"}, "gc", 0},
        {{"-setVar", "gd", "oo"}, "gd", 0},
    };
    Tr::SetVariable(Tr::TVariables_getIndex("gd"), 9, nullptr, globals);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        EXPECT_EQ(errorsOf(c.args), Strings{});
        EXPECT_EQ(global(c.variable), c.value);
    }
    Tr::SetVariable(Tr::TVariables_getIndex("gd"), 9, nullptr, globals);
    for (const char* invalid : {"0abc", "?", "0 "}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(errorsOf({"-setVar", "gd", invalid}), Strings{"Parameter -setVar requires a number argument."});
        EXPECT_EQ(global("gd"), 9) << "an invalid value changes nothing";
    }
    EXPECT_EQ(errorsOf({"-setVar", "oo", "5"}), Strings{}) << "a local target is accepted and changes nothing";
}

// ---- Timers ----

TEST_F(CommandLineProject, TriggerTimerRunsTheTimersTranslatorsOnTheDispatcher)
{
    Journal::instance().clear();
    const unsigned int id = Tr::GetTransTimerManager()->MapNameToID("Cmd Tick", 1);
    const std::string project =
        ProjectText().preset("P").translator("t", Timer(static_cast<int>(id)), Key("fired")).text();
    writeBytes("timer.vqxp", project);
    master->Start();
    ASSERT_EQ(errorsOf({"-project", path("timer.vqxp")}), Strings{});
    EXPECT_EQ(errorsOf({"-triggerTimer", "  cmd TICK "}), Strings{});
    EXPECT_TRUE(eventually([] { return Journal::instance().count("fired") == 1; }));
    for (const ActionRun& run : Journal::instance().runs()) {
        if (run.label == "fired") {
            EXPECT_NE(run.thread, std::this_thread::get_id()) << "the trigger is queued, not run by the parser";
        }
    }
    Journal::instance().clear();
}

// ---- Login item ----

TEST_F(CommandLine, InstallAndUninstallReportAndMakeTheParseReturnOne)
{
    createWithSettings();
    VStringList args = argList({"-autostart"});
    EXPECT_EQ(master->ParseCommands(args), 1);
    EXPECT_TRUE(recorder.saw("0:Installing autostart"));
    EXPECT_TRUE(recorder.saw("1:Successfully installed autostart of Vesk Zintra Plus"));
    EXPECT_TRUE(master->isAutostartEnabled());

    args = argList({"/UNINSTALL"});
    EXPECT_EQ(master->ParseCommands(args), 1);
    EXPECT_TRUE(recorder.saw("1:Successfully uninstalled 'Vesk Zintra Plus'."));
    EXPECT_FALSE(master->isAutostartEnabled());

    qxplatform::setLoginItemsUnavailableForTesting(true);
    args = argList({"-install"});
    EXPECT_EQ(master->ParseCommands(args), 1);
    args = argList({"-noautostart"});
    EXPECT_EQ(master->ParseCommands(args), 1);
    qxplatform::setLoginItemsUnavailableForTesting(false);
    EXPECT_TRUE(recorder.saw("2:Error installing autostart for 'Vesk Zintra Plus'!"));
    EXPECT_TRUE(recorder.saw("2:Error uninstalling 'Vesk Zintra Plus'!"));

    args = argList({"-noop", "-verbose"});
    EXPECT_EQ(master->ParseCommands(args), 0);
}

TEST_F(CommandLine, TheAutostartAnswerIsAskedOnceUntilTheNextInstallOrUninstall)
{
    createWithSettings();
    EXPECT_FALSE(master->isAutostartEnabled());
    ASSERT_TRUE(Vesk::AddProgramToAutostart("Vesk Zintra Plus", Vesk::getCurrentApplicationPath(), VString(), 0));
    EXPECT_FALSE(master->isAutostartEnabled()) << "remembered";
    master->UnInstall();
    EXPECT_FALSE(master->isAutostartEnabled());
    master->Install();
    EXPECT_TRUE(master->isAutostartEnabled());
}

// ---- Virtual ports ----

class CommandLineVirtualPorts : public CommandLineFixture {
protected:
    void SetUp() override
    {
        CommandLineFixture::SetUp();
        createWithSettings();
        Tr::SetVirtualMidiPortCount(VString(), 0, 0, 0, 0);
    }
    void TearDown() override
    {
        Tr::SetVirtualMidiPortCount(VString(), 0, 0, 0, 0);
        CommandLineFixture::TearDown();
    }
    int ports() { return Tr::VMIDI_GetPortCountByID(Tr::VMIDIFactory::instance()->getBasePortID()); }
};

TEST_F(CommandLineVirtualPorts, ExactlyAtLeastAndNoneAsAsked)
{
    master->setVirtualPortBaseName("Cmd Port");
    struct Case {
        Strings args;
        int ports;
        std::string debug;
    };
    const Case cases[] = {
        {{"-vmidi", "2"}, 2, "Making sure to have exactly 2 virtual MIDI ports. Current count=0"},
        {{"-vmidiAtLeast", "1"}, 2, "Making sure to have at least 1 virtual MIDI ports. Current count=2"},
        {{"-vmidiAtLeast", "3"}, 3, "Making sure to have at least 3 virtual MIDI ports. Current count=2"},
        {{"-vmidi", "1"}, 1, "Making sure to have exactly 1 virtual MIDI ports. Current count=3"},
        {{"-vmidiAtLeast", "0"}, 1, ""},
        {{"/VMIDI", "0"}, 0, "Removing all VMIDI ports."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Strings messages = parse(c.args);
        EXPECT_EQ(shown(messages, 2), Strings{});
        EXPECT_EQ(ports(), c.ports);
        const Strings debug = shown(messages, 0);
        if (c.debug.empty())
            EXPECT_EQ(debug, Strings{});
        else
            EXPECT_EQ(debug, Strings{c.debug});
    }
}

TEST_F(CommandLineVirtualPorts, WithoutABaseNameNoPortIsMade)
{
    parse({"-vmidi", "2"});
    EXPECT_EQ(ports(), 0);
}

// The execute-file action: its text form with the refusal of corrupt texts, its display texts,
// and running it through the engine on the dispatcher thread: real scripts written into the
// test's folder receive their parameters as text, names come from incoming MIDI values, a
// program that runs on holds up no other queued action, and a project file is loaded in place
// of the running project.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_executefile.h"
#include "platform/workspace.h"
#include "system/Utils.h"
#include "system/exception.h"
#include "system/hotplugwatcher.h"
#include "tests/actions/engine_action_fixture.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

using namespace qxtest;
using Tr::TTransExecuteFileAction;
using Vesk::VString;

namespace {

class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Tr::HotplugWatcher::isInstanceAllocated())
            delete Tr::HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

std::string executeText(const std::string& file, const std::string& parameters)
{
    return "ExF1" + encoded(file) + encoded(parameters);
}

}  // namespace

// ---- Text form and display ----

TEST(ExecuteFileActionText, ReadsNameAndParametersAndWritesThemBack)
{
    struct Case {
        std::string text;
        const char* file;
        const char* parameters;
    };
    const Case cases[] = {
        {executeText("run.sh", ""), "run.sh", ""},
        {executeText("\"/opt/my tools/run.sh\"", "-a \"b c\"; $(x)"), "\"/opt/my tools/run.sh\"", "-a \"b c\"; $(x)"},
        {executeText("song %pp%.vqxp", ""), "song %pp%.vqxp", ""},
        {executeText("", ""), "", ""},
    };
    for (const Case& c : cases) {
        TTransExecuteFileAction action;
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action.importFromString(VString(c.text.c_str()), params), static_cast<int>(c.text.size())) << c.text;
        EXPECT_TRUE(messages.lines.empty()) << c.text;
        EXPECT_STREQ(action.GetFilename().c_str(), c.file) << c.text;
        EXPECT_STREQ(action.GetParams().c_str(), c.parameters) << c.text;
        EXPECT_STREQ(action.exportToString().c_str(), c.text.c_str());
    }
    // What follows the parameters is not read.
    TTransExecuteFileAction action;
    Tr::TranslatorLoadParams params;
    const std::string text = executeText("a", "b");
    EXPECT_EQ(action.importFromString(VString((text + "rest").c_str()), params), static_cast<int>(text.size()));
}

TEST(ExecuteFileActionText, RefusesOtherTextsAndThrowsOnShortFields)
{
    for (const char* text : {"exf10001a0000", "ExF2", "ExF1", "", "Pres000000"}) {
        TTransExecuteFileAction action("keep", "this");
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action.importFromString(VString(text), params), 0) << text;
        ASSERT_EQ(messages.lines.size(), 1u) << text;
        const std::string& line = messages.lines[0];
        EXPECT_EQ(line.compare(line.size() - 14, 14, "corrupt action"), 0) << line;
        EXPECT_STREQ(action.GetFilename().c_str(), "keep");
    }
    for (const char* text : {"ExF10009abc", "ExF10001a", "ExF10001a00"}) {
        TTransExecuteFileAction action("keep", "this");
        Tr::TranslatorLoadParams params;
        try {
            action.importFromString(VString(text), params);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), "Wrong string format") << text;
        }
        EXPECT_STREQ(action.GetFilename().c_str(), "keep") << "nothing changes: " << text;
        EXPECT_STREQ(action.GetParams().c_str(), "this") << "nothing changes: " << text;
    }
}

TEST(ExecuteFileActionDisplay, ShowsTheFileItStartsOrTheProjectItLoads)
{
    struct Case {
        const char* file;
        const char* parameters;
        const char* display;
    };
    const Case cases[] = {
        {"", "", "[no file set]"},
        {"\"\"", "-x", "[no file set]"},
        {"/home/me/Songs/song.vqxp", "", "Load project: song.vqxp"},
        {"Live Set.VQXP", "", "Load project: Live Set.VQXP"},
        {"\"/usr/local/bin/my app\"", "", "Start/show: my app"},
        {"tools/run.sh", "-x 1", "Start/show: tools/run.sh -x 1"},
        {"/Applications/Synth.app", "--preset \"A B\"", "Start/show: Synth.app --preset \"A B\""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(TTransExecuteFileAction(c.file, c.parameters).getDisplayText().c_str(), c.display) << c.file;
}

TEST(ExecuteFileActionText, RegistersAsOutgoingOnlyAndClonesWithItsDelay)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> made(Tr::CreateTransAction(VString("ExF1"), incoming));
        auto* action = dynamic_cast<TTransExecuteFileAction*>(made.get());
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getDirection(), 0) << "outgoing whatever is asked";
        EXPECT_EQ(action->getActionType(), Tr::ttExecute);
        EXPECT_EQ(action->getOutgoingContext(), 3);
        EXPECT_EQ(action->getProperties(), 2);
        EXPECT_STREQ(action->GetMagic().c_str(), "ExF1");
    }
    TTransExecuteFileAction original("run.sh", "-v");
    original.setDelay(Tr::duMillis, Tr::TVarOrNumber(250));
    std::unique_ptr<Tr::TTransAction> copy(original.clone());
    EXPECT_STREQ(copy->exportToString().c_str(), original.exportToString().c_str());
    EXPECT_EQ(copy->getDelayUnit(), Tr::duMillis);
    EXPECT_EQ(copy->getDelayValue().getNumber(), 250);
}

// ---- Through the engine ----

namespace {

class ExecuteFileActionThreads : public EngineActionFixture {
protected:
    void SetUp() override
    {
        EngineActionFixture::SetUp();
        params()->logLines.store(1);
        setLogging(false, true);
    }

    // An executable shell script in the test's folder.
    void writeScript(const std::string& name, const std::string& body)
    {
        writeBytes(name, "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(path(name).c_str(), 0755), 0);
    }
    // A script that writes each argument in brackets, one a line, to the file out.
    void writeArgumentsScript(const std::string& name, const std::string& out)
    {
        writeScript(name, "printf '[%s]\\n' \"$@\" > '" + path(out) + ".tmp' && mv '" + path(out) + ".tmp' '" +
                              path(out) + "'");
    }
    bool appears(const std::string& name)
    {
        return eventually([&] { return exists(name); });
    }
    // Every program started by the tests has ended and been collected.
    static bool allProgramsCollected()
    {
        return eventually([] { return Vesk::getStartedFilesRunningForTesting() == 0; });
    }
};

}  // namespace

TEST_F(ExecuteFileActionThreads, AScriptNamedWithBlanksAndQuotesGetsItsParametersAsText)
{
    const std::string script = "run \"this\" it's.sh";
    writeArgumentsScript(script, "args.txt");
    const std::string parameters = "\"two words\" semi;colon $(touch " + path("pwned") + ") `touch " +
                                   path("pwned2") + "` it's|cat >" + path("pwned3") + " && echo";
    // A relative name: found in the project's folder, not in the process's working folder.
    load(ActionProject().preset("P").translator(rawMidi("90 3C 7F"), executeText(script, parameters)));
    push("90 3C 7F");
    ASSERT_TRUE(appears("args.txt"));
    EXPECT_EQ(readBytes("args.txt"), "[two words]\n[semi;colon]\n[$(touch]\n[" + path("pwned") + ")]\n[`touch]\n[" +
                                         path("pwned2") + "`]\n[it's|cat]\n[>" + path("pwned3") + "]\n[&&]\n[echo]\n");
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists("pwned2"));
    EXPECT_FALSE(exists("pwned3"));
    flush();
    EXPECT_TRUE(log.has("OUT Executed \"" + path(script) + "\" " + parameters));
    EXPECT_TRUE(allProgramsCollected());
}

TEST_F(ExecuteFileActionThreads, IncomingMidiValuesBuildTheNameAndTheParameters)
{
    writeArgumentsScript("script 60.sh", "sixty.txt");
    load(ActionProject().preset("P").translator(rawMidi("90 oo 7F"), executeText("script %oo%.sh", "value=%oo%")));
    push("90 3C 7F");
    ASSERT_TRUE(appears("sixty.txt"));
    EXPECT_EQ(readBytes("sixty.txt"), "[value=60]\n");
    flush();
    EXPECT_TRUE(log.has("OUT Executed \"" + path("script 60.sh") + "\" value=60"));
    EXPECT_TRUE(allProgramsCollected());
}

TEST_F(ExecuteFileActionThreads, AMalformedVariableReferenceStartsNothingAndSaysWhy)
{
    writeArgumentsScript("run.sh", "args.txt");
    load(ActionProject()
             .preset("P")
             .translator(rawMidi("90 3C 7F"), executeText("run.sh", "100%"))
             .translator(rawMidi("90 3D 7F"), executeText("run.sh", ""))
             .translator(rawMidi("90 3E 7F"), executeText("missing", "x")));
    push("90 3C 7F");
    flush();
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> expected = {
        "OUT Error parsing filename 'run.sh' and parameters '100%':",
        "MSG  unterminated % section. Specify %% for a single percent character.",
    };
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), expected);

    // The same script without the faulty parameters runs, and a missing program is reported.
    push("90 3D 7F");
    ASSERT_TRUE(appears("args.txt"));
    push("90 3E 7F");
    flush();
    EXPECT_TRUE(log.has("OUT Error: Cannot execute \"" + path("missing") + "\" x"));
    EXPECT_TRUE(allProgramsCollected());
}

// Bundles and documents open through the desktop's opening command; here a script stands in
// for it and writes what it was given.
TEST_F(ExecuteFileActionThreads, AnApplicationBundleStartsWithTheParametersAsItsArguments)
{
    writeArgumentsScript("opener.sh", "opened.txt");
    qxplatform::OpenerCommand opener;
    opener.command = {path("opener.sh")};
    opener.argumentsOption = "--args";
    qxplatform::setOpenerCommand(opener);
    load(ActionProject().preset("P").translator(rawMidi("90 3C 7F"),
                                                executeText("Synth.app", "--preset \"A B\" $(x)")));
    push("90 3C 7F");
    const bool opened = appears("opened.txt");
    qxplatform::resetWorkspaceForTesting();
    ASSERT_TRUE(opened);
    EXPECT_EQ(readBytes("opened.txt"), "[" + path("Synth.app") + "]\n[--args]\n[--preset]\n[A B]\n[$(x)]\n");
    EXPECT_TRUE(allProgramsCollected());
}

TEST_F(ExecuteFileActionThreads, AProgramThatRunsOnHoldsUpNoOtherQueuedAction)
{
    writeScript("wait.sh", "touch '" + path("started") + "'\nwhile [ ! -f '" + path("release") +
                               "' ]; do sleep 0.02; done\ntouch '" + path("finished") + "'");
    load(ActionProject()
             .preset("P")
             .translator(rawMidi("90 3C 7F"), executeText("wait.sh", ""))
             .translator(rawMidi("90 3D 7F"), "Pres04" + encoded("Other"))
             .preset("Other", false));
    push("90 3C 7F");
    ASSERT_TRUE(appears("started"));
    // The preset switch runs on the same dispatcher thread while the program still waits for
    // its release file, which only this test writes.
    push("90 3D 7F");
    EXPECT_TRUE(eventually([&] { return activeFlags() == "11"; }));
    EXPECT_FALSE(exists("finished"));
    writeBytes("release", "");
    EXPECT_TRUE(appears("finished"));
    EXPECT_TRUE(allProgramsCollected());
}

TEST_F(ExecuteFileActionThreads, TheEngineGoesWhileAStartedProgramStillRuns)
{
    writeScript("wait.sh", "touch '" + path("started") + "'\nwhile [ ! -f '" + path("release") +
                               "' ]; do sleep 0.02; done\ntouch '" + path("finished") + "'");
    load(ActionProject().preset("P").translator(rawMidi("90 3C 7F"), executeText("wait.sh", "")));
    push("90 3C 7F");
    ASSERT_TRUE(appears("started"));
    engine.reset();
    writeBytes("release", "");
    EXPECT_TRUE(appears("finished"));
    EXPECT_TRUE(allProgramsCollected());
}

// A project that was never saved has no folder: a relative name is not made into one at the
// root of the file system, and a bare program name is looked up in the PATH.
TEST_F(ExecuteFileActionThreads, WithoutAProjectFileANameIsUsedAsItIs)
{
    load(ActionProject().preset("P").translator(rawMidi("90 3C 7F"), executeText("true", "")));
    project()->SetFilename(VString());
    push("90 3C 7F");
    flush();
    EXPECT_TRUE(log.has("OUT Executed \"true\" "));
    EXPECT_TRUE(allProgramsCollected());
}

TEST_F(ExecuteFileActionThreads, AProjectFileNeedsTheMasterThatOwnsTheEngine)
{
    writeBytes("other.vqxp", "[Project]\nVersion=2\n[Preset.0]\nName=Other\nActive=1\n");
    load(ActionProject()
             .preset("P")
             .translator(rawMidi("90 3C 7F"), executeText("missing.vqxp", ""))
             .translator(rawMidi("90 3D 7F"), executeText("other.vqxp", "")));
    push("90 3C 7F");
    flush();
    EXPECT_TRUE(log.has("OUT ERROR: project file to load not found: missing.vqxp"));
    // This engine belongs to no master: nothing replaces its project.
    push("90 3D 7F");
    flush();
    EXPECT_TRUE(log.has("OUT ERROR: cannot load project file: other.vqxp"));
    EXPECT_EQ(activeFlags(), "1");
    EXPECT_STREQ(project()->GetPreset(0)->GetName().c_str(), "P");
}

namespace {

class ExecuteFileProjectThreads : public MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        createWithSettings();
    }
    void TearDown() override
    {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    // Every announcement so far, kept across takes.
    bool announced(const std::string& event)
    {
        for (const std::string& e : recorder.take())
            seen.push_back(e);
        for (const std::string& e : seen)
            if (e == event)
                return true;
        return false;
    }
    std::vector<std::string> seen;
};

}  // namespace

// The project-opened event of the first project loads the second from the dispatcher: the
// running project, with the translator whose action is running, is closed and replaced.
TEST_F(ExecuteFileProjectThreads, AProjectOpenedTriggerLoadsTheNextProjectFromItsFolder)
{
    writeBytes("song 2.vqxp", "[Project]\nVersion=2\n[Preset.0]\nName=Second\nActive=1\n");
    writeBytes("first.vqxp", "[Project]\nVersion=2\n[Preset.0]\nName=First\nActive=1\nName0=t\nIncoming0=EnDi02\n"
                             "Outgoing0=" + executeText("song %oo%.vqxp", "") + "\nOptions0=Actv01Stop00OutO00\n");
    master->Start();
    ASSERT_NE(master->getEngine(), nullptr);
    ActionLog log;
    Tr::TGlobalTranslateParams* params = master->getEngine()->GetGlobalParams();
    params->logListener.store(&log);
    params->logOutgoing.store(1);

    master->SetProjectFilename(path("first.vqxp").c_str(), 1);
    ASSERT_EQ(master->LoadProject(), 1);
    // The opened event carries 2 in oo: "song %oo%.vqxp" names "song 2.vqxp".
    EXPECT_TRUE(eventually([&] { return announced("projectStarted song 2.vqxp"); }));
    EXPECT_TRUE(eventually([&] { return log.has("OUT Loaded project file: song 2.vqxp"); }));
    EXPECT_STREQ(master->GetProjectFilename().c_str(), path("song 2.vqxp").c_str());
    Tr::TPresetHandler* project = master->GetPresetHandler();
    ASSERT_EQ(project->GetCount(), 1);
    EXPECT_STREQ(project->GetPreset(0)->GetName().c_str(), "Second");
    params->logListener.store(nullptr);
}

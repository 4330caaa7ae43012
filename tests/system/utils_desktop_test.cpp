#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_paths.h"
#include "platform/app_shell.h"
#include "platform/file_url.h"
#include "platform/login_items.h"
#include "platform/workspace.h"
#include "system/Utils.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

using namespace Vesk;
using qxplatform::UiObject;

namespace {

VString V(const std::string& text) {
    return VString(text.c_str());
}

// ---- Login items ----

class LoginItems : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        env.set("XDG_CONFIG_HOME", path("config"));
    }
    void TearDown() override {
        qxplatform::setLoginItemsUnavailableForTesting(false);
        TempFolderTest::TearDown();
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(path("config/autostart"))) return names;
        for (const auto& entry : std::filesystem::directory_iterator(path("config/autostart")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedEnv env;
};

TEST_F(LoginItems, AddingTwiceLeavesOneItemAndRemovingTwiceSucceeds) {
    const VString application = V(path("Apps/Vesk Zintra.app"));
    EXPECT_EQ(IsProgramInAutostart("Vesk Zintra", application), 0);
    EXPECT_EQ(AddProgramToAutostart("Vesk Zintra", application, "-hidden", 1), 1);
    EXPECT_EQ(AddProgramToAutostart("Vesk Zintra", application, "-hidden", 1), 1);
    EXPECT_EQ(entries(), std::vector<std::string>{"Vesk Zintra.desktop"});
    EXPECT_EQ(IsProgramInAutostart("", application), 1);

    EXPECT_EQ(RemoveProgramFromAutostart("Vesk Zintra", application), 1);
    EXPECT_EQ(IsProgramInAutostart("Vesk Zintra", application), 0);
    EXPECT_EQ(RemoveProgramFromAutostart("Vesk Zintra", application), 1);
    EXPECT_TRUE(entries().empty());
}

TEST_F(LoginItems, EntryStartsTheProgramWhateverItsPathHolds) {
    const std::string program = path("odd dir/a \"b\" $HOME `x` \\y 100%.bin");
    ASSERT_EQ(AddProgramToAutostart("Odd", V(program), "", 0), 1);
    std::ifstream in(path("config/autostart/Odd.desktop"));
    std::stringstream text;
    text << in.rdbuf();
    // Desktop-entry quoting inside the value escaping, so other desktop tools start the same file.
    EXPECT_NE(text.str().find("Exec=\"" + path("odd dir/a \\\\\"b\\\\\" \\\\$HOME \\\\`x\\\\` \\\\\\\\y 100%%.bin") + "\"\n"),
              std::string::npos)
        << text.str();
    EXPECT_EQ(IsProgramInAutostart("", V(program)), 1);
    EXPECT_EQ(IsProgramInAutostart("", V(path("odd dir/a"))), 0);
}

TEST_F(LoginItems, EntriesOfTheUserAndOfOtherProgramsAreRecognisedAndLeftAlone) {
    std::filesystem::create_directories(path("config/autostart"));
    writeBytes("config/autostart/other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --tray\n");
    writeBytes("config/autostart/mine.desktop",
               "[Desktop Entry]\nName=Mine\nExec = /opt/vesk/bin/zintra -hidden\n[Desktop Action x]\nExec=/opt/x\n");
    writeBytes("config/autostart/notes.txt", "Exec=/opt/vesk/bin/zintra\n");

    EXPECT_EQ(IsProgramInAutostart("", "/opt/vesk/bin/zintra"), 1);
    EXPECT_EQ(IsProgramInAutostart("", "/opt/x"), 0);
    EXPECT_EQ(AddProgramToAutostart("zintra", "/opt/vesk/bin/zintra", "", 0), 1);
    EXPECT_EQ(RemoveProgramFromAutostart("", "/opt/vesk/bin/zintra"), 1);
    EXPECT_EQ(entries(), (std::vector<std::string>{"notes.txt", "other.desktop"}));
    EXPECT_EQ(IsProgramInAutostart("", "/usr/bin/other"), 1);
}

TEST_F(LoginItems, EntryNameIsAPlainFileNameInTheAutostartFolder) {
    ASSERT_EQ(AddProgramToAutostart("../../escape", "/opt/a/Zintra.app", "", 0), 1);
    ASSERT_EQ(AddProgramToAutostart(".hidden", "/opt/b/Zintra.app", "", 0), 1);
    ASSERT_EQ(AddProgramToAutostart("", "/opt/c/.app", "", 0), 1);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Zintra-2.desktop", "Zintra.desktop", "login-item.desktop"}));
    EXPECT_FALSE(exists("escape.desktop"));
    EXPECT_EQ(IsProgramInAutostart("", "/opt/a/Zintra.app"), 1);
    EXPECT_EQ(IsProgramInAutostart("", "/opt/b/Zintra.app"), 1);
}

TEST_F(LoginItems, ExistingEntryOrLinkAtTheNameIsNeverOverwritten) {
    std::filesystem::create_directories(path("config/autostart"));
    writeBytes("target", "precious");
    std::filesystem::create_symlink(path("target"), path("config/autostart/Zintra.desktop"));
    ASSERT_EQ(AddProgramToAutostart("Zintra", "/opt/Zintra", "", 0), 1);
    EXPECT_EQ(readBytes("target"), "precious");
    EXPECT_TRUE(exists("config/autostart/Zintra-2.desktop"));
}

TEST_F(LoginItems, ProgramPathsThatAnEntryCannotHoldAreRefused) {
    EXPECT_EQ(AddProgramToAutostart("x", "relative/prog", "", 0), 0);
    EXPECT_EQ(AddProgramToAutostart("x", "/opt/line\nExec=/bin/evil", "", 0), 0);
    EXPECT_TRUE(entries().empty());
}

TEST_F(LoginItems, UnavailableListGivesZeroEverywhere) {
    ASSERT_EQ(AddProgramToAutostart("Zintra", "/opt/Zintra", "", 0), 1);
    qxplatform::setLoginItemsUnavailableForTesting(true);
    EXPECT_EQ(AddProgramToAutostart("Zintra", "/opt/Zintra", "", 0), 0);
    EXPECT_EQ(IsProgramInAutostart("Zintra", "/opt/Zintra"), 0);
    EXPECT_EQ(RemoveProgramFromAutostart("Zintra", "/opt/Zintra"), 0);
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(LoginItems, FindingAnItemNeedsAUrlAndAList) {
    ASSERT_EQ(AddProgramToAutostart("Zintra", "/opt/Zintra", "", 0), 1);
    qxplatform::LoginItemList* list = qxplatform::loginItemsOpen();
    ASSERT_NE(list, nullptr);
    const std::string url = qxplatform::fileUrlFromPath("/opt/Zintra");
    EXPECT_EQ(OSX_findAutostartItem(nullptr, list), nullptr);
    EXPECT_EQ(OSX_findAutostartItem(url.c_str(), nullptr), nullptr);
    const auto item = OSX_findAutostartItem(url.c_str(), list);
    qxplatform::loginItemsRelease(list);
    ASSERT_NE(item, nullptr);  // still the caller's after the list is gone
    EXPECT_EQ(item->entryFile, path("config/autostart/Zintra.desktop"));
}

// ---- Dock, windows and folder icons ----

class DesktopShell : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        qxplatform::resetAppShellForTesting();
        qxplatform::resetWorkspaceForTesting();
    }
    void TearDown() override {
        qxplatform::resetAppShellForTesting();
        qxplatform::resetWorkspaceForTesting();
        qxplatform::setMainBundlePathForTesting("");
        TempFolderTest::TearDown();
    }
};

TEST_F(DesktopShell, DockRequestsReachTheApplication) {
    using qxplatform::ActivationPolicy;
    using qxplatform::AttentionRequest;
    bounceApplicationIcon(true);
    bounceApplicationIcon(false);
    showApplicationIcon(false);
    showApplicationIcon(true);
    bringApplicationToFront();
    const qxplatform::AppShellRecord record = qxplatform::appShellRecord();
    EXPECT_EQ(record.attentionRequests, (std::vector<AttentionRequest>{AttentionRequest::Critical, AttentionRequest::Informational}));
    EXPECT_EQ(static_cast<int>(record.attentionRequests[1]), 10);
    EXPECT_EQ(record.activationPolicies, (std::vector<ActivationPolicy>{ActivationPolicy::Accessory, ActivationPolicy::Regular}));
    EXPECT_EQ(record.activations, 1);
}

TEST_F(DesktopShell, ForegroundWindowIsTheHandlesWindowOrTheHandleItself) {
    UiObject window, view, orphanView;
    view.answersWindow = true;
    view.window = &window;
    orphanView.answersWindow = true;
    EXPECT_EQ(SetForegroundWindow(nullptr), 0);
    EXPECT_EQ(SetForegroundWindow(&view), 1);
    EXPECT_EQ(SetForegroundWindow(&window), 1);
    EXPECT_EQ(SetForegroundWindow(&orphanView), 1);
    EXPECT_EQ(qxplatform::appShellRecord().windowsBroughtToFront, (std::vector<UiObject*>{&window, &window}));
}

TEST_F(DesktopShell, UnsavedChangesMarkFollowsTheParentChain) {
    UiObject top, panel, sheet, detached;
    sheet.parentWindow = &panel;
    panel.parentWindow = &top;
    panel.answersDocumentEdited = false;  // skipped, but its parent is still reached
    detached.answersParentWindow = false;
    detached.parentWindow = &top;

    EXPECT_EQ(setWindowHasUnsavedChangesImpl(nullptr, 1), 0);
    EXPECT_EQ(setWindowHasUnsavedChanges(1), 0);

    EXPECT_EQ(setWindowHasUnsavedChangesImpl(&sheet, 1), 2);
    EXPECT_EQ(setWindowHasUnsavedChangesImpl(&detached, 0), 1);
    using Mark = std::pair<UiObject*, bool>;
    EXPECT_EQ(qxplatform::appShellRecord().documentEditedMarks,
              (std::vector<Mark>{{&sheet, true}, {&top, true}, {&detached, false}}));

    qxplatform::resetAppShellForTesting();
    qxplatform::setAppWindowsForTesting(nullptr, &sheet);
    EXPECT_EQ(setWindowHasUnsavedChanges(0), 1);
    EXPECT_EQ(qxplatform::appShellRecord().documentEditedMarks, (std::vector<Mark>{{&sheet, false}, {&top, false}}));
}

TEST_F(DesktopShell, FolderIconComesFromTheBundleResourcesOrAnAbsolutePath) {
    std::filesystem::create_directories(path("X.app/Contents/Resources"));
    std::filesystem::create_directories(path("folder"));
    writeBytes("X.app/Contents/Resources/folder.icns", "icon");
    writeBytes("other.icns", "icon");
    qxplatform::setMainBundlePathForTesting(path("X.app"));

    EXPECT_EQ(setFolderIcon(V(path("folder")), "folder.icns"), 1);
    EXPECT_EQ(setFolderIcon(V(path("folder")), V(path("other.icns"))), 1);
    EXPECT_EQ(setFolderIcon(V(path("folder")), "missing.icns"), 0);
    EXPECT_EQ(setFolderIcon(V(path("nofolder")), V(path("other.icns"))), 0);
    const auto requests = qxplatform::folderIconRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].imageFile, path("X.app/Contents/Resources/folder.icns"));
    EXPECT_EQ(requests[1].imageFile, path("other.icns"));
    EXPECT_EQ(requests[2].imageFile, path("X.app/Contents/Resources/missing.icns"));
}

TEST(DesktopShellThreads, RequestsFromManyThreadsAreAllRecorded) {
    qxplatform::resetAppShellForTesting();
    UiObject window;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&window] {
            for (int i = 0; i < 250; ++i) {
                bounceApplicationIcon(i % 2 == 0);
                setWindowHasUnsavedChangesImpl(&window, 1);
                qxplatform::appShellRecord();
            }
        });
    for (std::thread& thread : threads) thread.join();
    const qxplatform::AppShellRecord record = qxplatform::appShellRecord();
    EXPECT_EQ(record.attentionRequests.size(), 1000u);
    EXPECT_EQ(record.documentEditedMarks.size(), 1000u);
    qxplatform::resetAppShellForTesting();
}

// ---- Opening files ----

// Scripts in a temporary folder that write the arguments they received, one per line, into
// the file "record" there.
class ExecuteFileTest : public TempFolderTest {
protected:
    void TearDown() override {
        qxplatform::resetWorkspaceForTesting();
        TempFolderTest::TearDown();
    }

    std::string makeScript(const std::string& name, const std::string& body, bool interpreterLine = true) {
        writeBytes(name, (interpreterLine ? "#!/bin/sh\n" : "") + body);
        chmod(path(name).c_str(), 0755);
        return path(name);
    }
    std::string makeRecorder(const std::string& name, bool interpreterLine = true, int status = 0) {
        return makeScript(name,
                          "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path("record") +
                              "'\nexit " + std::to_string(status) + "\n",
                          interpreterLine);
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        std::istringstream in(readBytes("record"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Documents and bundles are handed to a recorder standing in for the opening command, with
    // the options of the macOS command.
    void useRecordingOpener() {
        qxplatform::OpenerCommand opener;
        opener.command = {makeRecorder("opener")};
        opener.newInstanceOption = "-n";
        opener.argumentsOption = "--args";
        qxplatform::setOpenerCommand(opener);
    }
};

TEST_F(ExecuteFileTest, ScriptsWithAnyNameRunAsThemselvesWithSeparateArguments) {
    const std::vector<std::string> names = {
        "plain",          "with space.sh",       "semi;touch canary;.sh", "quote'single.sh",
        "double\"q.sh",   "back`touch canary`.sh", "$(touch canary).sh",   "amp&touch canary&.sh",
        "-leading-dash",
    };
    for (const std::string& name : names) {
        const std::string script = makeRecorder(name);
        ASSERT_EQ(ExecuteFile(V(script), "one \"two words\" th'ree $HOME;x", "", 0), 1) << name;
        EXPECT_EQ(recorded(), (std::vector<std::string>{script, "one", "two words", "th'ree", "$HOME;x"})) << name;
        std::filesystem::remove(path("record"));
    }
    EXPECT_FALSE(exists("canary"));
}

TEST_F(ExecuteFileTest, QuotedFileNameLosesOnePairOfQuotes) {
    const std::string script = makeRecorder("my script.sh");
    EXPECT_EQ(ExecuteFile(V("\"" + script + "\""), "", "", 0), 1);
    EXPECT_EQ(recorded(), std::vector<std::string>{script});
}

TEST_F(ExecuteFileTest, ScriptWithoutInterpreterLineRunsAsAShellScriptFile) {
    const std::string script = makeRecorder("no shebang;touch canary", false);
    EXPECT_EQ(ExecuteFile(V(script), "a \"b c\"", "", 0), 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{script, "a", "b c"}));
    EXPECT_FALSE(exists("canary"));
}

TEST_F(ExecuteFileTest, ResultIsOneOnlyForExitStatusZero) {
    EXPECT_EQ(ExecuteFile(V(makeRecorder("three.sh", true, 3)), "", "", 0), 0);
    EXPECT_EQ(ExecuteFile(V(makeRecorder("three", false, 3)), "", "", 0), 0);
    EXPECT_EQ(ExecuteFile(V(makeScript("killed.sh", "kill -9 $$\n")), "", "", 0), 0);
    EXPECT_EQ(ExecuteFile(V(path("missing.sh")), "", "", 0), 0);
    writeBytes("not-executable.sh", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(ExecuteFile(V(path("not-executable.sh")), "", "", 0), 0);
    EXPECT_EQ(ExecuteFile(VString(), "", "", 0), 0);
}

TEST_F(ExecuteFileTest, ProgramWithoutFolderIsLookedUpInThePath) {
    EXPECT_EQ(ExecuteFile("true", "", "", 0), 1);
    EXPECT_EQ(ExecuteFile("false", "", "", 0), 0);
}

TEST_F(ExecuteFileTest, CommandRunsNoMatterWhatTheWorkingDirectoryArgumentSays) {
    const std::string script = makeRecorder("run.sh");
    EXPECT_EQ(ExecuteFile(V(script), "", V(path("does not exist")), 0), 1);
}

TEST_F(ExecuteFileTest, DocumentsOpenAsFileUrlsNamingExactlyThatFile) {
    useRecordingOpener();
    const std::string opener = path("opener");
    struct Case {
        std::string file, url;
    };
    const std::vector<Case> cases = {
        {"/Users/x/My File's.txt", "file:///Users/x/My%20File%27s.txt"},
        {"/d/a#b?c%d\"e.pdf", "file:///d/a%23b%3Fc%25d%22e.pdf"},
        {"/d/semi;colon & `x`.mid", "file:///d/semi%3Bcolon%20%26%20%60x%60.mid"},
        {"/d/caf\xC3\xA9.txt", "file:///d/caf%C3%A9.txt"},
        {"\"/d/quoted name.txt\"", "file:///d/quoted%20name.txt"},
        {"relative/doc.txt", "file:///relative/doc.txt"},
        {"/d/upper.SH", "file:///d/upper.SH"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExecuteFile(V(c.file), "", "", 0), 1) << c.file;
        EXPECT_EQ(recorded(), (std::vector<std::string>{opener, c.url})) << c.file;
    }
}

TEST_F(ExecuteFileTest, BundleOpensAsNewInstanceWithItsArguments) {
    useRecordingOpener();
    EXPECT_EQ(ExecuteFile("/Applications/My App.app", "-a \"two words\"", "", 1), 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{path("opener"), "-n", "/Applications/My App.app", "--args", "-a",
                                                    "two words"}));
    EXPECT_EQ(ExecuteFile("/Applications/My App.app", "", "", 0), 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{path("opener"), "/Applications/My App.app"}));
}

TEST_F(ExecuteFileTest, OpenerWithoutOptionsGetsTheArgumentsAfterTheDocument) {
    qxplatform::OpenerCommand opener;
    EXPECT_EQ(opener.command, std::vector<std::string>{"xdg-open"});
    EXPECT_EQ(qxplatform::openerCommand().command, std::vector<std::string>{"xdg-open"});
    opener.command = {makeRecorder("opener"), "--fixed"};
    qxplatform::setOpenerCommand(opener);
    EXPECT_EQ(ExecuteFile("/d/song.mid", "x y", "", 1), 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{path("opener"), "--fixed", "file:///d/song.mid", "x", "y"}));
}

TEST_F(ExecuteFileTest, FailingOpenerGivesZero) {
    qxplatform::OpenerCommand opener;
    opener.command = {makeRecorder("opener", true, 4)};
    qxplatform::setOpenerCommand(opener);
    EXPECT_EQ(ExecuteFile("/d/song.mid", "", "", 0), 0);
    opener.command = {path("no opener here")};
    qxplatform::setOpenerCommand(opener);
    EXPECT_EQ(ExecuteFile("/d/song.mid", "", "", 0), 0);
}

// StartFile hands the wait for the program to a helper thread of its own.
class StartFileThreads : public ExecuteFileTest {};

TEST_F(StartFileThreads, ReturnsWhileTheProgramRunsAndCollectsItsEnd) {
    const std::string script =
        makeScript("wait.sh", "while [ ! -f '" + path("release") + "' ]; do sleep 0.02; done\nexit 3\n");
    // The program ends only once this test writes its release file.
    ASSERT_EQ(StartFile(V(script), "", "", 0), 1);
    EXPECT_GE(getStartedFilesRunningForTesting(), 1);
    writeBytes("release", "");
    EXPECT_TRUE(qxtest::eventually([] { return getStartedFilesRunningForTesting() == 0; }));
}

TEST_F(StartFileThreads, StartedMeansStartedWhateverTheProgramEndsWith) {
    struct Case {
        std::string file;
        std::string arguments;
        int result;
        std::vector<std::string> recorded;  // empty: nothing to wait for
    };
    useRecordingOpener();
    const std::string failing = makeRecorder("three.sh", true, 3);
    const std::string plain = makeRecorder("no shebang", false);
    const std::vector<Case> cases = {
        {failing, "a \"b c\"", 1, {failing, "a", "b c"}},
        {plain, "x;y", 1, {plain, "x;y"}},
        {"/Applications/My App.app", "-a $(b)", 1, {path("opener"), "/Applications/My App.app", "--args", "-a", "$(b)"}},
        {path("missing.sh"), "", 0, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("record"));
        EXPECT_EQ(StartFile(V(c.file), V(c.arguments), "", 0), c.result) << c.file;
        if (!c.recorded.empty()) {
            EXPECT_TRUE(qxtest::eventually([&] { return recorded() == c.recorded; })) << c.file;
        }
        EXPECT_TRUE(qxtest::eventually([] { return getStartedFilesRunningForTesting() == 0; })) << c.file;
    }
}

}  // namespace

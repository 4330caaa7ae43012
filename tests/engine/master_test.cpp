// The master object: its lifecycle and listeners, messages and the log file, the settings file
// with its backups, and opening, starting and closing projects.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "engine/TrEngine.h"
#include "midi/vmidi.h"
#include "platform/file_url.h"
#include "platform/workspace.h"
#include "system/Utils.h"
#include "system/appsettings.h"
#include "system/errormessages.h"
#include "system/vfile.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/fresh_process.h"

using namespace qxtest;
using Tr::TQXMaster;
using Vesk::VString;

namespace {

using Events = std::vector<std::string>;

struct OrderListener : Tr::QXMasterListener {
    OrderListener(std::vector<std::string>* order, std::string id) : order(order), id(std::move(id)) {}
    void QXMaster_init() override { order->push_back(id); }
    std::vector<std::string>* order;
    std::string id;
};

class ErrorLines : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(Vesk::errorMessageType2string(type).c_str() + std::string(": ") + text.c_str());
    }
    int count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct ScopedErrorLines : ErrorLines {
    ScopedErrorLines() { Vesk::ErrorMessages::addListener(this); }
    ~ScopedErrorLines() override { Vesk::ErrorMessages::removeListener(this); }
};

const char* const kProject = "[Project]\nVersion=2\n[Preset.0]\nName=P\nActive=1\n";

}  // namespace

// ---- Lifecycle ----

class MasterLifecycle : public MasterFixture {};

TEST_F(MasterLifecycle, StartOnAFreshMasterRunsEveryEarlierStepInOrder)
{
    master->Start();
    // An empty command line is not parsed, so its listeners hear nothing of it.
    EXPECT_EQ(recorder.take(), (Events{"init", "loadSettings", "settingsLoaded", "starting", "started"}));
    EXPECT_EQ(master->getState(), TQXMaster::stStarted);
    master->Start();
    master->Init();
    master->Create();
    EXPECT_TRUE(recorder.take().empty()) << "a step runs once";
}

TEST_F(MasterLifecycle, ListenersAreCalledLastRegisteredFirstAndOnlyOnce)
{
    std::vector<std::string> order;
    OrderListener a(&order, "A"), b(&order, "B");
    TQXMaster::AddListener(&a);
    TQXMaster::AddListener(&b);
    TQXMaster::AddListener(&a);
    TQXMaster::AddListener(nullptr);
    master->Init();
    TQXMaster::RemoveListener(&a);
    TQXMaster::RemoveListener(&b);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
}

TEST_F(MasterLifecycle, CloseAnnouncesOnceAndEndsTheEngine)
{
    master->Start();
    recorder.take();
    master->Close();
    EXPECT_EQ(recorder.take(), (Events{"saveSettings", "settingsSaved", "closing", "closed"}));
    EXPECT_TRUE(master->isClosed());
    EXPECT_EQ(master->getEngine(), nullptr);
    EXPECT_EQ(master->GetPresetHandler(), nullptr);
    master->Close();
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(master->LoadProject(), 0) << "projects need the engine";
}

TEST_F(MasterLifecycle, CloseOptionMakesStartDoNothingAndCloseWriteNoSettings)
{
    struct Case {
        const char* arg;
        bool close;
    };
    for (const Case& c : {Case{"-close", true}, Case{"/CLOSE", true}, Case{"-Close", true}, Case{"-closed", false},
                          Case{"close", false}}) {
        SCOPED_TRACE(c.arg);
        std::filesystem::remove(settingsFile());
        std::filesystem::remove(path("settings_Backup.vqxs"));
        TQXMaster::RemoveListener(&recorder);
        delete master;
        master = new TQXMaster;
        TQXMaster::AddListener(&recorder);
        Vesk::VStringList args;
        args.add(c.arg);
        master->setCommandLineArgs(args);
        createWithSettings();
        master->LoadSettings();
        recorder.take();
        master->Start();
        EXPECT_EQ(master->getState(), c.close ? TQXMaster::stSettingsLoaded : TQXMaster::stStarted);
        master->Close();
        EXPECT_EQ(Vesk::FileExists(settingsFile().c_str()), c.close ? 0 : 1);
    }
}

TEST(MasterFree, FreeingWithoutAMasterStillMarksItFreed)
{
    inFreshProcess([] {
        TQXMaster::setInstanceForTesting(nullptr);
        Tr::FreeQXMaster();
        EXPECT_EQ(Tr::isQXMasterAllocated(), 0);
        std::vector<std::string> order;
        OrderListener late(&order, "late");
        TQXMaster::AddListener(&late);
        TQXMaster* fresh = Tr::GetQXMaster();
        fresh->Init();
        EXPECT_TRUE(order.empty()) << "no list is made after the master was freed";
    });
}

// ---- Messages and the log file ----

class MasterMessages : public MasterFixture {
protected:
    std::string logFile() const { return path("qx.log"); }
};

TEST_F(MasterMessages, EachImportanceReachesItsOutputs)
{
    struct Case {
        int importance, debug, verbose;
        bool out, log;
    };
    const Case cases[] = {
        {0, 0, 0, false, false}, {0, 0, 1, false, false}, {0, 1, 0, true, true},  {1, 0, 0, false, true},
        {1, 0, 1, true, true},   {1, 1, 0, true, true},   {2, 0, 0, true, true},  {3, 0, 0, true, true},
    };
    master->setLogFileName(logFile().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.importance << " debug " << c.debug << " verbose " << c.verbose);
        master->SetDebug(c.debug);
        master->SetVerbose(c.verbose);
        std::filesystem::remove(logFile());
        const std::string text = "text " + std::to_string(c.importance);
        testing::internal::CaptureStdout();
        master->ShowMessage(text.c_str(), c.importance);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::regex_match(out, std::regex("[0-9]+: " + text + "\n")), c.out) << out;
        const std::string log = read(logFile());
        EXPECT_EQ(std::regex_match(log, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: " +
                                                   text + "\n")),
                  c.log)
            << log;
        EXPECT_TRUE(recorder.saw(std::to_string(c.importance) + ":" + text));
    }
    master->setTimeStamp(0);
    testing::internal::CaptureStdout();
    master->ShowMessage("plain", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n");
}

TEST_F(MasterMessages, TheLogIsMovedAsidePastItsSizeLimit)
{
    master->setLogFileName(logFile().c_str());
    master->setLogSizeLimit(100);
    master->logToFile("first");
    master->logToFile(std::string(120, 'x').c_str());  // ends past the limit
    EXPECT_EQ(Vesk::FileExists(path("qx1.log").c_str()), 0);
    writeBytes("qx1.log", "older rotation\n");
    master->logToFile("fresh");
    const std::string rotated = read(path("qx1.log"));
    EXPECT_NE(rotated.find("first"), std::string::npos);
    EXPECT_EQ(rotated.find("older rotation"), std::string::npos) << "an older rotation is replaced";
    EXPECT_TRUE(std::regex_match(read(logFile()), std::regex("[-0-9 :]+: fresh\n")));
}

TEST_F(MasterMessages, ADeletedLogIsStartedAgain)
{
    master->setLogFileName(logFile().c_str());
    master->logToFile("one");
    ASSERT_TRUE(std::filesystem::remove(logFile()));
    master->logToFile("two");
    const std::string log = read(logFile());
    EXPECT_EQ(log.find("one"), std::string::npos);
    EXPECT_NE(log.find("two"), std::string::npos);
}

TEST_F(MasterMessages, TheDefaultLogLiesInAPrivateFolderOfTheUser)
{
    master->setDefaultLogFilename();
    const std::string folder = path("state/Vesk Zintra");
    EXPECT_EQ(std::string(master->getLogFileName().c_str()), folder + "/Vesk Zintra Plus.log");
    master->Create();  // the start line
    struct stat info;
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(master->getLogFileName().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(read(master->getLogFileName().c_str()).find("Vesk Zintra start."), std::string::npos);
}

TEST_F(MasterMessages, ALinkPlantedAtTheLogNameIsNotFollowed)
{
    writeBytes("victim", "precious\n");
    ASSERT_EQ(::symlink(path("victim").c_str(), logFile().c_str()), 0);
    master->setLogFileName(logFile().c_str());
    master->ShowMessage("attack", 2);
    EXPECT_EQ(read(path("victim")), "precious\n");
}

TEST_F(MasterMessages, ErrorFrameworkMessagesMapToImportances)
{
    master->Create();
    Vesk::ErrorMessages::error("e");
    Vesk::ErrorMessages::warning("w");
    Vesk::ErrorMessages::info("i");
    Vesk::ErrorMessages::debug("d");
    EXPECT_TRUE(recorder.saw("2:e"));
    EXPECT_TRUE(recorder.saw("2:w"));
    EXPECT_TRUE(recorder.saw("3:i"));
    EXPECT_TRUE(recorder.saw("0:d"));
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), master) << "the model's errors reach the log";
}

// ---- Settings ----

class MasterSettings : public MasterFixture {
protected:
    int valueIn(const std::string& file)
    {
        Vesk::VIniFile ini(file.c_str());
        if (!ini.load() || !ini.hasValue("Current", "FirstTime"))
            return -1;
        return ini.getInteger("Test", "n", -1);
    }
};

TEST_F(MasterSettings, BackupNames)
{
    struct Case {
        const char* file;
        int n;
        const char* backup;
    };
    for (const Case& c : {Case{"/a/b/S.vqxs", 1, "/a/b/S_Backup.vqxs"}, Case{"/a/b/S.vqxs", 2, "/a/b/S_Backup2.vqxs"},
                          Case{"/a/My App.vqxs", 5, "/a/My App_Backup5.vqxs"}})
        EXPECT_STREQ(Tr::QXMaster_getBackupFilename(c.file, c.n).c_str(), c.backup);
}

TEST_F(MasterSettings, FiveSavesKeepFiveRotatingBackups)
{
    createWithSettings();
    master->LoadSettings();
    for (int n = 1; n <= 6; ++n) {
        Vesk::ApplicationSettings::instance()->setInteger("Test", "n", n);
        ASSERT_EQ(master->SaveSettings(1), 1);
    }
    EXPECT_EQ(valueIn(settingsFile()), 6);
    for (int b = 1; b <= 5; ++b)
        EXPECT_EQ(valueIn(Tr::QXMaster_getBackupFilename(settingsFile().c_str(), b).c_str()), 7 - b) << b;
    EXPECT_EQ(read(settingsFile()), read(path("settings_Backup.vqxs")));
}

TEST_F(MasterSettings, AnEmptyFileIsRepairedFromItsBackup)
{
    ScopedErrorLines errors;
    writeBytes("settings.vqxs", "");
    writeBytes("settings_Backup.vqxs", "[Current]\nFirstTime=0\n[Test]\nn=42\n");
    createWithSettings();
    master->LoadSettings();
    EXPECT_EQ(errors.count("error: load settings ERROR: exists, but empty. last modified="), 1);
    EXPECT_EQ(errors.count("warning: overriding settings file with backup."), 1);
    EXPECT_EQ(errors.count("info: load settings OK:"), 1);
    EXPECT_EQ(Vesk::ApplicationSettings::instance()->getInteger("Test", "n", 0), 42);
}

TEST_F(MasterSettings, ACorruptFileAndACorruptBackupStopAfterOneCopy)
{
    ScopedErrorLines errors;
    writeBytes("settings.vqxs", "[Test]\nn=1\n");
    writeBytes("settings_Backup.vqxs", "[Test]\nn=2\n");
    createWithSettings();
    master->LoadSettings();
    EXPECT_EQ(errors.count("error: load settings ERROR: exists, but corrupt."), 2);
    EXPECT_EQ(errors.count("warning: overriding settings file with backup."), 1);
    EXPECT_EQ(master->isFirstTime(), 1);
}

TEST_F(MasterSettings, SavingBeforeTheSettingsAreLoadedIsRefused)
{
    ScopedErrorLines errors;
    createWithSettings();
    master->ParseCommandlineArgs();
    EXPECT_EQ(master->SaveSettings(1), 0);
    EXPECT_EQ(errors.count("info: cannot save settings, because not yet loaded."), 1);
    EXPECT_EQ(Vesk::FileExists(settingsFile().c_str()), 0);
}

TEST_F(MasterSettings, MasterSectionsAreWrittenAndReadBack)
{
    createWithSettings();
    master->LoadSettings();
    master->setConfirmProjectDocs(0);
    master->SetProjectFilename("/p/one.vqxp", 1);
    master->addCurrentProjectToDocsDenyList();
    ASSERT_EQ(master->SaveSettings(0), 1);
    Vesk::VIniFile ini(settingsFile().c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.getString("Current", "FirstTime"), "0");
    EXPECT_EQ(ini.getString("Current", "ConfirmProjectDocs"), "0");
    EXPECT_EQ(ini.hasValue("Current", "ShowProjectDocs"), 0) << "defaults are not written";
    EXPECT_EQ(ini.getString("Current", "CurrentProject"), "/p/one.vqxp");
    EXPECT_EQ(ini.getString("ProjectDocs.Denylist", "Project1"), "/p/one.vqxp");
    EXPECT_EQ(Vesk::FileExists(path("settings_Backup.vqxs").c_str()), 0) << "no backup without asking";
}

TEST_F(MasterSettings, ImportingDoesNotTouchTheLoginItem)
{
    createWithSettings();
    master->LoadSettings();
    writeBytes("import.vqxs", "[Current]\nFirstTime=0\nExportedAutoStartState=1\n[Test]\nn=9\n");
    master->ImportSettings(path("import.vqxs").c_str());
    EXPECT_EQ(Vesk::ApplicationSettings::instance()->getInteger("Test", "n", 0), 9);
    EXPECT_EQ(Vesk::ApplicationSettings::instance()->hasValue("Current", "ExportedAutoStartState"), 0);
    EXPECT_EQ(Vesk::IsProgramInAutostart("Vesk Zintra", Vesk::getCurrentApplicationPath()), 0);
    bool told = false;
    for (const auto& m : recorder.messages())
        told |= m.find("autostart is not installed here") != std::string::npos;
    EXPECT_TRUE(told);
}

TEST_F(MasterSettings, ExportingWritesTheStoreTheMasterAndTheAutostartStateAndNoBackup)
{
    createWithSettings();
    master->LoadSettings();
    Vesk::ApplicationSettings::instance()->setInteger("Test", "n", 7);
    master->setConfirmProjectDocs(0);
    master->ExportSettings(path("export.vqxs").c_str());
    Vesk::VIniFile ini(path("export.vqxs").c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.getString("Test", "n"), "7");
    EXPECT_EQ(ini.getString("Current", "ConfirmProjectDocs"), "0");
    EXPECT_EQ(ini.getString("Current", "ExportedAutoStartState"), "0");
    EXPECT_TRUE(recorder.saw("0:Settings saved successfully to " + path("export.vqxs") + "."));
    EXPECT_EQ(Vesk::FileExists(path("export_Backup.vqxs").c_str()), 0);

    // A folder in the way of the file: said with importance 2.
    const std::string nowhere = path("blocked.vqxs");
    std::filesystem::create_directories(nowhere);
    master->ExportSettings(nowhere.c_str());
    EXPECT_TRUE(recorder.saw("2:Error saving settings to file: " + nowhere + "."));
}

// An application renamed to a name without the edition word keeps settings of its own, taken
// over from the default file the first time.
TEST_F(MasterSettings, ARenamedApplicationTakesItsSettingsOverFromTheDefaultFileOnce)
{
    Vesk::setCurrentApplicationPath(path("app/Vesk Zintra").c_str());
    const std::string defaultFile = Vesk::getSettingsFilename(0, ".vqxs", VString()).c_str();
    const std::string ownFile = Vesk::getSettingsFilename(0, ".vqxs", "Vesk Zintra Plus.vqxs").c_str();
    ASSERT_NE(defaultFile, ownFile);
    const std::string warning = "warning: importing settings from older version of Vesk Zintra";
    {
        ScopedErrorLines errors;
        std::ofstream(defaultFile) << "[Test]\nn=3\n";
        master->Create();
        EXPECT_EQ(master->GetSettingsFilenameForWriting(), VString(ownFile.c_str()));
        EXPECT_EQ(read(ownFile), "[Test]\nn=3\n");
        EXPECT_EQ(errors.count(warning), 1);
    }
    // Once it has its own file, nothing is taken over again.
    delete master;
    master = new TQXMaster;
    master->setShowMessageHandler(&recorder);
    {
        ScopedErrorLines errors;
        std::ofstream(defaultFile) << "[Test]\nn=4\n";
        master->Create();
        EXPECT_EQ(read(ownFile), "[Test]\nn=3\n");
        EXPECT_EQ(errors.count(warning), 0);
    }
    // A copy that fails keeps the default file, with an error.
    delete master;
    master = new TQXMaster;
    master->setShowMessageHandler(&recorder);
    std::filesystem::remove(ownFile);
    std::filesystem::create_directories(ownFile);  // in the way of the copy
    {
        ScopedErrorLines errors;
        master->Create();
        EXPECT_EQ(master->GetSettingsFilenameForWriting(), VString(defaultFile.c_str()));
        EXPECT_EQ(errors.count("error: cannot import legacy settings file."), 1);
    }
}

TEST_F(MasterSettings, TheVirtualPortIdBaseIsASettingThatDefaultsToVQX)
{
    createWithSettings();
    EXPECT_EQ(master->getVirtualPortIdBase(), VString("VQX"));
    EXPECT_EQ(Tr::VMIDIFactory::instance()->getBasePortID(), VString("VQX"));
    writeBytes("settings.vqxs", "[Current]\nVirtualPortIDBase=Studio\n");
    master->LoadSettings();
    EXPECT_EQ(master->getVirtualPortIdBase(), VString("Studio"));
    EXPECT_EQ(Tr::VMIDIFactory::instance()->getBasePortID(), VString("Studio"));
    ASSERT_EQ(master->SaveSettings(0), 1);
    Vesk::VIniFile saved(settingsFile().c_str());
    ASSERT_TRUE(saved.load());
    EXPECT_EQ(saved.getString("Current", "VirtualPortIDBase"), "Studio");

    // The default is not written.
    master->setVirtualPortIdBase(VString());
    EXPECT_EQ(Tr::VMIDIFactory::instance()->getBasePortID(), VString("VQX"));
    ASSERT_EQ(master->SaveSettings(0), 1);
    Vesk::VIniFile again(settingsFile().c_str());
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.hasValue("Current", "VirtualPortIDBase"), 0);
}

TEST_F(MasterSettings, AnAliasAssignmentSavesTheSettingsOneSecondLaterButNotWhileTheyLoad)
{
    createWithSettings();
    master->LoadSettings();
    EXPECT_FALSE(master->isSettingsSaveScheduledForTesting());
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    Tr::MIDIAlias* alias = aliases->getAliasByName("Assigned Port 1", Tr::aliasTypeMidiIn, 1, 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(aliases->setAliasDevice(alias, "Some Device"), 1);
    EXPECT_TRUE(master->isSettingsSaveScheduledForTesting());
    EXPECT_EQ(master->getSettingsSaveDelayForTesting(), 1000);

    // Loading settings assigns aliases itself: that schedules no save.
    // The timer thread takes the start in when it runs: the clock moves on until the save
    // has happened.
    EXPECT_TRUE(eventually([&] {
        Vesk::VTimerManager::advanceClockForTesting(100);
        return Vesk::FileExists(settingsFile().c_str()) != 0;
    }));
    Vesk::VIniFile ini(settingsFile().c_str());
    ASSERT_TRUE(ini.load());
    master->SaveSettingsAsync(5000);
    master->LoadSettingsFromIni(ini);
    // The loaded settings made the alias again, assigned as it was saved.
    alias = aliases->getAliasByName("Assigned Port 1", Tr::aliasTypeMidiIn, 0, 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->getDevice(), VString("Some Device"));
    EXPECT_EQ(master->getSettingsSaveDelayForTesting(), 5000);
    aliases->removeAlias(alias);
}

// ---- Projects ----

class MasterProject : public MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        createWithSettings();
        writeBytes("one.vqxp", kProject);
    }
    int load(const std::string& name, int append = 0)
    {
        master->SetProjectFilename(path(name).c_str(), 1);
        return master->LoadProject(append, VString(), 1, 0, VString());
    }
    int presets() { return master->GetPresetHandler()->GetCount(); }
};

TEST_F(MasterProject, LoadingOnAFreshMasterStartsEverythingThenTheProject)
{
    master->SetProjectFilename(path("one.vqxp").c_str(), 1);
    ASSERT_EQ(master->LoadProject(), 1);
    const Events events = recorder.take();
    const Events tail(events.end() - 5, events.end());
    EXPECT_EQ(tail, (Events{"started", "projectLoading one.vqxp", "undetected", "projectLoaded one.vqxp",
                            "projectStarted one.vqxp"}));
    EXPECT_EQ(master->getState(), TQXMaster::stProjectLoaded);
    EXPECT_TRUE(master->isProjectStarted());
    EXPECT_TRUE(recorder.saw("1:Loaded Project file: one.vqxp"));
}

TEST_F(MasterProject, AMissingFileIsReportedAndTheRunningProjectStays)
{
    ASSERT_EQ(load("one.vqxp"), 1);
    recorder.take();
    EXPECT_EQ(load("missing.vqxp"), 0);
    EXPECT_TRUE(recorder.saw("2:ERROR: Project file does not exist: \n" + path("missing.vqxp")));
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(master->getState(), TQXMaster::stProjectLoaded);
    EXPECT_EQ(presets(), 1);
    EXPECT_EQ(std::string(master->GetProjectFilename().c_str()), path("one.vqxp"));
}

TEST_F(MasterProject, AFailedAppendKeepsWhatIsLoaded)
{
    ASSERT_EQ(load("one.vqxp"), 1);
    writeBytes("bad.vqxp", "{\"json\": true}\n");
    recorder.take();
    EXPECT_EQ(load("bad.vqxp", 1), 0);
    EXPECT_EQ(master->getState(), TQXMaster::stProjectLoaded);
    EXPECT_EQ(presets(), 1);
    for (const auto& e : recorder.take())
        EXPECT_NE(e, "projectClosed");

    EXPECT_EQ(load("bad.vqxp"), 0) << "without appending the old project is closed";
    EXPECT_EQ(master->getState(), TQXMaster::stStarted);
    const Events events = recorder.take();
    EXPECT_NE(std::find(events.begin(), events.end(), "projectClosed"), events.end());
}

TEST_F(MasterProject, AnUnsignedFileIsRefusedWhenSignedFilesAreRequired)
{
    master->setSignedProjectsOnlyForTesting(1);
    EXPECT_EQ(load("one.vqxp"), 0);
    EXPECT_TRUE(recorder.saw(std::string("2:") + Tr::SProjectFileNotSigned.c_str()));
    EXPECT_EQ(master->getState(), TQXMaster::stStarted);
    master->setSignedProjectsOnlyForTesting(0);
    EXPECT_EQ(load("one.vqxp"), 1);
}

TEST_F(MasterProject, CloseProjectReturnsToStartedAndSaysSoOnlyWhenSomethingWasOpen)
{
    ASSERT_EQ(load("one.vqxp"), 1);
    recorder.take();
    master->CloseProject();
    EXPECT_EQ(recorder.take(), (Events{"projectBeforeClosing", "projectClosed"}));
    EXPECT_TRUE(recorder.saw("1:Closing project."));
    EXPECT_EQ(master->getState(), TQXMaster::stStarted);
    EXPECT_TRUE(master->GetProjectFilename().isEmpty());

    const size_t before = recorder.messages().size();
    master->CloseProject();
    EXPECT_EQ(recorder.take(), (Events{"projectClosed"})) << "an empty project is still announced";
    EXPECT_EQ(recorder.messages().size(), before);
}

TEST_F(MasterProject, AliasesNamingExistingPortsAreBoundAndTheOthersListed)
{
    struct Requester : Tr::MIDIDeviceRequester {};
    Requester requester;
    master->Start();
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    InternalPair pair("Master Port");
    ASSERT_GE(pair.inIndex, 0);
    const VString portName(pair.name.c_str());
    Tr::MIDIAlias* bound = aliases->getAliasByName(portName, Tr::aliasTypeMidiIn, 1, 0);
    ASSERT_NE(bound, nullptr);
    aliases->setAliasDevice(bound, VString());
    Tr::MIDIAlias* lost = aliases->getAliasByName("No Such Port 7", Tr::aliasTypeMidiIn, 1, 0);
    Tr::MIDIAlias* none = aliases->getAliasByName("No Such Port 8", Tr::aliasTypeMidiIn, 1, 0);
    none->setFlags(Tr::MIDIAlias::nonePersistent);
    bound->addRequester(&requester);
    lost->addRequester(&requester);
    none->addRequester(&requester);
    recorder.take();
    ASSERT_EQ(load("one.vqxp"), 1);
    EXPECT_EQ(bound->getDevice(), portName);
    bool listed = false;
    for (const auto& e : recorder.take())
        if (e.rfind("undetected", 0) == 0) {
            listed = true;
            EXPECT_EQ(e, "undetected No Such Port 7");
        }
    EXPECT_TRUE(listed);
    EXPECT_EQ(master->hasProjectUnassignedAliasesToBeQueried(), 1);
    bound->removeRequester(&requester);
    lost->removeRequester(&requester);
    none->removeRequester(&requester);
    aliases->removeAlias(lost);
    aliases->removeAlias(none);
}

TEST(MasterFree, TheFrontEndMakesTheMasterAndFreeingForgetsIt)
{
    inFreshProcess([] {
        struct FacadeMaster : TQXMaster {};
        struct Hooks : Tr::QXFrontEndHooks {
            TQXMaster* CreateQXMaster() override { return made = new FacadeMaster; }
            TQXMaster* made = nullptr;
        } hooks;
        Tr::QXSetFrontEndHooks(&hooks);
        TQXMaster* master = Tr::GetQXMaster();
        EXPECT_EQ(master, hooks.made);
        EXPECT_EQ(Tr::GetQXMaster(), master);
        EXPECT_EQ(Tr::isQXMasterAllocated(), 1);
        Tr::FreeQXMaster();
        EXPECT_EQ(Tr::isQXMasterAllocated(), 0);
        Tr::QXSetFrontEndHooks(nullptr);
    });
}

// The project's documents (files beside it named like it) open when it starts, once per load,
// through the desktop's opener (here a script that notes what it was given).
TEST_F(MasterProject, DocumentsOpenOncePerLoadUnlessConfirmationIsAskedOrTheProjectIsDenied)
{
    const std::string log = path("opened.log");
    writeBytes("opener", "#!/bin/sh\necho \"$1\" >> '" + log + "'\n");
    ASSERT_EQ(chmod(path("opener").c_str(), 0755), 0);
    qxplatform::OpenerCommand opener;
    opener.command = {path("opener")};
    qxplatform::setOpenerCommand(opener);
    writeBytes("one.pdf", "pdf");
    writeBytes("one.url", "url");
    const std::string opened = qxplatform::fileUrlFromPath(path("one.pdf")) + "\n" +
                               qxplatform::fileUrlFromPath(path("one.url")) + "\n";
    const struct {
        const char* what;
        int confirm;
        bool denied;
        bool opens;
    } cases[] = {
        {"opened without asking", 0, false, true},
        {"asked, and the master answers no", 1, false, false},
        {"the project is denied", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(log);
        master->setConfirmProjectDocs(c.confirm);
        master->SetProjectFilename(path("one.vqxp").c_str(), 1);
        if (c.denied)
            master->addCurrentProjectToDocsDenyList();
        ASSERT_EQ(load("one.vqxp"), 1);
        EXPECT_EQ(master->hasProjectDocuments(), 1);
        EXPECT_EQ(read(log), c.opens ? opened : "");
        // Starting the loaded project again shows nothing more.
        master->StartProject(VString(), 0);
        EXPECT_EQ(read(log), c.opens ? opened : "");
    }
    qxplatform::resetWorkspaceForTesting();
}

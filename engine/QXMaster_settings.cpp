// The master's settings file: read once into the application settings store (repaired from
// its first backup when empty or damaged), applied to the MIDI manager, the alias manager, the
// device model, the master and its listeners, and written back with five rotating backups.
#include <chrono>
#include <thread>

#include "engine/QXMaster.h"
#include "midi/device_lists.h"
#include "system/Utils.h"
#include "system/vfile.h"

namespace Tr {

using Vesk::ApplicationSettings;
using Vesk::ErrorMessages;
using Vesk::VIniFile;
using Vesk::VString;

namespace {

constexpr const char* kCurrent = "Current";
constexpr const char* kDenyList = "ProjectDocs.Denylist";
constexpr const char* kAutoStartKey = "ExportedAutoStartState";
constexpr unsigned int kSettingsQuietMs = 300;

VString fileDate(const struct tm& time) { return VString::formatDateTime(&time); }

// Copies through a temporary file beside the target that replaces it in one step, so that a
// failed copy leaves the old target whole.
int copyWhole(const VString& from, const VString& to) {
    const VString temp = to + ".tmp";
    if (!Vesk::FileCopy(from, temp)) {
        Vesk::FileDelete(temp);
        return 0;
    }
    return Vesk::FileRename(temp, to);
}

}  // namespace

VString TQXMaster::GetSettingsFilenameForReading() {
    VString file;
    bool fromCommandLine = false;
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        if (m_cmdSettingsFile.isNotEmpty()) {
            m_settingsFile = m_cmdSettingsFile;
            m_cmdSettingsFile = VString();
            fromCommandLine = true;
        }
        file = m_settingsFile;
    }
    if (fromCommandLine)
        ShowMessage(VString::format("Using settings file from command line: %s", file.c_str()), 0);
    return file;
}

VString TQXMaster::GetSettingsFilenameForWriting() {
    std::lock_guard<std::mutex> hold(m_namesMutex);
    return m_cmdSettingsFile.isNotEmpty() ? m_cmdSettingsFile : m_settingsFile;
}

int TQXMaster::LoadSettingsIniFile() {
    if (m_settingsRead)
        return 1;
    m_settingsRead = 1;
    try {
        const VString name = GetSettingsFilenameForReading();
        const VString backup = QXMaster_getBackupFilename(name, 1);
        int restored = 0;
        int valid = 0;
        VIniFile ini(name);
        for (;;) {
            bool restore = false;
            struct tm modified = {};
            unsigned int size = 0;
            int loaded = 0;
            if (name.isNotEmpty() && Vesk::FileExists(name) && Vesk::getFileInfo(name, &modified, &size)) {
                ini.clear();
                if (size == 0) {
                    ErrorMessages::error("load settings ERROR: exists, but empty. last modified=" + fileDate(modified) +
                                         "  filename:" + name);
                    if (!restored && Vesk::FileExists(backup)) {
                        restore = true;
                    } else {
                        ErrorMessages::error(VString("--> cannot use backup: ") +
                                             (restored ? " / already tried backup" : " / backup file does not exist"));
                        break;
                    }
                } else if ((loaded = ini.load()) != 0 && ini.hasValue(kCurrent, "FirstTime")) {
                    valid = 1;
                    ErrorMessages::info("load settings OK: last modified=" + fileDate(modified) +
                                        "  filesize=" + VString::fromInt(size) + "   filename:" + name);
                    break;
                } else {
                    if (loaded)
                        ErrorMessages::error("load settings ERROR: exists, but corrupt. last modified=" +
                                             fileDate(modified) + "  filesize=" + VString::fromInt(size) +
                                             "  filename:" + name);
                    else
                        ErrorMessages::error("load settings ERROR: last modified=" + fileDate(modified) +
                                             "  filesize=" + VString::fromInt(size) + "   filename:" + name);
                    if (restored || !Vesk::FileExists(backup))
                        break;
                    restore = true;
                }
            } else {
                if (restored || !Vesk::FileExists(backup)) {
                    ErrorMessages::info("load settings: file does not exist. filename:" + name);
                    break;
                }
                ErrorMessages::error("load settings: settings file vanished. filename:" + name);
                restore = true;
            }
            if (!restore)
                break;
            restored = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!copyWhole(backup, name)) {
                ErrorMessages::error("backup settings file exists, but failed to copy.");
                break;
            }
            ErrorMessages::warning("overriding settings file with backup.");
        }
        ApplicationSettings* store = ApplicationSettings::instance();
        store->loadFromIni(ini, 1);
        m_quietUntil.store(Vesk::VTimerManager::currentTime() + kSettingsQuietMs);
        store->addListener(this);
        if (valid)
            ShowMessage(VString::format("Loaded settings file: %s", name.c_str()), 0);
        return 1;
    } catch (Tr::Exception& e) {
        ShowMessage(e.what(), 2);
        return 0;
    }
}

void TQXMaster::LoadSettingsFromIni(VIniFile& ini) {
    // Under the lifecycle lock: the aliases are taken away below and read back later, and a
    // save in between (the timer's, the command line's) would write a file without them.
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    if (isClosing())
        return;
    if (m_state < stCommandLineParsed)
        ParseCommandlineArgs();
    if (m_state < stSettingsLoaded)
        m_state = stSettingsLoaded;
    m_loadingSettings = 1;
    ApplicationSettings* store = ApplicationSettings::instance();
    store->beginUpdate();
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    aliases->beginUpdate();
    aliases->removeAll();
    notify([&](QXMasterListener* l) { l->QXMaster_loadSettings(ini); });
    MidiManager::instance()->loadFromIniFile(ini);
    aliases->loadFromIniFile(ini);
    aliases->endUpdate();
    DeviceTypes::instance()->loadAliasDefinitionsFromIniFile(ini, 1);

    m_confirmProjectDocs.store(ini.getBool(kCurrent, "ConfirmProjectDocs", m_confirmProjectDocs.load()));
    m_showProjectDocs.store(ini.getBool(kCurrent, "ShowProjectDocs", m_showProjectDocs.load()));
    if (ini.hasValue(kCurrent, "VirtualPortIDBase"))
        setVirtualPortIdBase(ini.getString(kCurrent, "VirtualPortIDBase"));
    m_firstTime = ini.hasValue(kCurrent, "FirstTime") ? ini.getBool(kCurrent, "FirstTime", 1) : 1;
    const VString current = ini.getString(kCurrent, "CurrentProject");
    Vesk::VStringList denied;
    for (int i = 1;; ++i) {
        const VString entry = ini.getString(kDenyList, "Project" + VString::fromInt(i));
        if (entry.isEmpty())
            break;
        denied.add(entry);
    }
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        if (current.isNotEmpty())
            m_projectFile = current;
        m_docsDenyList = denied;
    }
    DeviceTypes::instance()->loadDeviceConfigFromIniFile(ini);
    m_quietUntil.store(Vesk::VTimerManager::currentTime() + kSettingsQuietMs);
    store->endUpdate();
    m_loadingSettings = 0;
    notify([](QXMasterListener* l) { l->QXMaster_settingsLoaded(); });
}

int TQXMaster::SaveSettings(int backups) {
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    // Close saved already (or was told not to).
    if (isClosing())
        return 0;
    if (m_state <= stCommandLineParsed) {
        ErrorMessages::info("cannot save settings, because not yet loaded.");
        return 0;
    }
    std::lock_guard<std::mutex> hold(m_saveMutex);
    return saveSettingsLocked(backups);
}

int TQXMaster::saveSettingsLocked(int backups) {
    VString name;
    try {
        name = GetSettingsFilenameForWriting();
        LoadSettingsIniFile();
        VIniFile ini(name);
        gatherSettings(ini, [this](VIniFile& document) { SaveSettingsToIni(document); });
        // The file is replaced through a temporary file: after a failed write the old one is
        // still whole, and the backups are not rotated.
        if (!ini.save())
            throw Tr::Exception("cannot write settings file");
        if (backups) {
            rotateBackups(name);
            ShowMessage("created settings file backup.", 0);
        }
        struct tm modified = {};
        unsigned int size = 0;
        if (getLogFileName().isNotEmpty() && Vesk::getFileInfo(name, &modified, &size))
            logToFile("save settings OK: last modified=" + fileDate(modified) + "  filesize=" + VString::fromInt(size) +
                      "   filename:" + name);
        return 1;
    } catch (Tr::Exception& e) {
        ErrorMessages::error(VString::format("save settings ERROR: %s.  filename: %s", e.what(), name.c_str()));
        return 0;
    }
}

// The store is what LoadSettings applies again (a later start's "-settings" does so) and what
// every later save starts from: a store left as it was loaded would bring back the aliases,
// project and options of the load and lose what was changed and saved since. Only what the
// live part changed is taken in, so a value the front end stores meanwhile is not overwritten.
void TQXMaster::gatherSettings(VIniFile& ini, const std::function<void(VIniFile&)>& live) {
    ApplicationSettings* store = ApplicationSettings::instance();
    store->saveToIni(ini);
    const VIniFile before = ini;
    live(ini);
    store->takeInSaved(before, ini);
}

void TQXMaster::rotateBackups(const VString& file) {
    Vesk::FileDelete(QXMaster_getBackupFilename(file, 5));
    for (int n = 4; n >= 1; --n) {
        const VString from = QXMaster_getBackupFilename(file, n);
        if (Vesk::FileExists(from))
            Vesk::FileRename(from, QXMaster_getBackupFilename(file, n + 1));
    }
    copyWhole(file, QXMaster_getBackupFilename(file, 1));
}

void TQXMaster::SaveSettingsToIni(VIniFile& ini) {
    MidiManager::instance()->saveToIniFile(ini);
    MIDIAliasManager::instance()->saveToIniFile(ini);
    DeviceTypes* devices = DeviceTypes::instance();
    devices->saveAliasDefinitionsToIniFile(ini);
    notify([&](QXMasterListener* l) { l->QXMaster_saveSettings(ini); });
    // Copies: this runs on the settings-save timer's thread too.
    VString project;
    VString portIdBase;
    Vesk::VStringList denied;
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        project = m_projectFile;
        portIdBase = m_virtualPortIdBase;
        denied = m_docsDenyList;
    }
    ini.setString(kCurrent, "CurrentProject", project);
    const int confirmDocs = m_confirmProjectDocs.load();
    if (confirmDocs != 1)
        ini.setBool(kCurrent, "ConfirmProjectDocs", confirmDocs);
    else
        ini.deleteValue(kCurrent, "ConfirmProjectDocs");
    const int showDocs = m_showProjectDocs.load();
    if (showDocs != 1)
        ini.setBool(kCurrent, "ShowProjectDocs", showDocs);
    else
        ini.deleteValue(kCurrent, "ShowProjectDocs");
    if (portIdBase != VString(DefaultVirtualPortIdBase))
        ini.setString(kCurrent, "VirtualPortIDBase", portIdBase);
    else
        ini.deleteValue(kCurrent, "VirtualPortIDBase");
    ini.setBool(kCurrent, "FirstTime", 0);
    ini.deleteSection(kDenyList);
    for (int i = 0; i < denied.getCount(); ++i)
        ini.setString(kDenyList, "Project" + VString::fromInt(i + 1), denied[i]);
    // Only serial-port configurations are saved.
    devices->setPropertyAllDevices(Device::PropSaveConfig, 0, 0, 1);
    if (DeviceManager* serial = devices->getDeviceManager(makeDeviceTypeCode('S', 'e', 'r', 'P')))
        serial->setPropertyAllDevices(Device::PropSaveConfig, 1, 0, 1);
    devices->saveDeviceConfigToIniFile(ini);
    notify([](QXMasterListener* l) { l->QXMaster_settingsSaved(); });
}

void TQXMaster::ImportSettings(const VString& file) {
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    if (isClosing())
        return;
    VIniFile ini(file);
    if (!ini.load()) {
        ShowMessage(VString::format(SFSettingsLoadedError.c_str(), file.c_str()), 2);
        return;
    }
    ApplicationSettings* store = ApplicationSettings::instance();
    store->beginUpdate();
    store->loadFromIni(ini, 1);
    LoadSettingsFromIni(ini);
    if (store->hasValue(kCurrent, kAutoStartKey)) {
        const int wanted = store->getBool(kCurrent, kAutoStartKey, 0);
        store->deleteValue(kCurrent, kAutoStartKey);
        // A settings file from elsewhere does not add or remove a login item by itself: the
        // user decides with the autostart command.
        if (wanted != (isAutostartEnabled() ? 1 : 0))
            ShowMessage(wanted ? VString("The imported settings start the application at login; "
                                         "autostart is not installed here.")
                               : VString("The imported settings do not start the application at login; "
                                         "autostart is installed here."),
                        3);
    }
    store->endUpdate();
    ShowMessage(VString::format(SFSettingsLoadedSuccess.c_str(), file.c_str()), 0);
}

void TQXMaster::ExportSettings(const VString& file) {
    VIniFile ini(file);
    {
        // A load in progress has the aliases taken away until it is done.
        std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
        // Under the save lock: gathering the settings marks the devices whose configuration is
        // saved, and a timer save doing the same at once would leave the serial ports unmarked.
        std::lock_guard<std::mutex> hold(m_saveMutex);
        gatherSettings(ini, [this](VIniFile& document) { SaveSettingsToIni(document); });
    }
    ini.setBool(kCurrent, kAutoStartKey, isAutostartEnabled() ? 1 : 0);
    if (ini.save())
        ShowMessage(VString::format(SFSettingsSavedSuccess.c_str(), file.c_str()), 0);
    else
        ShowMessage(VString::format(SFSettingsSavedError.c_str(), file.c_str()), 2);
}

}  // namespace Tr

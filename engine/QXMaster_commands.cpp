// The master's commands on the MIDI world and the login item, for the command line and the
// front end: assigning and deleting MIDI aliases, MIDI routes by alias names or by index,
// serial-port aliases and devices, the login item, and saving the alias sections of the
// settings file. Also the two services the master gives the alias manager: the filter that
// renames aliases carrying the product's former name, and the settings save one second after
// an assignment changed. Refusals are messages through ShowMessage and a result of 0.
#include "engine/QXMaster.h"
#include "midi/MidiRouter.h"
#include "midi/device_lists.h"
#include "system/Utils.h"

namespace Tr {

using Vesk::VIniFile;
using Vesk::VString;

namespace {

// The login item is named after the full product name.
constexpr const char* kLoginItemName = "Vesk Zintra Plus";
constexpr const char* kFormerProductName = "Vesk's Zintra";
constexpr const char* kProductName = "Vesk Zintra";
// How many device names an assignment follows before it gives up on a chain.
constexpr int kMaxAliasChain = 49;

// The alias that stands for a port itself: its name is its device's name.
bool isPortEntryAlias(const MIDIAlias* alias) {
    const VString device = alias->getDevice();
    return device.isNotEmpty() && alias->getName().equalsIgnoreCase(device);
}

bool isAliasBusy(const MIDIAlias* alias) { return alias->getRequesterCount() > 0 || alias->getUserCount() > 0; }

DeviceManager* serialDeviceManager() {
    return DeviceTypes::instance()->getDeviceManager(makeDeviceTypeCode('S', 'e', 'r', 'P'));
}

}  // namespace

// ---- MIDI aliases ----

int TQXMaster::assignAlias(int isIn, const VString& aliasName, const VString& device) {
    const int type = isIn ? aliasTypeMidiIn : aliasTypeMidiOut;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* alias = aliases->getAliasByPartialName(aliasName, type, MIDIAliasManager::userAliases);
    if (!alias)
        alias = aliases->getAliasByName(aliasName, type, 1, -1);
    if (!alias) {
        ShowMessage(VString::format("Alias (assignable) does not exist: %s", aliasName.c_str()), 2);
        return 0;
    }
    VString target = device;
    const bool dontAsk = target.equals(ALIAS_ASSIGNMENT_DONT_QUERY);
    if (dontAsk)
        target = VString();
    if (target.isNotEmpty()) {
        MIDIAlias* reached = aliases->getAliasByPartialName(target, type, MIDIAliasManager::allAliases);
        if (!reached) {
            ShowMessage(VString::format("Device does not exist: %s", device.c_str()), 2);
            return 0;
        }
        for (int step = 0; step < kMaxAliasChain && !isPortEntryAlias(reached) && reached->hasDevice(); ++step) {
            MIDIAlias* next = aliases->getAliasByName(reached->getDevice(), reached->getType(), 1, -1);
            if (!next)
                break;
            reached = next;
        }
        if (!reached->hasDevice())
            aliases->setAliasDevice(reached, reached->getName());
        if (!isPortEntryAlias(reached)) {
            ShowMessage(VString::format("Device does not exist: %s", device.c_str()), 2);
            return 0;
        }
        target = reached->getDevice();
    }
    aliases->setAliasDevice(alias, target);
    if (dontAsk)
        alias->setFlagBits(MIDIAlias::nonePersistent);
    else
        alias->clearFlagBits(MIDIAlias::nonePersistent);
    aliases->fireAliasChangeEvent();
    return 1;
}

int TQXMaster::deleteAlias(int isIn, const VString& name) {
    const int type = isIn ? aliasTypeMidiIn : aliasTypeMidiOut;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* alias = aliases->getAliasByPartialName(name, type, MIDIAliasManager::allAliases);
    if (!alias) {
        ShowMessage(VString::format("Cannot remove MIDI port (alias): '%s' does not exist", name.c_str()), 2);
        return 0;
    }
    const char* direction = isIn ? "INPUT" : "OUTPUT";
    auto refuse = [&](const char* format) {
        ShowMessage(VString::format(format, direction, name.c_str()), 2);
        return 0;
    };
    if (isAliasBusy(alias))
        return refuse("Cannot remove alias which is currently in use: %s '%s'");
    if (isPortEntryAlias(alias)) {
        MidiManager* midi = MidiManager::instance();
        if (MIDIDeviceStateExists(midi->getDeviceState(alias)))
            return refuse("Cannot remove existing device alias: %s '%s'");
        if (MidiManagerDev* port = midi->GetDevDescriptor(alias, 0)) {
            MIDIAliasList bound;
            port->getAssignedAliases(bound);
            for (int i = 0; i < bound.getCount(); ++i)
                if (isAliasBusy(bound[i]))
                    return refuse("Cannot remove device with assigned aliases: %s '%s'");
            for (int i = 0; i < bound.getCount(); ++i) {
                if (isPortEntryAlias(bound[i]))
                    continue;
                ShowMessage(VString::format("Assigning to (none): %s", bound[i]->toString().c_str()), 1);
                aliases->setAliasDevice(bound[i], VString());
            }
        }
    } else if (alias->hasDevice() && alias->hasFlag(MIDIAlias::automatic)) {
        return refuse("Cannot remove auto-alias: %s '%s'");
    }
    ShowMessage("Removing " + alias->toString(), 1);
    return aliases->removeAlias(alias);
}

// ---- Routes ----

MIDIAlias* TQXMaster::getAliasFromCommandLine(VString name, MIDIAliasType type, const VString& label) {
    if (name.startsWith('<')) {
        name = VString(name.c_str() + 1);
        type = aliasTypeMidiIn;
    } else if (name.startsWith('>')) {
        name = VString(name.c_str() + 1);
        type = aliasTypeMidiOut;
    }
    MIDIAlias* alias = MIDIAliasManager::instance()->getAliasByPartialName(name, type, MIDIAliasManager::allAliases);
    if (!alias)
        ShowMessage(label + " alias does not exist: " + name, 2);
    return alias;
}

int TQXMaster::addRoute(const VString& source, const VString& destination) {
    MIDIAlias* from = getAliasFromCommandLine(source, aliasTypeMidiIn, "Source");
    MIDIAlias* to = getAliasFromCommandLine(destination, aliasTypeMidiOut, "Destination");
    return MIDIRouter::instance()->addRoute(from, to) >= 0 ? 1 : 0;
}

int TQXMaster::deleteRoute(const VString& source, const VString& destination) {
    MIDIAlias* from = getAliasFromCommandLine(source, aliasTypeMidiIn, "Source");
    MIDIAlias* to = getAliasFromCommandLine(destination, aliasTypeMidiOut, "Destination");
    if (!from || !to)
        return 0;
    return MIDIRouter::instance()->removeRoute(from, to, 0);
}

int TQXMaster::enableRoute(const VString& source, const VString& destination, int enable) {
    MIDIAlias* from = getAliasFromCommandLine(source, aliasTypeMidiIn, "Source");
    MIDIAlias* to = getAliasFromCommandLine(destination, aliasTypeMidiOut, "Destination");
    MIDIRouter* router = MIDIRouter::instance();
    std::shared_ptr<MIDIRoute> route = router->getRoute(router->indexOf(from, to));
    if (!route)
        return 0;
    return route->setProperty(MIDIRoute::disabled, enable ? 0 : 1);
}

void TQXMaster::deleteRoute(int index) {
    MIDIRouter* router = MIDIRouter::instance();
    if (index >= 0 && index < router->getCount())
        router->removeRoute(index, 0);
    else
        ShowMessage(VString::format("Route #%d cannot be deleted: does not exist", index), 2);
}

void TQXMaster::enableRoute(int index, int enable) {
    std::shared_ptr<MIDIRoute> route = index >= 0 ? MIDIRouter::instance()->getRoute(index) : nullptr;
    if (route && route->isValid())
        route->setProperty(MIDIRoute::disabled, enable ? 0 : 1);
    else
        ShowMessage(VString::format("Route #%d cannot be %sabled: does not exist", index, enable ? "en" : "dis"), 2);
}

// ---- Serial-port aliases and devices ----

int TQXMaster::assignSerialAlias(const VString& aliasName, const VString& device) {
    DeviceManager* manager = serialDeviceManager();
    if (!manager)
        return 0;
    Device* alias = manager->getByPartialName(aliasName, DeviceManager::FindVisibleAliases);
    if (!alias) {
        ShowMessage(VString::format("Alias (assignable) does not exist: %s", aliasName.c_str()), 2);
        return 0;
    }
    VString target = device;
    const int dontAsk = target.equals(ALIAS_ASSIGNMENT_DONT_QUERY) ? 1 : 0;
    if (dontAsk)
        target = VString();
    Device* real = nullptr;
    if (target.isNotEmpty()) {
        Device* found = manager->getByPartialName(target, DeviceManager::FindVisible);
        real = found ? found->getRealDevice() : nullptr;
        if (!real || real->isAlias()) {
            ShowMessage(VString::format("Device does not exist: %s", device.c_str()), 2);
            return 0;
        }
    }
    // The device may have gone between the lookup and the binding: that is no success.
    if (!alias->setAssignedDevice(real)) {
        ShowMessage(VString::format("Device does not exist: %s", device.c_str()), 2);
        return 0;
    }
    alias->setProperty(Device::PropMasterAliasAssignment, dontAsk, 1);
    return 1;
}

int TQXMaster::deleteSerialDevice(const VString& name, int aliasOnly) {
    DeviceManager* manager = serialDeviceManager();
    if (!manager)
        return 0;
    Device* device =
        manager->getByPartialName(name, aliasOnly ? DeviceManager::FindVisibleAliases : DeviceManager::FindVisible);
    if (!device) {
        ShowMessage(VString::format("Device/Alias to be deleted does not exist: %s", name.c_str()), 2);
        return 0;
    }
    if (!device->isAlias()) {
        const Device::State state = device->getState();
        if (state <= Device::OutputOpen) {
            ShowMessage(VString::format("Device '%s' is not unplugged and cannot be deleted.", name.c_str()), 2);
            return 0;
        }
        if (state >= Device::Pending && state <= Device::PendingOutput) {
            ShowMessage(VString::format("Device '%s' is pending and cannot be deleted.", name.c_str()), 2);
            return 0;
        }
    }
    if (device->isHidden()) {
        ShowMessage(VString::format("Device '%s' is hidden and cannot be deleted.", name.c_str()), 2);
        return 0;
    }
    return device->deleteThis() ? 1 : 0;
}

// ---- Login item ----

void TQXMaster::Install() {
    const VString path = Vesk::getCurrentApplicationPath();
    if (path.isEmpty()) {
        ShowMessage(VString::format("Internal error: cannot get executable filename.%s", path.c_str()), 2);
        return;
    }
    if (Vesk::AddProgramToAutostart(kLoginItemName, path, VString(), 0))
        ShowMessage(VString::format(SFInstallSuccessful.c_str(), kLoginItemName), 1);
    else
        ShowMessage(VString::format(SFInstallError.c_str(), kLoginItemName), 2);
    m_autostart.store(0);
}

void TQXMaster::UnInstall() {
    const VString path = Vesk::getCurrentApplicationPath();
    if (path.isEmpty()) {
        ShowMessage(VString::format("Internal error: cannot get executable filename.%s", path.c_str()), 2);
        return;
    }
    if (Vesk::RemoveProgramFromAutostart(kLoginItemName, path))
        ShowMessage(VString::format(SFUninstallSuccessful.c_str(), kLoginItemName), 1);
    else
        ShowMessage(VString::format(SFUninstallError.c_str(), kLoginItemName), 2);
    m_autostart.store(0);
}

int TQXMaster::isAutostartEnabled() {
    int known = m_autostart.load();
    if (known == 0) {
        const int found = Vesk::IsProgramInAutostart(kLoginItemName, Vesk::getCurrentApplicationPath()) ? 1 : 2;
        m_autostart.compare_exchange_strong(known, found);
        known = m_autostart.load();
    }
    return known == 1 ? 1 : 0;
}

// ---- Alias settings ----

void TQXMaster::SaveAliasSettings() {
    // The lifecycle lock first, as every save: a settings load in progress has the aliases
    // taken away until it is done.
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    if (isClosing())
        return;
    // The same file as SaveSettings: one writer at a time, or a timer save could replace the
    // file between this one's reading of the store and its write.
    std::lock_guard<std::mutex> hold(m_saveMutex);
    try {
        LoadSettingsIniFile();
        const VString name = GetSettingsFilenameForWriting();
        VIniFile ini(name);
        gatherSettings(ini, [](VIniFile& document) {
            MidiManager::instance()->saveToIniFile(document);
            MIDIAliasManager::instance()->saveToIniFile(document);
            DeviceTypes::instance()->saveAliasDefinitionsToIniFile(document);
            // Reading takes a file without this mark for a damaged one (and would prefer an
            // older backup): a first save that comes from the command line must carry it too.
            if (!document.hasValue("Current", "FirstTime"))
                document.setBool("Current", "FirstTime", 0);
        });
        if (!ini.save()) {
            ShowMessage("Error writing alias settings.", 2);
            return;
        }
        ShowMessage(VString::format("Saved MIDI and alias settings to %s", name.c_str()), 0);
    } catch (Tr::Exception& e) {
        ShowMessage(e.what(), 2);
    }
}

// ---- Services for the alias manager ----

VString TQXMaster::onMIDIAliasNameFilter(const VString& name) {
    if (!name.startsWith(kFormerProductName))
        return name;
    return VString(kProductName) + VString(name.c_str() + VString(kFormerProductName).length());
}

}  // namespace Tr

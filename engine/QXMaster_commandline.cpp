// The master's command line: the stored argument list, the two-pass parser that turns options
// into mode switches and commands on the running system (projects, ports, aliases, routes,
// variables, timers, the login item), the tri-state queries the lifecycle and the front end
// ask, and LoadSettings, which the front end calls right after parsing.
// The same parser serves the application's own command line and the one a second instance
// hands over, so every option's text comes from outside: texts only ever fill "%s" slots of
// fixed formats and name the files, aliases and variables their option names.
#include <exception>
#include <initializer_list>
#include <memory>
#include <utility>

#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "midi/MidiRouter.h"
#include "midi/device_lists.h"
#include "midi/vmidi.h"
#include "model/TrParams.h"
#include "model/TrTimerManager.h"
#include "model/TrVariables.h"
#include "system/Utils.h"
#include "system/vfile.h"

namespace Tr {

using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VStringList;

namespace {

const char* const kReqFilename = "Parameter %s requires a filename argument.";
const char* const kReqAlias = "Parameter %s requires an alias argument.";
const char* const kReqDevice = "Parameter %s requires a device argument.";
constexpr int kMaxVirtualPorts = 9;

// "-" or "/" followed by the word, ASCII case folded; no prefixes, no "=value".
bool isCmdOption(const VString& arg, const char* word) {
    if (arg.length() < 2 || (arg[0] != '-' && arg[0] != '/'))
        return false;
    return VString(arg.c_str() + 1).sameAs(word, 1);
}

bool isCmdOptionOf(const VString& arg, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (isCmdOption(arg, word))
            return true;
    return false;
}

void dropCmdArgument(VStringList& args, int index) {
    if (index < 0 || index >= args.getCount())
        return;
    VStringList rest;
    for (int i = 0; i < args.getCount(); ++i)
        if (i != index)
            rest.add(args[i]);
    args = rest;
}

// Takes the argument at index out of the list into value; false when there is none.
bool takeCmdArgument(VStringList& args, int index, VString& value) {
    if (index >= args.getCount())
        return false;
    value = args[index];
    dropCmdArgument(args, index);
    return true;
}

// VString::parseInt's reading (blanks, a minus sign, digits up to a blank or the end), but a
// number that does not fit 32 bits fails instead of wrapping into some other number.
bool parseCmdNumber(const VString& text, int& value) {
    int significant = 0;
    bool leading = true;
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p < '0' || *p > '9')
            continue;
        leading = leading && *p == '0';
        if (!leading)
            ++significant;
    }
    int narrow = 0;
    long long wide = 0;
    if (significant > 10 || !text.parseInt(narrow) || !text.parseInt64(wide) || wide != narrow)
        return false;
    value = narrow;
    return true;
}

// A device text that means "no device" for the MIDI alias options.
bool isNoDeviceText(const VString& device) { return device.sameAs("-noop", 1) || device.sameAs("(none)", 1); }

// The update brackets of the alias manager and the router: closed in the order the parser
// needs, and closed on the way out when a project load throws.
class CmdUpdateBrackets {
public:
    CmdUpdateBrackets() : m_aliases(MIDIAliasManager::instance()), m_router(MIDIRouter::instance()) {
        m_aliases->beginUpdate();
        m_router->beginUpdate();
    }
    ~CmdUpdateBrackets() { close(); }
    CmdUpdateBrackets(const CmdUpdateBrackets&) = delete;
    CmdUpdateBrackets& operator=(const CmdUpdateBrackets&) = delete;
    void close() {
        if (m_closed)
            return;
        m_closed = true;
        m_router->endUpdate();
        m_aliases->endUpdate();
    }

private:
    MIDIAliasManager* m_aliases;
    MIDIRouter* m_router;
    bool m_closed = false;
};

}  // namespace

// ---- The stored list ----

void TQXMaster::SetCommandlineArgs(int argc, const char** argv) {
    VStringList args;
    for (int i = 1; i < argc; ++i)
        if (argv[i])
            args.add(VString(argv[i]));
    SetCommandlineArgs(args);
    if (argc > 0 && argv[0] && argv[0][0] != '\0' && !Vesk::hasCurrentApplicationPath()) {
        const VString program(argv[0]);
        // A bare name was found through PATH, not in the current folder: the running
        // executable (the path's own default) is the better answer then.
        if (program.contains('/'))
            Vesk::setCurrentApplicationPath(program.startsWith('/')
                                                ? program
                                                : Vesk::getCurrentDirectory().addLastBackSlash() + program);
    }
}

void TQXMaster::SetCommandlineArgs(const VStringList& args) {
    std::lock_guard<std::mutex> hold(m_argsMutex);
    m_args = args;
}

void TQXMaster::SetCommandlineArgs(const VString& commandLine) {
    VStringList args;
    args.parseCommandLine(commandLine);
    SetCommandlineArgs(args);
}

VStringList TQXMaster::getCommandLineArgs() const {
    std::lock_guard<std::mutex> hold(m_argsMutex);
    return m_args;
}

int TQXMaster::hasCommandLineParam(const VString& name, int ignoreCase) {
    const VStringList args = getCommandLineArgs();
    const VString dash = "-" + name;
    const VString slash = "/" + name;
    for (int i = 0; i < args.getCount(); ++i)
        if (args[i].compareWith(dash, ignoreCase) == 0 || args[i].compareWith(slash, ignoreCase) == 0)
            return 1;
    return 0;
}

int TQXMaster::rawOptionAnswer(std::atomic<int>& answer, const char* option, bool prefix) {
    int known = answer.load();
    if (known == 0) {
        int found = 2;
        const VStringList args = getCommandLineArgs();
        const VString word(option);
        for (int i = 0; i < args.getCount() && found == 2; ++i) {
            const VString& arg = args[i];
            if (prefix ? (arg.length() > word.length() && (arg[0] == '-' || arg[0] == '/') &&
                          arg.startsWithAtOffset(word, 1, 1))
                       : isCmdOption(arg, option))
                found = 1;
        }
        // The parser may have decided meanwhile; its answer wins.
        answer.compare_exchange_strong(known, found);
        known = answer.load();
    }
    return known == 1 ? 1 : 0;
}

int TQXMaster::HasCloseParam() { return rawOptionAnswer(m_closeOption, "close", false); }
int TQXMaster::HasSilentParam() { return rawOptionAnswer(m_silent, "silent", false); }
int TQXMaster::HasMultiInstanceParam() { return rawOptionAnswer(m_multiInstance, "multiinstance", false); }
int TQXMaster::HasVMIDIParam() { return rawOptionAnswer(m_vmidiOption, "vmidi", true); }

void TQXMaster::setVirtualPortBaseName(const VString& name) {
    std::lock_guard<std::mutex> hold(m_vportMutex);
    m_virtualPortBaseName = name;
}

VString TQXMaster::getVirtualPortBaseName() const {
    std::lock_guard<std::mutex> hold(m_vportMutex);
    return m_virtualPortBaseName;
}

// ---- Parsing ----

void TQXMaster::ParseCommandlineArgs() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    if (isClosing())
        return;
    if (m_state == stNew)
        Create();
    if (m_state < stInitialised)
        Init();
    VStringList args = getCommandLineArgs();
    if (args.getCount() > 0) {
        ParseCommands(args);
        for (int i = 0; i < args.getCount(); ++i)
            if (args[i].trim().isNotEmpty())
                ShowMessage(VString::format(SFUnknownParameter.c_str(), args[i].c_str()), 2);
    }
    int state = m_state.load();
    while (state <= stInitialised && !m_state.compare_exchange_weak(state, stCommandLineParsed)) {
    }
}

void TQXMaster::ParseCommandlineFromOtherInstance(const VStringList& args) {
    // Held from storing the list to the end of its commands, so that the front end's lifecycle,
    // settings and project operations never run in between; after Close there is no engine
    // left for the commands to work on.
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    if (isClosing())
        return;
    SetCommandlineArgs(args);
    // This runs on the thread that listens for other instances: an exception leaving it
    // would end the whole application.
    try {
        ParseCommandlineArgs();
    } catch (Tr::Exception& e) {
        ShowMessage(e.what(), 2);
    } catch (std::exception& e) {
        ShowMessage(VString::format("Error executing the command line of another instance: %s", e.what()), 2);
    }
}

int TQXMaster::ParseCommands(VStringList& args) {
    m_noShow.store(0);
    CmdUpdateBrackets brackets;

    for (int i = 0; i < args.getCount();)
        if (!parsePass1Option(args, i))
            ++i;
    int unknown = 0;
    m_silent.compare_exchange_strong(unknown, 2);

    parseCommandLineParamsImpl(args);
    notify([&](QXMasterListener* l) { l->QXMaster_parseCommandLineParams(args); });

    int installed = 0;
    int aliasesChanged = 0;
    for (int i = 0; i < args.getCount();)
        if (!parsePass2Option(args, i, installed, aliasesChanged))
            ++i;

    m_executed.store(1);
    notify([](QXMasterListener* l) { l->QXMaster_parseCommandLineParamsDone(); });
    // The deferred alias and route notifications go out before the aliases are saved.
    brackets.close();
    if (aliasesChanged) {
        SaveAliasSettings();
        HandleAliasAssignments(1);
    }
    return installed;
}

bool TQXMaster::parsePass1Option(VStringList& args, int i) {
    const VString& arg = args[i];
    if (isCmdOption(arg, "silent")) {
        if (isVerbose())
            ShowMessage(StrSilentMode, 0);
        SetVerbose(0);
        m_silent.store(1);
    } else if (isCmdOption(arg, "nosilent")) {
        if (!isVerbose())
            ShowMessage(StrVerboseMode, 0);
        SetVerbose(1);
        m_silent.store(2);
    } else if (isCmdOption(arg, "verbose")) {
        if (!isVerbose())
            ShowMessage(StrVerboseMode, 0);
        SetVerbose(1);
    } else if (isCmdOption(arg, "noverbose")) {
        SetVerbose(0);
    } else if (isCmdOption(arg, "timedebug")) {
        setTimeStamp(1);
    } else if (isCmdOption(arg, "debug")) {
        if (!isDebug())
            ShowMessage(StrDebugMode, 0);
        SetDebug(1);
    } else if (isCmdOption(arg, "nodebug")) {
        if (isDebug())
            ShowMessage(StrNoDebugMode, 0);
        SetDebug(0);
    } else {
        return false;
    }
    dropCmdArgument(args, i);
    return true;
}

bool TQXMaster::parsePass2Option(VStringList& args, int i, int& installed, int& aliasesChanged) {
    VString option = args[i];
    auto needs = [&](const char* format) { ShowMessage(VString::format(format, option.c_str()), 2); };

    if (isCmdOption(option, "close")) {
        dropCmdArgument(args, i);
        if (isDebug())
            ShowMessage(StrWillCloseImmediate, 0);
        m_closeOption.store(1);
    } else if (isCmdOption(option, "noshow")) {
        dropCmdArgument(args, i);
        m_noShow.store(1);
    } else if (isCmdOption(option, "multiinstance")) {
        dropCmdArgument(args, i);
        m_multiInstance.store(1);
    } else if (isCmdOption(option, "settings")) {
        dropCmdArgument(args, i);
        VString file;
        if (!takeCmdArgument(args, i, file)) {
            needs(kReqFilename);
        } else {
            SetSettingsFilename(file);
            setCommandLineSettingsFilename(file);
            if (m_state >= stSettingsLoaded)
                LoadSettings();
        }
    } else if (isCmdOptionOf(option, {"project", "addproject"})) {
        dropCmdArgument(args, i);
        VString file;
        if (!takeCmdArgument(args, i, file))
            needs(kReqFilename);
        else
            openProjectFromCommandLine(file, isCmdOption(option, "addproject") ? 1 : 0);
    } else if (i == args.getCount() - 1 && hasProjectExtension(option)) {
        dropCmdArgument(args, i);
        openProjectFromCommandLine(option, 0);
    } else if (isCmdOptionOf(option, {"rescanmidi", "reloadMIDI", "refreshMIDI"})) {
        dropCmdArgument(args, i);
        ShowMessage("Rescan MIDI devices.", 1);
        MidiManager::instance()->RefreshDevList(1, 1, 0);
    } else if (isCmdOptionOf(option, {"vmidi", "vmidiAtLeast"})) {
        setVirtualPortsFromCommandLine(option, args, i, isCmdOption(option, "vmidiAtLeast") ? 1 : 0);
    } else if (isCmdOption(option, "closeProject")) {
        dropCmdArgument(args, i);
        ShowMessage("Closing project.", 0);
        CloseProject();
    } else if (isCmdOptionOf(option, {"assignInAlias", "assignOutAlias"})) {
        dropCmdArgument(args, i);
        if (!aliasesChanged)
            readSavedAliasesForCommands();
        VString alias, device;
        if (!takeCmdArgument(args, i, alias)) {
            needs(kReqAlias);
        } else if (!takeCmdArgument(args, i, device)) {
            needs(kReqDevice);
        } else {
            if (isNoDeviceText(device))
                device = VString();
            assignAlias(isCmdOption(option, "assignInAlias") ? 1 : 0, alias, device);
            aliasesChanged = 1;
        }
    } else if (isCmdOptionOf(option, {"delInAlias", "delOutAlias"})) {
        dropCmdArgument(args, i);
        if (!aliasesChanged)
            readSavedAliasesForCommands();
        VString alias;
        if (!takeCmdArgument(args, i, alias)) {
            needs(kReqAlias);
        } else {
            deleteAlias(isCmdOption(option, "delInAlias") ? 1 : 0, alias);
            aliasesChanged = 1;
        }
    } else if (isCmdOptionOf(option, {"addRoute", "delRoute", "enableRoute", "disableRoute"})) {
        dropCmdArgument(args, i);
        VString source, destination;
        if (!takeCmdArgument(args, i, source) || !takeCmdArgument(args, i, destination)) {
            needs(kReqAlias);
        } else {
            // ">(none)" and "<(none)" name no alias in either direction.
            if (isNoDeviceText(destination) ||
                (destination.length() > 1 && VString(destination.c_str() + 1).sameAs("(none)", 1)))
                destination = VString();
            if (isCmdOption(option, "addRoute"))
                addRoute(source, destination);
            else if (isCmdOption(option, "delRoute"))
                deleteRoute(source, destination);
            else
                enableRoute(source, destination, isCmdOption(option, "enableRoute") ? 1 : 0);
        }
    } else if (isCmdOptionOf(option, {"delRouteIndex", "enableRouteIndex", "disableRouteIndex"})) {
        dropCmdArgument(args, i);
        VString text;
        if (!takeCmdArgument(args, i, text)) {
            needs(SFReqNumber.c_str());
        } else {
            // A number past 32 bits would wrap onto some existing route: it names none.
            int index = -1;
            if (!parseCmdNumber(text, index))
                index = -1;
            if (isCmdOption(option, "delRouteIndex"))
                deleteRoute(index);
            else
                enableRoute(index, isCmdOption(option, "enableRouteIndex") ? 1 : 0);
        }
    } else if (isCmdOption(option, "routeTest")) {
        dropCmdArgument(args, i);
        routeTestFromCommandLine();
    } else if (isCmdOptionOf(option, {"assignSerialPortAlias", "assignSerialAlias"})) {
        dropCmdArgument(args, i);
        if (!aliasesChanged)
            readSavedAliasesForCommands();
        VString alias, device;
        if (!takeCmdArgument(args, i, alias)) {
            needs(kReqAlias);
        } else if (!takeCmdArgument(args, i, device)) {
            needs(kReqDevice);
        } else {
            // Case-sensitive here, unlike the MIDI alias options.
            if (device.equals("-noop") || device.equals("(none)"))
                device = VString();
            assignSerialAlias(alias, device);
            aliasesChanged = 1;
        }
    } else if (isCmdOptionOf(option, {"delSerialPortAlias", "deleteSerialPortAlias", "delSerialAlias",
                                      "deleteSerialAlias", "delSerialPortDevice", "deleteSerialPortDevice",
                                      "delSerialDevice", "deleteSerialDevice"})) {
        dropCmdArgument(args, i);
        if (!aliasesChanged)
            readSavedAliasesForCommands();
        VString name;
        if (!takeCmdArgument(args, i, name)) {
            needs(kReqAlias);
        } else {
            const int aliasOnly = isCmdOptionOf(option, {"delSerialPortAlias", "deleteSerialPortAlias",
                                                         "delSerialAlias", "deleteSerialAlias"})
                                      ? 1
                                      : 0;
            deleteSerialDevice(name, aliasOnly);
            aliasesChanged = 1;
        }
    } else if (isCmdOption(option, "setVar")) {
        setVariableFromCommandLine(option, args, i);
    } else if (isCmdOption(option, "triggerTimer")) {
        dropCmdArgument(args, i);
        VString name;
        if (!takeCmdArgument(args, i, name) || name.trim().isEmpty()) {
            needs(SFReqTimerName.c_str());
        } else if (IsTransTimerManagerAllocated()) {
            GetTransTimerManager()->triggerTimer(name.trim());
        }
    } else if (isCmdOptionOf(option, {"install", "autostart"})) {
        dropCmdArgument(args, i);
        ShowMessage(StrInstallingAutostart, 0);
        Install();
        installed = 1;
    } else if (isCmdOptionOf(option, {"uninstall", "noautostart"})) {
        dropCmdArgument(args, i);
        UnInstall();
        installed = 1;
    } else if (isCmdOption(option, "noop")) {
        dropCmdArgument(args, i);
    } else {
        return false;
    }
    return true;
}

void TQXMaster::openProjectFromCommandLine(const VString& file, int append) {
    setCommandLineProjectFilename(file);
    if (m_state < stStarted)
        return;  // the front end asks for the name after the start and opens it
    ShowMessage(VString::format("Opening project: %s", file.c_str()), 0);
    if (!LoadProject(append, VString(), 1, 1, VString()))
        throw Tr::Exception("Error loading project file:\n" + file);
}

int TQXMaster::ReadIntParamImpl(VString& option, VStringList& args, int index, int& value) {
    dropCmdArgument(args, index);
    if (index < args.getCount()) {
        // A number past 32 bits would wrap into the range the option accepts.
        if (parseCmdNumber(args[index], value))
            return 1;
    }
    ShowMessage(VString::format(SFReqNumber.c_str(), option.c_str()), 2);
    return 0;
}

void TQXMaster::setVirtualPortsFromCommandLine(VString& option, VStringList& args, int i, int atLeast) {
    int count = 0;
    const int read = ReadIntParamImpl(option, args, i, count);
    dropCmdArgument(args, i);
    if (!read)
        return;
    if (static_cast<unsigned int>(count) > static_cast<unsigned int>(kMaxVirtualPorts)) {
        ShowMessage(VString::format(SFNumberOfPortsNotSupported.c_str(), count), 2);
        return;
    }
    if (count == 0) {
        if (!atLeast) {
            ShowMessage("Removing all VMIDI ports.", 0);
            SetVirtualMidiPortCount(VString(), 0, 0, 0, 0);
        }
        return;
    }
    const VString base = getVirtualPortBaseName();
    const int existing = VMIDI_GetPortCountByIDAndName(VMIDIFactory::instance()->getBasePortID(), base);
    ShowMessage(VString::format("Making sure to have %s %d virtual MIDI ports. Current count=%d",
                                atLeast ? "at least" : "exactly", count, existing),
                0);
    if (atLeast ? existing < count : existing != count)
        SetVirtualMidiPortCount(base, count, 0, 1, 1);
}

void TQXMaster::setVariableFromCommandLine(const VString& option, VStringList& args, int i) {
    dropCmdArgument(args, i);
    VString name;
    if (!takeCmdArgument(args, i, name)) {
        ShowMessage(VString::format(SFReqVariable.c_str(), option.c_str()), 2);
        return;
    }
    const int index = TVariables_getIndex(name);
    if (index < 0) {
        ShowMessage(VString::format(SFReqVariable.c_str(), option.c_str()), 2);
        return;
    }
    VString text;
    if (!takeCmdArgument(args, i, text)) {
        ShowMessage(VString::format(SFReqNumber.c_str(), option.c_str()), 2);
        return;
    }
    const TVarOrNumber value(text);
    int whole = 0;
    // "0" must really be a zero: any text that is no number also reads as the number 0.
    const bool valid = value.isValid() && !(value.isNumber() && value.getNumber() == 0 && !Vesk::parseNumber(text, whole));
    if (!valid) {
        ShowMessage(VString::format(SFReqNumber.c_str(), option.c_str()), 2);
        return;
    }
    if (!m_engine)
        return;
    TGlobalVariables& globals = m_engine.load()->GetGlobalParams()->globals;
    const int number = value.getValue(static_cast<TLocalVariables*>(nullptr), globals);
    SetVariable(index, number, static_cast<TLocalVariables*>(nullptr), globals);
}

void TQXMaster::readSavedAliasesForCommands() {
    if (m_state >= stSettingsLoaded)
        return;
    LoadSettingsIniFile();
    VIniFile ini;
    Vesk::ApplicationSettings::instance()->saveToIni(ini);
    m_loadingSettings = 1;
    MidiManager::instance()->loadFromIniFile(ini);
    MIDIAliasManager::instance()->loadFromIniFile(ini);
    DeviceTypes::instance()->loadAliasDefinitionsFromIniFile(ini, 1);
    m_loadingSettings = 0;
}

void TQXMaster::routeTestFromCommandLine() {
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIRouter* router = MIDIRouter::instance();
    MIDIAlias* in1 = aliases->getAliasByName("Test Alias In 1", aliasTypeMidiIn, 1, -1);
    MIDIAlias* in2 = aliases->getAliasByName("Test Alias In 2", aliasTypeMidiIn, 1, -1);
    MIDIAlias* out1 = aliases->getAliasByName("Test Alias Out 1", aliasTypeMidiOut, 1, -1);
    MIDIAlias* out2 = aliases->getAliasByName("Test Alias Out 2", aliasTypeMidiOut, 1, -1);
    const std::pair<MIDIAlias*, MIDIAlias*> routes[] = {{in1, out1}, {in1, out2}, {in1, out1}, {in2, out2}};
    for (const auto& route : routes) {
        const int index = router->addRoute(route.first, route.second);
        if (index < 0)
            continue;
        if (std::shared_ptr<MIDIRoute> made = router->getRoute(index))
            made->setProperties(MIDIRoute::notPersistent);
    }
}

// ---- Settings ----

int TQXMaster::LoadSettings() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_projectMutex);
    if (isClosing())
        return 0;
    if (m_state == stNew)
        Create();
    if (m_state < stInitialised)
        Init();
    if (m_state < stCommandLineParsed)
        ParseCommandlineArgs();
    try {
        LoadSettingsIniFile();
        VIniFile ini;
        Vesk::ApplicationSettings::instance()->saveToIni(ini);
        LoadSettingsFromIni(ini);
    } catch (Tr::Exception& e) {
        ShowMessage(e.what(), 2);
        return 0;
    }
    ShowMessage("Parsing settings done.", 0);
    return 1;
}

}  // namespace Tr

// Helpers for the tests of the serial-port action: a pseudo-terminal listed as a serial port of
// the process-wide serial-port manager with an alias bound to it, events fed to an incoming
// action the way the engine feeds them (re-triggered while the action asks), and pattern texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_serial.h"
#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "engine/TrEngine.h"
#include "midi/MidiDeviceRequester.h"
#include "midi/serialport.h"
#include "model/TrParams.h"
#include "model/TrTransMsg.h"
#include "platform/serial_ports.h"
#include "system/hotplugwatcher.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/pseudo_terminal.h"

namespace qxtest {

using Tr::SerialPortAction;

// The serial-port manager's hotplug listening starts the watcher; its thread has to end before
// the platform stand-in's statics go away at exit.
class SerialHotplugCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Tr::HotplugWatcher::isInstanceAllocated())
            delete Tr::HotplugWatcher::instance();
    }
};

// The pattern as text: literal bytes as two upper-case hex digits, variables by name.
inline std::string patternText(const SerialPortAction& action)
{
    std::string text;
    for (int i = 0; i < action.getPatternLength(); ++i) {
        const int entry = action.getPatternEntry(i);
        if (!text.empty())
            text += ' ';
        if (entry & SerialPortAction::VariableBit)
            text += Tr::getVariableNameFromIndex(entry & 0xFFFFFF).c_str();
        else
            text += Vesk::VString::toHex(static_cast<unsigned char>(entry)).c_str();
    }
    return text;
}

// Bytes from "90 3C 7F".
inline std::string hexToBytes(const std::string& hex)
{
    std::string bytes;
    size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}

inline std::string bytesToHex(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty())
            text += ' ';
        text += Vesk::VString::toHex(c).c_str();
    }
    return text;
}

// A pseudo-terminal as a serial port of the process-wide 'SerP' manager, and an alias of a
// unique name bound to it. The machine's own serial ports are left out of the list.
class SerialBench {
public:
    SerialBench()
    {
        static int counter = 0;
        if (!pty.isOpen())
            return;
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(pty.path);
        manager = Tr::DeviceTypes::instance()->getDeviceManager(Tr::SerialPortTypeCode);
        manager->refresh(1);
        port = Tr::SerialPort::cast(manager->getDevice(Vesk::VString(pty.path.c_str()), 1, 0, 0));
        aliasName = "Serial Test " + std::to_string(++counter);
        alias = manager->createAlias(Vesk::VString(aliasName.c_str()), port);
    }
    ~SerialBench()
    {
        if (alias)
            alias->deleteThis();
        qxplatform::serialPortRemoveForTesting(pty.path);
        pty.closeMaster();
        if (manager)
            manager->refresh(1);
    }
    SerialBench(const SerialBench&) = delete;
    SerialBench& operator=(const SerialBench&) = delete;

    bool ready() const { return manager && port && alias; }

    PseudoTerminal pty;
    Tr::DeviceManager* manager = nullptr;
    Tr::SerialPort* port = nullptr;
    Tr::Device* alias = nullptr;
    std::string aliasName;
};

// One incoming serial event, fed the way the engine does: the chunk, then the same event again
// with the re-trigger flag for as long as the action asks. Records the value of a variable
// after every firing.
struct SerialFeed {
    SerialFeed(Tr::TGlobalTranslateParams* globals, Tr::Device* source) : globals(globals), source(source) {}

    // The number of firings of this chunk; values gets the variable's value after each.
    int feed(SerialPortAction& action, const std::string& bytes, const char* variable = nullptr)
    {
        Tr::ClearIncomingActionParams(params);
        params.key.invalidate();
        params.type = Tr::ttSerialPort;
        params.globalParams = globals;
        params.source = source;
        params.data = reinterpret_cast<const unsigned char*>(bytes.data());
        params.length = static_cast<int>(bytes.size());
        int fired = 0;
        params.retrigger = 0;
        params.repeated = 0;
        if (action.matches(params))
            record(++fired, variable);
        while (params.retrigger) {
            params.retrigger = 0;
            params.repeated = 1;
            if (action.matches(params))
                record(++fired, variable);
        }
        return fired;
    }

    void record(int, const char* variable)
    {
        if (variable)
            values.push_back(Tr::GetVariable(Tr::getVariableIndex(variable), params.locals, globals->globals));
    }

    Tr::TGlobalTranslateParams* globals;
    Tr::Device* source;
    Tr::TIncomingActionParams params;
    std::vector<int> values;
};

}  // namespace qxtest

namespace qxtest {

// ---- The serial road: an engine whose project uses the bench's alias ----------------------

// The text of an incoming or outgoing serial-port action on an alias.
inline std::string serialActionText(int incoming, const char* notation, const char* data, const std::string& alias)
{
    const char* root = incoming ? "Incoming" : "Outgoing";
    return std::string("SerP<") + root + " Action=\"Serial Port\"><Message Type=\"" + notation + "\" data=\"" + data +
           "\"/><PortAlias>" + alias + "</PortAlias></" + root + ">";
}

// A started engine with an internal MIDI output kept open, loading one-preset projects.
class SerialEngine {
public:
    SerialEngine() : engine(new Tr::TTransEngine())
    {
        Tr::MidiManager* manager = Tr::MidiManager::instance();
        EXPECT_EQ(manager->open(pair.inAlias(), &requester), 1);
        EXPECT_EQ(manager->open(pair.outAlias(), &requester), 1);
        pair.open();
    }
    ~SerialEngine()
    {
        Tr::MidiManager::instance()->closeAll(&requester);
        engine.reset();
    }

    // Loads and starts a project of one preset whose translators are the (incoming, outgoing)
    // pairs; the load reports no problem.
    void load(const std::vector<std::pair<std::string, std::string>>& translators)
    {
        std::string text = "[Project]\nVersion=2\n[Preset.0]\nName=P\nActive=1\n";
        for (size_t t = 0; t < translators.size(); ++t) {
            const std::string n = std::to_string(t);
            text += "Name" + n + "=t" + n + "\nIncoming" + n + "=" + translators[t].first + "\nOutgoing" + n + "=" +
                    translators[t].second + "\nOptions" + n + "=Actv01Stop00OutO00\n";
        }
        Vesk::VIniFile ini{Vesk::VString("/tmp/serial_road.vqxp")};
        ini.load(Vesk::VStringList(Vesk::VString(text.c_str())));
        Vesk::ErrorMessageCollector problems;
        engine->GetPresetHandler()->LoadFromIni(ini, &problems, 0, 1);
        EXPECT_FALSE(problems.hasErrors()) << problems.getText().c_str();
    }

    std::vector<std::string> sent() const { return pair.received.texts(); }

    Tr::MIDIDeviceRequester requester;  // before the pair: still there when the pair goes
    InternalPair pair{"Serial Road"};
    std::unique_ptr<Tr::TTransEngine> engine;
};

// A translator outside any project that holds an incoming serial-port action on an alias: it
// keeps the data listener attached to the alias's port whatever happens to the engine.
struct SerialKeeper {
    SerialKeeper(Tr::Device* alias, const char* hexdump = "90 3C %pp%") : action(new SerialPortAction(1))
    {
        action->setDataString(SerialPortAction::Hexdump, Vesk::VString(hexdump), nullptr);
        action->setSerialPortAlias(alias);
        translator.SetInActionDirect(action, Tr::TTransMsg::rtDrop, 0);
    }
    Tr::TTransMsg translator;
    SerialPortAction* action;  // owned by the translator
};

}  // namespace qxtest

// The master's alias, route and serial-device commands, given on the command line against
// internal MIDI ports and pseudo-terminal serial ports: what each command changes, and each
// refusal with its message. Also the alias-name filter and saving the alias sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/device_lists.h"
#include "midi/serialport.h"
#include "platform/serial_ports.h"
#include "tests/engine/commandline_fixture.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/pseudo_terminal.h"

using namespace qxtest;
using Tr::MIDIAlias;
using Tr::MIDIAliasManager;
using Tr::MIDIRoute;
using Tr::MIDIRouter;
using Tr::TQXMaster;
using Vesk::VString;
using Strings = std::vector<std::string>;

namespace {

MIDIAliasManager* aliases() { return MIDIAliasManager::instance(); }

MIDIAlias* aliasNamed(const std::string& name, int type)
{
    const int index = aliases()->indexOf(VString(name.c_str()), type);
    return index >= 0 ? aliases()->getAlias(index) : nullptr;
}

std::string deviceOf(const std::string& name, int type)
{
    MIDIAlias* alias = aliasNamed(name, type);
    return alias ? alias->getDevice().c_str() : "(no alias)";
}

// The routes as "source>destination" with "-" for a disabled one.
Strings routes()
{
    Strings out;
    MIDIRouter* router = MIDIRouter::instance();
    for (int i = 0; i < router->getCount(); ++i) {
        std::shared_ptr<MIDIRoute> route = router->getRoute(i);
        if (route && route->isValid())
            out.push_back(std::string(route->isDisabled() ? "-" : "") + route->getSourceName().c_str() + ">" +
                          route->getDestinationName().c_str());
    }
    return out;
}

}  // namespace

// The master started over an internal input and output named port.
class MasterCommands : public CommandLineFixture {
protected:
    void SetUp() override
    {
        CommandLineFixture::SetUp();
        createWithSettings();
        master->Start();
        pair = std::make_unique<InternalPair>("Cmd Port");
        port = pair->name;
        ASSERT_NE(pair->inAlias(), nullptr);
        ASSERT_NE(pair->outAlias(), nullptr);
    }
    void TearDown() override
    {
        pair.reset();
        CommandLineFixture::TearDown();
    }

    std::unique_ptr<InternalPair> pair;
    std::string port;
};

TEST_F(MasterCommands, AssigningFollowsTheDeviceTextToAPortAndReportsWhatItCannotFind)
{
    struct Case {
        Strings args;
        std::string alias;
        int type;
        std::string device;
        Strings errors;
    };
    const std::string prefix = port.substr(0, port.size() - 1);  // unique: the only port so named
    const Case cases[] = {
        {{"-assignInAlias", "Keys In", port}, "Keys In", 1, port, {}},
        {{"-assignOutAlias", "Keys Out", port}, "Keys Out", 2, port, {}},
        {{"-assignOutAlias", "Keys Out", "(NONE)"}, "Keys Out", 2, "", {}},
        {{"-assignOutAlias", "Keys Out", "-noop"}, "Keys Out", 2, "", {}},
        {{"-assignInAlias", "Via", "Keys In"}, "Via", 1, port, {}},
        {{"-assignInAlias", "Nowhere", "no such port"}, "Nowhere", 1, "", {"Device does not exist: no such port"}},
        {{"-assignInAlias", "Keys In", "nothing"}, "Keys In", 1, port, {"Device does not exist: nothing"}},
        {{"-assignOutAlias", "Keys Out", port}, "Keys Out", 2, port, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        EXPECT_EQ(errorsOf(c.args), c.errors);
        EXPECT_EQ(deviceOf(c.alias, c.type), c.device);
    }
    EXPECT_EQ(errorsOf({"-assignInAlias", "Keys", prefix}), Strings{}) << "an alias and a device found by partial name";
    EXPECT_EQ(deviceOf("Keys In", 1), port);
}

TEST_F(MasterCommands, TheDoNotAskTextUnassignsAndMarksTheAliasUntilItIsAssignedAgain)
{
    parse({"-assignInAlias", "Pedal", port});
    EXPECT_EQ(errorsOf({"-assignInAlias", "Pedal", "(none persistent)"}), Strings{});
    MIDIAlias* pedal = aliasNamed("Pedal", 1);
    ASSERT_NE(pedal, nullptr);
    EXPECT_FALSE(pedal->hasDevice());
    EXPECT_TRUE(pedal->hasFlag(MIDIAlias::nonePersistent));
    parse({"-assignInAlias", "Pedal", port});
    EXPECT_EQ(std::string(pedal->getDevice().c_str()), port);
    EXPECT_FALSE(pedal->hasFlag(MIDIAlias::nonePersistent));
}

TEST_F(MasterCommands, AnAliasChainEndsAtItsFortyNinthLink)
{
    // Link i names link i + 1 as its device; the last link is a port's alias.
    auto chain = [&](int links) {
        aliases()->removeAll();
        pair = std::make_unique<InternalPair>("Cmd Chain");
        for (int i = 0; i < links; ++i) {
            const std::string device = i + 1 < links ? "Link " + std::to_string(i + 1) : pair->name;
            aliases()->addAlias(VString(("Link " + std::to_string(i)).c_str()), VString(device.c_str()), 1, 0);
        }
    };
    chain(49);
    EXPECT_EQ(errorsOf({"-assignInAlias", "Head", "Link 0"}), Strings{});
    EXPECT_EQ(deviceOf("Head", 1), pair->name);
    chain(51);
    EXPECT_EQ(errorsOf({"-assignInAlias", "Head", "Link 0"}), Strings{"Device does not exist: Link 0"});
    EXPECT_EQ(deviceOf("Head", 1), "");
}

TEST_F(MasterCommands, DeletingAnAliasIsRefusedWhileAnythingNeedsIt)
{
    Tr::MIDIDeviceRequester requester;
    parse({"-assignInAlias", "Busy", port});
    aliasNamed("Busy", 1)->addRequester(&requester);
    aliases()->addAlias("Auto", VString(port.c_str()), 2, MIDIAlias::automatic);
    parse({"-assignOutAlias", "Plain", port});
    struct Case {
        Strings args;
        Strings errors;
        Strings normal;
    };
    const Case cases[] = {
        {{"-delInAlias", "Ghost"}, {"Cannot remove MIDI port (alias): 'Ghost' does not exist"}, {}},
        {{"-delInAlias", "Busy"}, {"Cannot remove alias which is currently in use: INPUT 'Busy'"}, {}},
        {{"-delInAlias", port}, {"Cannot remove existing device alias: INPUT '" + port + "'"}, {}},
        {{"-delOutAlias", "Auto"}, {"Cannot remove auto-alias: OUTPUT 'Auto'"}, {}},
        {{"-delOutAlias", "Plain"}, {}, {"Removing MIDIAlias OUT \"Plain\" --> \"" + port + "\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Strings messages = parse(c.args);
        EXPECT_EQ(shown(messages, 2), c.errors);
        EXPECT_EQ(shown(messages, 1), c.normal);
    }
    EXPECT_EQ(aliasNamed("Plain", 2), nullptr);
    ASSERT_NE(aliasNamed("Busy", 1), nullptr);
    aliasNamed("Busy", 1)->removeRequester(&requester);
}

TEST_F(MasterCommands, AnUnpluggedPortsEntryGoesAfterItsAliasesAreUnassignedOneByOne)
{
    parse({"-assignOutAlias", "Synth A", port});
    parse({"-assignOutAlias", "Synth B", port});
    Tr::MidiInternalPortFactory::instance()->unregisterPort(pair->out, 1);
    Tr::MidiManager::instance()->RefreshDevList(1, 1, 0);
    const Strings messages = parse({"-delOutAlias", port});
    EXPECT_EQ(shown(messages, 2), Strings{});
    const Strings normal = shown(messages, 1);
    ASSERT_EQ(normal.size(), 3u) << ::testing::PrintToString(normal);
    EXPECT_EQ(normal[0].rfind("Assigning to (none): MIDIAlias OUT \"Synth ", 0), 0u);
    EXPECT_EQ(normal[1].rfind("Assigning to (none): MIDIAlias OUT \"Synth ", 0), 0u);
    EXPECT_EQ(normal[2], "Removing MIDIAlias OUT device \"" + port + "\"");
    EXPECT_EQ(deviceOf("Synth A", 2), "");
    EXPECT_EQ(deviceOf("Synth B", 2), "");
    EXPECT_EQ(aliasNamed(port, 2), nullptr);
}

TEST_F(MasterCommands, AnUnpluggedPortWhoseAliasIsInUseKeepsItsEntry)
{
    Tr::MIDIDeviceRequester requester;
    parse({"-assignOutAlias", "Held", port});
    aliasNamed("Held", 2)->addUser(&requester);
    Tr::MidiInternalPortFactory::instance()->unregisterPort(pair->out, 1);
    Tr::MidiManager::instance()->RefreshDevList(1, 1, 0);
    EXPECT_EQ(errorsOf({"-delOutAlias", port}),
              Strings{"Cannot remove device with assigned aliases: OUTPUT '" + port + "'"});
    EXPECT_EQ(deviceOf("Held", 2), port);
    aliasNamed("Held", 2)->removeUser(&requester);
}

TEST_F(MasterCommands, RoutesByNameAndByIndex)
{
    parse({"-assignInAlias", "From", port});
    parse({"-assignOutAlias", "To", port});
    struct Case {
        Strings args;
        Strings errors;
        Strings routes;
    };
    const Case cases[] = {
        {{"-addRoute", "From", "To"}, {}, {"From>To"}},
        {{"-disableRoute", "From", "To"}, {}, {"-From>To"}},
        {{"-enableRouteIndex", "0"}, {}, {"From>To"}},
        {{"-disableRouteIndex", "0"}, {}, {"-From>To"}},
        {{"-enableRoute", "<From", ">To"}, {}, {"From>To"}},
        {{"-addRoute", ">To", "To"}, {}, {"From>To", "To>To"}},
        {{"-delRouteIndex", "1"}, {}, {"From>To"}},
        {{"-addRoute", "Nope", "(none)"},
         {"Source alias does not exist: Nope", "Destination alias does not exist: "},
         {"From>To"}},
        {{"-enableRoute", "From", ">(NONE)"}, {"Destination alias does not exist: "}, {"From>To"}},
        {{"-disableRoute", "To", "From"}, {"Source alias does not exist: To", "Destination alias does not exist: From"},
         {"From>To"}},
        {{"-enableRouteIndex", "5"}, {"Route #5 cannot be enabled: does not exist"}, {"From>To"}},
        {{"-disableRouteIndex", "-2"}, {"Route #-2 cannot be disabled: does not exist"}, {"From>To"}},
        {{"-delRouteIndex", "3"}, {"Route #3 cannot be deleted: does not exist"}, {"From>To"}},
        {{"-delRoute", "From", "To"}, {}, {}},
        {{"-enableRoute", "From", "To"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(errorsOf(c.args), c.errors);
        EXPECT_EQ(routes(), c.routes);
    }
}

TEST_F(MasterCommands, TheRouteTestMakesThreeUnsavedRoutesBetweenItsOwnAliases)
{
    parse({"-routeTest"});
    EXPECT_EQ(routes(), (Strings{"Test Alias In 1>Test Alias Out 1", "Test Alias In 1>Test Alias Out 2",
                                 "Test Alias In 2>Test Alias Out 2"}));
    MIDIRouter* router = MIDIRouter::instance();
    for (int i = 0; i < router->getCount(); ++i)
        EXPECT_EQ(router->getRoute(i)->getProperties(), MIDIRoute::notPersistent);
}

TEST_F(MasterCommands, AliasChangesOfACommandLineAreSavedAndNoticedAtOnce)
{
    parse({"-assignInAlias", "Saved In", port});
    const std::string text = read(settingsFile());
    EXPECT_NE(text.find("Saved In"), std::string::npos) << text;
    EXPECT_TRUE(recorder.saw("0:Saved MIDI and alias settings to " + settingsFile()));
}

TEST_F(MasterCommands, AFailingAliasSaveIsReported)
{
    writeBytes("plain", "a file where a folder would have to be");
    master->setCommandLineSettingsFilename(path("plain/settings.vqxs").c_str());
    parse({"-delInAlias", "Ghost"});
    EXPECT_TRUE(recorder.saw("2:Error writing alias settings."));
}

// ---- Before the settings are applied ----

class AliasCommandsBeforeSettings : public CommandLineFixture {};

TEST_F(AliasCommandsBeforeSettings, TheSavedAliasesSurviveACommandLineAliasChange)
{
    createWithSettings();
    writeBytes("settings.vqxs", "[Current]\nFirstTime=0\n[MIDI.alias]\nName0=Kept\nDevice0=1:Kept Port\n");
    master->SetCommandlineArgs(argList({"-assignInAlias", "Added", "(none persistent)"}));
    master->ParseCommandlineArgs();
    ASSERT_EQ(master->LoadSettings(), 1);
    EXPECT_EQ(deviceOf("Kept", 1), "Kept Port");
    ASSERT_NE(aliasNamed("Added", 1), nullptr);
    EXPECT_TRUE(aliasNamed("Added", 1)->hasFlag(MIDIAlias::nonePersistent));
}

TEST_F(AliasCommandsBeforeSettings, AFirstSaveFromTheCommandLineIsReadBackAsValidSettings)
{
    createWithSettings();
    master->SetCommandlineArgs(argList({"-assignOutAlias", "Fresh", "(none persistent)"}));
    master->ParseCommandlineArgs();
    delete master;
    master = new TQXMaster;
    master->setShowMessageHandler(&recorder);
    createWithSettings();
    master->LoadSettings();
    EXPECT_TRUE(recorder.saw("0:Loaded settings file: " + settingsFile()));
    ASSERT_NE(aliasNamed("Fresh", 2), nullptr);
}

// ---- The alias-name filter ----

TEST_F(AliasCommandsBeforeSettings, AliasesOfTheFormerProductNameTakeTheCurrentOne)
{
    struct Case {
        const char* name;
        const char* filtered;
    };
    const Case cases[] = {
        {"Vesk's Zintra 3", "Vesk Zintra 3"},
        {"Vesk's Zintra", "Vesk Zintra"},
        {"vesk's zintra 3", "vesk's zintra 3"},
        {"My Vesk's Zintra", "My Vesk's Zintra"},
        {"Vesk's Zintra Vesk's Zintra", "Vesk Zintra Vesk's Zintra"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(master->onMIDIAliasNameFilter(c.name).c_str()), c.filtered) << c.name;
    MIDIAlias* made = aliases()->getAliasByName("Vesk's Zintra 7", 1, 1, -1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made->getName().c_str()), "Vesk Zintra 7");
}

// ---- Serial-port aliases and devices ----

class SerialCommands : public CommandLineFixture {
protected:
    void SetUp() override
    {
        CommandLineFixture::SetUp();
        ASSERT_TRUE(pty.isOpen());
        qxplatform::serialPortResetForTesting();
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(pty.path);
        createWithSettings();
        master->Start();
        manager = Tr::DeviceTypes::instance()->getDeviceManager(Tr::makeDeviceTypeCode('S', 'e', 'r', 'P'));
        ASSERT_NE(manager, nullptr);
        manager->refresh(1);
        serial = manager->getDevice(pty.path.c_str(), 1, 0, 0);
        ASSERT_NE(serial, nullptr);
        static int counter = 0;
        aliasName = "Cmd Serial " + std::to_string(++counter);
        alias = manager->createAlias(aliasName.c_str(), nullptr);
        ASSERT_NE(alias, nullptr);
    }
    void TearDown() override
    {
        if (serial)
            serial->close(&requester, Tr::Device::ModeBoth);
        qxplatform::serialPortResetForTesting();
        if (manager)
            manager->refresh(1);
        CommandLineFixture::TearDown();
    }

    PseudoTerminal pty;
    Tr::DeviceManager* manager = nullptr;
    Tr::Device* serial = nullptr;
    Tr::Device* alias = nullptr;
    std::string aliasName;
    Tr::Device::Requester requester;
};

TEST_F(SerialCommands, AssigningBindsTheAliasToTheRealPortOrUnbindsIt)
{
    struct Case {
        Strings args;
        Strings errors;
        bool bound;
        bool dontAsk;
    };
    const Case cases[] = {
        {{"-assignSerialAlias", aliasName, pty.path}, {}, true, false},
        {{"-assignSerialPortAlias", aliasName, "(none persistent)"}, {}, false, true},
        {{"-assignSerialAlias", aliasName, pty.path}, {}, true, false},
        {{"-assignSerialAlias", aliasName, "(none)"}, {}, false, false},
        {{"-assignSerialAlias", aliasName, pty.path}, {}, true, false},
        {{"-assignSerialAlias", aliasName, "(NONE)"}, {"Device does not exist: (NONE)"}, true, false},
        {{"-assignSerialAlias", "No Such Alias", pty.path}, {"Alias (assignable) does not exist: No Such Alias"}, true,
         false},
        {{"-assignSerialAlias", aliasName, "-noop"}, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        EXPECT_EQ(errorsOf(c.args), c.errors);
        EXPECT_EQ(alias->getAssignedDevice() == serial, c.bound);
        EXPECT_EQ(alias->hasProperty(Tr::Device::PropMasterAliasAssignment), c.dontAsk);
    }
}

TEST_F(SerialCommands, DevicesAreDeletedOnlyWhenUnpluggedAndAliasesAtAnyTime)
{
    ASSERT_EQ(serial->open(&requester, Tr::Device::ModeBoth), 1);
    EXPECT_EQ(errorsOf({"-deleteSerialDevice", pty.path}),
              Strings{"Device '" + pty.path + "' is not unplugged and cannot be deleted."});
    EXPECT_EQ(errorsOf({"-delSerialAlias", pty.path}), Strings{"Device/Alias to be deleted does not exist: " + pty.path})
        << "the alias options find aliases only";
    serial->close(&requester, Tr::Device::ModeBoth);

    parse({"-assignSerialAlias", aliasName, pty.path});
    EXPECT_EQ(errorsOf({"-deleteSerialAlias", aliasName}), Strings{});
    EXPECT_TRUE(alias->isDestroyed());

    qxplatform::serialPortRemoveForTesting(pty.path);
    manager->refresh(1);
    ASSERT_EQ(serial->getState(), Tr::Device::Unplugged);
    EXPECT_EQ(errorsOf({"-delSerialPortDevice", pty.path}), Strings{});
    EXPECT_TRUE(serial->isDestroyed());
    serial = nullptr;
    EXPECT_EQ(errorsOf({"-delSerialDevice", "Cmd Nothing"}),
              Strings{"Device/Alias to be deleted does not exist: Cmd Nothing"});
}

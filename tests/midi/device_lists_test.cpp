#include "midi/device_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "system/errormessages.h"
#include "tests/support/eventually.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VList;
using Vesk::VString;
using Vesk::VXmlElement;

namespace {

constexpr unsigned FakeType = makeDeviceTypeCode('F', 'a', 'k', 'e');

// A device type whose opening and closing only record what was asked, and whose
// configuration is one number ("Value").
class FakeDevice : public Device {
public:
    FakeDevice(DeviceManager* manager, const VString& name, unsigned properties)
        : Device(manager, properties | PropInput | PropOutput, name, VString()) {}

    int openImpl(int& input, int& output) override {
        opens.push_back({input, output});
        return failOpen.load() ? 0 : 1;
    }
    int closeImpl(int& input, int& output) override {
        closes.push_back({input, output});
        return 1;
    }
    void assign(Device* fresh) override {
        ++assigned;
        setNameLocked(fresh->getName());
        fireStateNotification();
    }
    int saveConfig(VXmlElement& element) override {
        if (value.load() == 0)
            return 0;
        element.setAttribute("Value", value.load());
        return 1;
    }
    int loadConfig(const VXmlElement& element, int) override {
        if (!element.hasAttribute("Value"))
            return 0;
        value.store(element.getIntAttribute("Value", 0));
        setConfigured(1);
        return 1;
    }
    int loadConfig(const Device* from, int) override {
        const FakeDevice* other = dynamic_cast<const FakeDevice*>(from);
        if (!other)
            return 0;
        value.store(other->value.load());
        return 1;
    }

    void makeClosed() { setInitialState(Closed); }
    void chainTo(Device* target) { setAssignedDeviceUncheckedForTesting(target); }

    struct Sides {
        int input;
        int output;
        bool operator==(const Sides& o) const { return input == o.input && output == o.output; }
    };
    std::vector<Sides> opens;
    std::vector<Sides> closes;
    std::atomic<bool> failOpen{false};
    std::atomic<int> value{0};
    int assigned = 0;
};

// Enumerates the names in `present`; `fail` makes the enumeration fail.
class FakeManager : public DeviceManager {
public:
    explicit FakeManager(unsigned type = FakeType)
        : DeviceManager(type, VString("Fake Port"), VString("Fake Port type")) {}

    void refreshImpl(Vesk::VOwnedList<Device*>& collection) override {
        ++enumerations;
        if (fail) {
            enumerationFailed();
            return;
        }
        for (const std::string& name : present) {
            FakeDevice* d = new FakeDevice(this, VString(name.c_str()), 0);
            d->makeClosed();
            collection.add(d);
        }
    }
    Device* createDeviceImpl(const VString& name, unsigned properties) override {
        return new FakeDevice(this, name, properties);
    }

    FakeDevice* fake(const char* name) { return dynamic_cast<FakeDevice*>(getDevice(VString(name), 1, 1, 1)); }

    std::vector<std::string> present;
    bool fail = false;
    int enumerations = 0;
};

class Requester : public Device::Requester {};

// Counts the notifications of each kind.
class Recorder : public DeviceManager::Listener {
public:
    void onDeviceListChanged(unsigned type) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++lists;
        lastType = type;
    }
    void onDeviceStateChanged(Device* device) override {
        std::lock_guard<std::mutex> hold(mutex);
        states.push_back(device);
    }
    void onDeviceAliasAssignmentsChanged(unsigned) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++aliases;
    }
    int stateCount(const Device* d) {
        std::lock_guard<std::mutex> hold(mutex);
        int n = 0;
        for (Device* s : states)
            n += s == d;
        return n;
    }
    void reset() {
        std::lock_guard<std::mutex> hold(mutex);
        lists = aliases = 0;
        states.clear();
    }
    std::mutex mutex;
    int lists = 0;
    int aliases = 0;
    unsigned lastType = 0;
    std::vector<Device*> states;
};

class DeviceModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.present = {"P", "Q"};
        manager.refresh(1);
        p = manager.fake("P");
        q = manager.fake("Q");
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        manager.addListener(&recorder);
    }
    void TearDown() override { manager.removeListener(&recorder); }

    FakeManager manager;
    Recorder recorder;
    FakeDevice* p = nullptr;
    FakeDevice* q = nullptr;
    Requester a, b;
};

// ---- Opening the union of the requests -----------------------------------------------------

TEST_F(DeviceModelTest, TwoRequestersOpenTheUnionOfTheirSides) {
    EXPECT_EQ(p->open(&a, Device::ModeInput), 1);
    EXPECT_EQ(p->getState(), Device::InputOpen);
    EXPECT_EQ(p->open(&b, Device::ModeOutput), 1);
    EXPECT_EQ(p->getState(), Device::Open);
    ASSERT_EQ(p->opens.size(), 2u);
    EXPECT_EQ(p->opens[0], (FakeDevice::Sides{1, 0}));
    EXPECT_EQ(p->opens[1], (FakeDevice::Sides{0, 1}));

    EXPECT_EQ(p->close(&a, Device::ModeBoth), 1);
    EXPECT_EQ(p->getState(), Device::OutputOpen);
    EXPECT_EQ(p->closes.back(), (FakeDevice::Sides{1, 0}));
    EXPECT_EQ(p->close(&b, Device::ModeBoth), 1);
    EXPECT_EQ(p->getState(), Device::Closed);
    EXPECT_EQ(p->getRequestCount(), 0);
}

TEST_F(DeviceModelTest, WithdrawingTheInputOfABothSidesRequestKeepsTheOutput) {
    EXPECT_EQ(p->open(&a, Device::ModeBoth), 1);
    EXPECT_EQ(p->getState(), Device::Open);
    EXPECT_EQ(p->close(&a, Device::ModeInput), 1);
    EXPECT_EQ(p->getState(), Device::OutputOpen);
    VList<Device::Request> requests = p->getRequests();
    ASSERT_EQ(requests.getCount(), 1);
    EXPECT_EQ(requests[0].mode & Device::ModeSidesMask, unsigned(Device::ModeOutput));
}

TEST_F(DeviceModelTest, ABothSidesRequestKeepsEverythingOpenForOthersWithdrawing) {
    p->open(&a, Device::ModeBoth);
    p->open(&b, Device::ModeInput);
    const size_t closes = p->closes.size();
    EXPECT_EQ(p->close(&b, Device::ModeBoth), 1);
    EXPECT_EQ(p->getState(), Device::Open);
    EXPECT_EQ(p->closes.size(), closes);
}

TEST_F(DeviceModelTest, ModeWithBothLowBitsIsStoredAsBothSides) {
    EXPECT_EQ(p->open(&a, 3), 1);
    EXPECT_EQ(p->getState(), Device::Open);
    EXPECT_EQ(p->getRequests()[0].mode, 0u);
}

TEST_F(DeviceModelTest, ClosingWithoutARequestChangesNothing) {
    p->open(&a, Device::ModeBoth);
    recorder.reset();
    EXPECT_EQ(p->close(&b, Device::ModeBoth), 0);
    EXPECT_EQ(p->getState(), Device::Open);
    EXPECT_EQ(p->getRequestCount(), 1);
    EXPECT_EQ(recorder.stateCount(p), 0);
}

TEST_F(DeviceModelTest, AbsentDeviceFailsOrBecomesPendingByMode) {
    struct Case {
        unsigned mode;
        int result;
        Device::State state;
    } cases[] = {
        {Device::ModeBoth, 0, Device::Unplugged},
        {Device::ModeBoth | Device::ModePendingAbsent, 1, Device::Pending},
        {Device::ModeInput | Device::ModePendingAbsent, 1, Device::PendingInput},
        {Device::ModeOutput | Device::ModePendingAbsent, 1, Device::PendingOutput},
    };
    for (const Case& c : cases) {
        Requester r;
        Device* absent = manager.createDevice(VString("Absent") + VString::fromInt(c.mode));
        ASSERT_NE(absent, nullptr);
        EXPECT_EQ(absent->getState(), Device::Unplugged);
        EXPECT_EQ(absent->open(&r, c.mode), c.result) << c.mode;
        EXPECT_EQ(absent->getState(), c.state) << c.mode;
        // The request is kept whatever the result, so that the device opens once it is back.
        EXPECT_TRUE(absent->isRequestedBy(&r));
        absent->close(&r, Device::ModeBoth);
        EXPECT_EQ(absent->getState(), Device::Unplugged);
    }
}

TEST_F(DeviceModelTest, FailedOpeningIsPendingOnlyWithTheFailureBit) {
    p->failOpen = true;
    EXPECT_EQ(p->open(&a, Device::ModeBoth), 0);
    EXPECT_EQ(p->getState(), Device::Closed);
    EXPECT_EQ(p->open(&a, Device::ModeBoth | Device::ModePendingOnFailure), 1);
    EXPECT_EQ(p->getState(), Device::Pending);
}

TEST_F(DeviceModelTest, UnboundAliasOpenedForPendingInputBindsAndOpensTheInput) {
    Device* alias = manager.createAlias(VString("Keys"), nullptr);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->getState(), Device::Unassigned);
    EXPECT_EQ(alias->open(&a, Device::ModeInput), 0);
    EXPECT_EQ(alias->open(&a, 0x1D), 1);
    EXPECT_EQ(alias->getState(), Device::PendingInput);

    EXPECT_TRUE(alias->setAssignedDevice(p));
    EXPECT_EQ(p->getState(), Device::InputOpen);
    EXPECT_EQ(alias->getState(), Device::InputOpen);
    // The alias holds one request on its port under its own requester.
    EXPECT_TRUE(p->isRequestedBy(alias->getOwnRequester()));
    EXPECT_FALSE(p->isRequestedBy(&a));

    // Unbinding closes the port; the alias is unassigned but keeps its request.
    EXPECT_TRUE(alias->setAssignedDevice(static_cast<Device*>(nullptr)));
    EXPECT_EQ(p->getState(), Device::Closed);
    EXPECT_EQ(alias->getState(), Device::Unassigned);
    EXPECT_TRUE(alias->isRequestedBy(&a));
}

TEST_F(DeviceModelTest, UnboundPendingAliasIsUnassignedOnceNobodyAsksForIt) {
    Device* alias = manager.createAlias(VString("Waiting"), nullptr);
    Requester c;
    EXPECT_EQ(alias->open(&a, 0x1D), 1);
    EXPECT_EQ(alias->open(&c, 0x1E), 1);
    EXPECT_EQ(alias->getState(), Device::Pending);
    EXPECT_EQ(alias->close(&a, Device::ModeBoth), 1);
    EXPECT_EQ(alias->getState(), Device::Pending);
    EXPECT_EQ(alias->close(&c, Device::ModeBoth), 1);
    EXPECT_EQ(alias->getState(), Device::Unassigned);
}

TEST_F(DeviceModelTest, RebindingMovesTheAliasRequestToTheNewPort) {
    Device* alias = manager.createAlias(VString("Out"), p);
    alias->open(&a, Device::ModeOutput);
    EXPECT_EQ(p->getState(), Device::OutputOpen);
    recorder.reset();
    EXPECT_TRUE(alias->setAssignedDevice(q));
    EXPECT_EQ(p->getState(), Device::Closed);
    EXPECT_EQ(q->getState(), Device::OutputOpen);
    EXPECT_EQ(alias->getState(), Device::OutputOpen);
    EXPECT_EQ(recorder.aliases, 1);
}

TEST_F(DeviceModelTest, AliasCannotBeBoundToAnAlias) {
    Device* first = manager.createAlias(VString("First"), p);
    Device* second = manager.createAlias(VString("Second"), nullptr);
    EXPECT_FALSE(second->setAssignedDevice(first));
    EXPECT_EQ(second->getAssignedDevice(), nullptr);
    EXPECT_EQ(manager.createAlias(VString("Third"), first), nullptr);
    // The same target again only recomputes the state.
    recorder.reset();
    EXPECT_TRUE(first->setAssignedDevice(p));
    EXPECT_EQ(recorder.aliases, 0);
    EXPECT_FALSE(p->setAssignedDevice(q));
}

TEST_F(DeviceModelTest, StateOfARealDeviceReachesItsAliases) {
    Device* alias = manager.createAlias(VString("A"), p);
    EXPECT_EQ(alias->getState(), Device::Closed);
    p->open(&a, Device::ModeBoth);
    EXPECT_EQ(alias->getState(), Device::Open);
    p->close(&a, Device::ModeBoth);
    EXPECT_EQ(alias->getState(), Device::Closed);
}

// ---- Alias chains ------------------------------------------------------------------------------

TEST_F(DeviceModelTest, AliasChainsAreFollowedAtMost49Steps) {
    struct Case {
        int aliases;      // aliases in front of the real device
        bool reachesReal;
    } cases[] = {{1, true}, {48, true}, {49, true}, {50, false}};
    for (const Case& c : cases) {
        std::vector<FakeDevice*> chain;
        for (int i = 0; i < c.aliases; ++i) {
            const VString name = VString::format("chain%d_%d", c.aliases, i);
            chain.push_back(dynamic_cast<FakeDevice*>(manager.createAlias(name, nullptr)));
            ASSERT_NE(chain.back(), nullptr);
        }
        for (int i = 0; i + 1 < c.aliases; ++i)
            chain[i]->chainTo(chain[i + 1]);
        chain.back()->chainTo(q);

        Device* head = chain.front();
        EXPECT_EQ(head->getRealDevice() == q, c.reachesReal) << c.aliases;
        EXPECT_EQ(head->isAssignedTo(q), c.reachesReal) << c.aliases;
        if (!c.reachesReal) {
            // The device reached after 49 steps is the 50th alias.
            EXPECT_EQ(head->getRealDevice(), chain[49]);
        }
        q->open(&a, Device::ModeBoth);
        head->updateState();
        // Beyond 49 steps the head shows the state of the alias reached there.
        EXPECT_EQ(head->getState(), c.reachesReal ? Device::Open : chain[49]->getState()) << c.aliases;
        q->close(&a, Device::ModeBoth);
        for (FakeDevice* d : chain)
            d->chainTo(nullptr);
    }
}

TEST_F(DeviceModelTest, AliasCycleEndsTheWalk) {
    FakeDevice* x = dynamic_cast<FakeDevice*>(manager.createAlias(VString("X"), nullptr));
    FakeDevice* y = dynamic_cast<FakeDevice*>(manager.createAlias(VString("Y"), nullptr));
    x->chainTo(y);
    y->chainTo(x);
    Device* reached = x->getRealDevice();
    EXPECT_TRUE(reached == x || reached == y);
    EXPECT_FALSE(x->isAssignedTo(p));
    x->updateState();
    // The state of the alias reached: no real device is on the chain.
    EXPECT_EQ(x->getState(), Device::Unassigned);
    x->chainTo(nullptr);
    y->chainTo(nullptr);
}

// ---- Configuration transfer -----------------------------------------------------------------------

TEST_F(DeviceModelTest, BindingHandsTheAliasConfigurationToThePort) {
    FakeDevice* alias = dynamic_cast<FakeDevice*>(manager.createAlias(VString("Conf"), nullptr));
    VXmlElement config("Config");
    config.setAttribute("Value", 42);
    ASSERT_EQ(alias->loadConfig(config, 1), 1);
    EXPECT_TRUE(alias->isConfigured());

    EXPECT_TRUE(alias->setAssignedDevice(p));
    EXPECT_EQ(p->value.load(), 42);
    EXPECT_FALSE(alias->isConfigured());
    EXPECT_TRUE(p->isConfigured());

    EXPECT_TRUE(alias->setAssignedDevice(static_cast<Device*>(nullptr)));
    EXPECT_TRUE(alias->isConfigured());
}

TEST_F(DeviceModelTest, ThePortHandsItsConfigurationToItsAliases) {
    FakeDevice* one = dynamic_cast<FakeDevice*>(manager.createAlias(VString("One"), p));
    FakeDevice* two = dynamic_cast<FakeDevice*>(manager.createAlias(VString("Two"), p));
    EXPECT_FALSE(q->commitConfigToAliasesWithThisAsRealDevice());
    p->value = 7;
    EXPECT_TRUE(p->commitConfigToAliasesWithThisAsRealDevice());
    EXPECT_EQ(one->value.load(), 7);
    EXPECT_EQ(two->value.load(), 7);
    EXPECT_FALSE(one->isConfigured());
    EXPECT_FALSE(one->commitConfigToAssignedDeviceRecursively());
}

// ---- Names, lookups, deletion -----------------------------------------------------------------------

TEST_F(DeviceModelTest, RenamingAnAliasRefusesAnotherAliasName) {
    Device* one = manager.createAlias(VString("One"), nullptr);
    manager.createAlias(VString("Two"), nullptr);
    EXPECT_FALSE(one->setName(VString("two")));
    EXPECT_TRUE(one->setName(VString("ONE")));
    EXPECT_EQ(one->getName(), VString("ONE"));
    EXPECT_FALSE(p->setName(VString("Other")));
    EXPECT_FALSE(one->setName(VString()));
}

TEST_F(DeviceModelTest, PartialNamesMatchOnlyWhenUnambiguous) {
    FakeManager m;
    m.present = {"/dev/cu.usbserial-1", "/dev/cu.usb"};
    m.refresh(1);
    Device* longer = m.getDevice(VString("/dev/cu.usbserial-1"), 1, 0, 0);
    EXPECT_EQ(m.getByPartialName(VString(" /dev/cu.usbserial-1 "), DeviceManager::FindVisible), longer);
    // Both names are prefixes of this text.
    EXPECT_EQ(m.getByPartialName(VString("/dev/cu.usbserial-1 x"), DeviceManager::FindVisible), nullptr);
    FakeManager single;
    single.present = {"/dev/cu.usbserial-1"};
    EXPECT_EQ(single.getByPartialName(VString("/dev/cu.usbserial-1 x"), DeviceManager::FindVisible)
                  ->getName(),
              VString("/dev/cu.usbserial-1"));
    EXPECT_EQ(single.find(VString("x /dev/cu.usbserial-1 y"), 0, Device::MatchContained,
                          DeviceManager::FindVisible),
              0);
    EXPECT_EQ(single.find(VString("anything"), 0, Device::MatchNone, DeviceManager::FindVisible), -1);
    EXPECT_EQ(single.getByPartialName(VString("   "), DeviceManager::FindVisible), nullptr);
}

TEST_F(DeviceModelTest, HiddenDevicesAreFoundOnlyWhenAsked) {
    p->setProperty(Device::PropHidden, 1, 0);
    EXPECT_EQ(manager.getDevice(VString("p"), 1, 1, 0), nullptr);
    EXPECT_EQ(manager.getDevice(VString("p"), 1, 1, 1), p);
    EXPECT_EQ(manager.getOrCreate(VString("P"), 0, 0), nullptr);
    EXPECT_EQ(manager.getOrCreate(VString("P"), 0, 1), p);
    EXPECT_EQ(manager.find(VString("P"), 0, Device::MatchExact, DeviceManager::FindVisible), -1);
    EXPECT_EQ(manager.find(VString("P"), 0, Device::MatchExact, DeviceManager::FindAll), p->getIndex());
}

TEST_F(DeviceModelTest, DeletingAPresentPortFailsAndAnUnpluggedOneStaysDestroyed) {
    EXPECT_FALSE(p->deleteThis());
    Device* gone = manager.createDevice(VString("Gone"));
    Device* alias = manager.createAlias(VString("ToGone"), gone);
    EXPECT_EQ(alias->getState(), Device::Unplugged);
    const int count = manager.getCount();
    recorder.reset();
    EXPECT_TRUE(gone->deleteThis());
    EXPECT_EQ(gone->getState(), Device::Destroyed);
    EXPECT_EQ(manager.getCount(), count);
    EXPECT_EQ(manager.getDevice(VString("Gone"), 1, 1, 1), nullptr);
    EXPECT_EQ(recorder.lists, 1);
    // An alias is never left bound to a device no lookup finds.
    EXPECT_EQ(alias->getAssignedDevice(), nullptr);
    EXPECT_EQ(alias->getState(), Device::Unassigned);

    gone->setState(Device::Closed);
    gone->setProperty(Device::PropHidden, 1, 1);
    EXPECT_EQ(gone->getState(), Device::Destroyed);
    EXPECT_FALSE(gone->hasProperty(Device::PropHidden));
    // A port of that name that appears later is a new object.
    Device* again = manager.createDevice(VString("Gone"));
    EXPECT_NE(again, gone);
}

TEST_F(DeviceModelTest, TextsAndStateNames) {
    EXPECT_EQ(Device::getStateString(Device::Open), VString("open"));
    EXPECT_EQ(Device::getStateString(Device::PendingOutput), VString("pending (output)"));
    EXPECT_EQ(Device::getStateString(static_cast<Device::State>(12)), VString());
    p->open(&a, Device::ModeBoth);
    EXPECT_EQ(p->getDescription(), VString("Fake Port P:open"));
    p->setDisplayName(VString("Port P"));
    EXPECT_EQ(p->toString(), VString("Port P"));
    p->setDisplayName(VString("Synth"));
    EXPECT_EQ(p->toString(), VString("P - Synth"));
    EXPECT_EQ(p->getTypeString(), VString("Fake Port"));
    EXPECT_EQ(p->getTypeDescription(), VString("Fake Port type"));
}

// ---- Notifications and updates ------------------------------------------------------------------------

TEST_F(DeviceModelTest, NotificationsDuringAnUpdateCollapseIntoOne) {
    manager.beginUpdate();
    manager.beginUpdate();
    p->setState(Device::Open);
    p->setState(Device::Closed);
    p->setState(Device::OutputOpen);
    manager.createAlias(VString("New"), nullptr);
    manager.endUpdate();
    EXPECT_EQ(recorder.stateCount(p), 0);
    EXPECT_EQ(recorder.lists, 0);
    manager.endUpdate();
    EXPECT_EQ(recorder.stateCount(p), 1);
    EXPECT_EQ(recorder.lists, 1);
    EXPECT_EQ(recorder.lastType, FakeType);
    EXPECT_FALSE(p->hasProperty(Device::PropStateNotificationPending));
}

TEST_F(DeviceModelTest, UsersAreAnnouncedOnFirstAndLastOnly) {
    EXPECT_TRUE(p->addUser(&a));
    EXPECT_FALSE(p->addUser(&a));
    EXPECT_TRUE(p->addUser(&b));
    EXPECT_EQ(recorder.stateCount(p), 1);
    EXPECT_TRUE(p->isUsed());
    EXPECT_TRUE(p->removeUser(&a));
    EXPECT_TRUE(p->removeUser(&b));
    EXPECT_FALSE(p->removeUser(&b));
    EXPECT_EQ(recorder.stateCount(p), 2);
    EXPECT_EQ(p->getState(), Device::Closed);
}

TEST_F(DeviceModelTest, IgnoreCounterIsKeptPerDevice) {
    EXPECT_EQ(p->ignoreStateChanges(1), 1);
    EXPECT_EQ(p->ignoreStateChanges(1), 2);
    EXPECT_TRUE(p->isIgnoringStateChanges());
    EXPECT_FALSE(q->isIgnoringStateChanges());
    EXPECT_EQ(p->ignoreStateChanges(0), 1);
    EXPECT_EQ(p->ignoreStateChanges(0), 0);
    EXPECT_FALSE(p->isIgnoringStateChanges());
}

// ---- Refresh -------------------------------------------------------------------------------------

TEST(DeviceRefresh, EqualNamesAreNumberedInEnumerationOrder) {
    FakeManager m;
    m.present = {"X", "x", "X", "Single"};
    m.refresh(1);
    EXPECT_NE(m.getDevice(VString("Single"), 1, 0, 0), nullptr);
    Device* first = m.getDevice(VString("X 1"), 1, 0, 0);
    Device* second = m.getDevice(VString("X 2"), 1, 0, 0);
    Device* third = m.getDevice(VString("X 3"), 1, 0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(first->getName(), VString("X 1"));
    EXPECT_EQ(second->getName(), VString("x 2"));
    EXPECT_EQ(third->getName(), VString("X 3"));
    EXPECT_EQ(second->getBaseName(), VString("x"));
    EXPECT_EQ(m.getDevice(VString("X"), 1, 0, 0), nullptr);

    // Numbers are given anew in every refresh: with one X gone the other two are X 1 and x 2.
    m.present = {"x", "X"};
    m.refresh(1);
    EXPECT_EQ(second->getState(), Device::Closed);
    EXPECT_EQ(third->getState(), Device::Unplugged);
}

TEST(DeviceRefresh, UnforcedRefreshWithinTheIntervalDoesNothing) {
    FakeManager m;
    const unsigned saved = DeviceManager::getMinRefreshIntervalMs();
    DeviceManager::setMinRefreshIntervalMs(3600 * 1000);
    m.refresh(0);  // the first refresh is always done
    EXPECT_EQ(m.enumerations, 1);
    m.refresh(0);
    EXPECT_EQ(m.enumerations, 1);
    m.refresh(1);
    EXPECT_EQ(m.enumerations, 2);
    DeviceManager::setMinRefreshIntervalMs(0);
    m.refresh(0);
    EXPECT_EQ(m.enumerations, 3);
    DeviceManager::setMinRefreshIntervalMs(saved);
}

TEST_F(DeviceModelTest, OpenPortThatGoesAndComesBackIsReopened) {
    ASSERT_EQ(p->open(&a, Device::ModeBoth), 1);
    Device* alias = manager.createAlias(VString("AP"), p);
    recorder.reset();

    manager.present = {"Q"};
    manager.refresh(1);
    EXPECT_EQ(p->getState(), Device::Pending);
    EXPECT_EQ(alias->getState(), Device::Pending);
    EXPECT_TRUE(p->isRequestedBy(&a));
    EXPECT_EQ(recorder.lists, 1);
    EXPECT_EQ(recorder.stateCount(p), 1);
    // The port still counted as open lets go of what it held.
    EXPECT_EQ(p->closes.back(), (FakeDevice::Sides{1, 1}));

    recorder.reset();
    const size_t opensBefore = p->opens.size();
    manager.present = {"P", "Q"};
    manager.refresh(1);
    EXPECT_EQ(p->getState(), Device::Open);
    EXPECT_EQ(alias->getState(), Device::Open);
    EXPECT_EQ(p->opens.size(), opensBefore + 1);
    EXPECT_EQ(p->assigned, 1);
    EXPECT_EQ(recorder.lists, 1);
    EXPECT_EQ(recorder.stateCount(p), 1);
}

TEST_F(DeviceModelTest, ClosedPortThatGoesAndComesBackStaysClosed) {
    manager.present = {"Q"};
    manager.refresh(1);
    EXPECT_EQ(p->getState(), Device::Unplugged);
    manager.present = {"P", "Q"};
    manager.refresh(1);
    EXPECT_EQ(p->getState(), Device::Closed);
    EXPECT_TRUE(p->opens.empty());
}

TEST_F(DeviceModelTest, PlaceholderTakesOverTheEnumeratedPort) {
    FakeDevice* placeholder = dynamic_cast<FakeDevice*>(manager.createDevice(VString("later")));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->getState(), Device::Unplugged);
    const int count = manager.getCount();
    manager.present = {"P", "Q", "LATER"};
    manager.refresh(1);
    EXPECT_EQ(placeholder->getState(), Device::Closed);
    EXPECT_EQ(placeholder->assigned, 1);
    EXPECT_EQ(placeholder->getName(), VString("LATER"));
    EXPECT_EQ(manager.getCount(), count);
}

TEST_F(DeviceModelTest, FailedEnumerationLeavesTheKnownDevicesAsTheyAre) {
    ASSERT_EQ(p->open(&a, Device::ModeBoth), 1);
    const size_t closes = p->closes.size();
    recorder.reset();
    manager.fail = true;
    manager.refresh(1);
    EXPECT_EQ(p->getState(), Device::Open);
    EXPECT_EQ(q->getState(), Device::Closed);
    EXPECT_EQ(p->closes.size(), closes);
    EXPECT_TRUE(p->hasProperty(Device::PropPresent));
    EXPECT_EQ(recorder.lists, 0);
    manager.fail = false;
}

// ---- Names from files are never opened unless enumerated --------------------------------------------

TEST_F(DeviceModelTest, NamesFromFilesAreOpenedOnlyOnceEnumerated) {
    VIniFile ini;
    ini.setString(VString("Fake Port Aliases"), VString("Name0"), VString("Mine"));
    ini.setString(VString("Fake Port Aliases"), VString("Device0"), VString("/etc/passwd"));
    ini.setString(VString("Fake Port Config"), VString("0"), VString("<Config Device=\"/etc/shadow\" Value=\"3\"/>"));
    manager.loadAliasDefinitionsFromIniFile(ini, 1);
    manager.loadDeviceConfigFromIniFile(ini);

    FakeDevice* named = manager.fake("/etc/passwd");
    FakeDevice* configured = manager.fake("/etc/shadow");
    ASSERT_NE(named, nullptr);
    ASSERT_NE(configured, nullptr);
    Device* alias = manager.getDevice(VString("Mine"), 0, 1, 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->open(&a, 0x1D), 1);
    EXPECT_EQ(configured->open(&b, 0x1E), 1);
    EXPECT_EQ(named->getState(), Device::PendingInput);
    EXPECT_EQ(configured->getState(), Device::PendingOutput);
    EXPECT_TRUE(named->opens.empty());
    EXPECT_TRUE(configured->opens.empty());
    manager.refresh(1);
    EXPECT_TRUE(named->opens.empty());

    manager.present = {"P", "Q", "/etc/passwd"};
    manager.refresh(1);
    EXPECT_EQ(named->opens.size(), 1u);
    EXPECT_EQ(named->getState(), Device::InputOpen);
    EXPECT_EQ(alias->getState(), Device::InputOpen);
    EXPECT_TRUE(configured->opens.empty());
}

// ---- Alias definitions ----------------------------------------------------------------------------

TEST_F(DeviceModelTest, SavingAliasesWritesTheBoundOnesAndDropsOlderKeys) {
    manager.createAlias(VString("A"), p);
    manager.createAlias(VString("B"), nullptr);
    manager.createAlias(VString("C"), q);
    VIniFile ini;
    const VString section("Fake Port Aliases");
    for (int i = 0; i < 4; ++i) {
        ini.setString(section, "Name" + VString::fromInt(i), VString("old"));
        ini.setString(section, "Device" + VString::fromInt(i), VString("old"));
    }
    manager.saveAliasDefinitionsToIniFile(ini);
    EXPECT_EQ(ini.getString(section, VString("Name0")), VString("A"));
    EXPECT_EQ(ini.getString(section, VString("Device0")), VString("P"));
    EXPECT_EQ(ini.getString(section, VString("Name1")), VString("C"));
    EXPECT_EQ(ini.getString(section, VString("Device1")), VString("Q"));
    for (int i = 2; i < 4; ++i) {
        EXPECT_FALSE(ini.hasValue(section, "Name" + VString::fromInt(i)));
        EXPECT_FALSE(ini.hasValue(section, "Device" + VString::fromInt(i)));
    }
}

TEST_F(DeviceModelTest, LoadingAliasesCreatesUnboundAliasesAndPlaceholders) {
    Device* existing = manager.createAlias(VString("Old"), p);
    VIniFile ini;
    const VString section("Fake Port Aliases");
    ini.setString(section, VString("Name0"), VString(" A "));
    ini.setString(section, VString("Name1"), VString("B"));
    ini.setString(section, VString("Device1"), VString("Elsewhere"));
    ini.setString(section, VString("Name2"), VString("C"));
    ini.setString(section, VString("Device2"), VString("q"));
    ini.setString(section, VString("Name4"), VString("NotRead"));
    manager.loadAliasDefinitionsFromIniFile(ini, 1);

    EXPECT_EQ(existing->getState(), Device::Destroyed);
    Device* aliasA = manager.getDevice(VString("A"), 0, 1, 0);
    Device* aliasB = manager.getDevice(VString("B"), 0, 1, 0);
    Device* aliasC = manager.getDevice(VString("C"), 0, 1, 0);
    ASSERT_NE(aliasA, nullptr);
    ASSERT_NE(aliasB, nullptr);
    ASSERT_NE(aliasC, nullptr);
    EXPECT_EQ(aliasA->getState(), Device::Unassigned);
    Device* placeholder = manager.getDevice(VString("Elsewhere"), 1, 0, 0);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->getState(), Device::Unplugged);
    EXPECT_EQ(aliasB->getAssignedDevice(), placeholder);
    EXPECT_EQ(aliasB->getState(), Device::Unplugged);
    EXPECT_EQ(aliasC->getAssignedDevice(), q);
    EXPECT_EQ(manager.getDevice(VString("NotRead"), 1, 1, 1), nullptr);

    // Without replace, known aliases stay the same objects and are bound anew.
    VIniFile again;
    again.setString(section, VString("Name0"), VString("A"));
    again.setString(section, VString("Device0"), VString("P"));
    manager.loadAliasDefinitionsFromIniFile(again, 0);
    EXPECT_EQ(manager.getDevice(VString("A"), 0, 1, 0), aliasA);
    EXPECT_EQ(aliasA->getAssignedDevice(), p);
    EXPECT_EQ(aliasC->getState(), Device::Closed);
}

// ---- Device configuration ------------------------------------------------------------------------

TEST_F(DeviceModelTest, ConfigurationKeysStopAtTheFirstMissingIndex) {
    VIniFile ini;
    const VString section("Fake Port Config");
    ini.setString(section, VString("0"), VString("<Config Device=\"P\" Value=\"1\"/>"));
    ini.setString(section, VString("1"), VString("<Other Device=\"Q\" Value=\"2\"/>"));
    ini.setString(section, VString("2"), VString("<Config Device=\" \" Alias=\"\" Value=\"9\"/>"));
    ini.setString(section, VString("3"), VString("<Config Alias=\"Al\" Value=\"4\"/>"));
    ini.setString(section, VString("5"), VString("<Config Device=\"Q\" Value=\"5\"/>"));
    const int count = manager.getCount();
    manager.loadDeviceConfigFromIniFile(ini);
    EXPECT_EQ(p->value.load(), 1);
    EXPECT_EQ(q->value.load(), 0);
    Device* alias = manager.getDevice(VString("Al"), 0, 1, 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(dynamic_cast<FakeDevice*>(alias)->value.load(), 4);
    EXPECT_TRUE(alias->isConfigured());
    EXPECT_EQ(manager.getCount(), count + 1);
}

TEST_F(DeviceModelTest, SavingConfigurationWritesMarkedDevicesOnly) {
    VIniFile ini;
    const VString section("Fake Port Config");
    ini.setString(section, VString("0"), VString("stale"));
    ini.setString(section, VString("1"), VString("stale"));
    manager.saveDeviceConfigToIniFile(ini);
    EXPECT_FALSE(ini.hasValue(section, VString("0")));
    EXPECT_FALSE(ini.hasValue(section, VString("1")));

    p->value = 5;
    q->value = 6;
    Device* alias = manager.createAlias(VString("Hid"), nullptr);
    dynamic_cast<FakeDevice*>(alias)->value = 8;
    p->setProperty(Device::PropSaveConfig, 1, 0);
    alias->setProperty(Device::PropSaveConfig, 1, 0);
    q->setProperty(Device::PropSaveConfig | Device::PropHidden, 1, 0);
    manager.saveDeviceConfigToIniFile(ini);
    EXPECT_EQ(ini.getString(section, VString("0")), VString("<Config Device=\"P\" Value=\"5\"/>"));
    EXPECT_EQ(ini.getString(section, VString("1")), VString("<Config Alias=\"Hid\" Value=\"8\"/>"));
    EXPECT_FALSE(ini.hasValue(section, VString("2")));

    // Read back into a manager of its own.
    FakeManager other;
    other.present = {"P"};
    other.loadDeviceConfigFromIniFile(ini);
    EXPECT_EQ(other.fake("P")->value.load(), 5);
    EXPECT_EQ(dynamic_cast<FakeDevice*>(other.getDevice(VString("Hid"), 0, 1, 0))->value.load(), 8);
}

TEST_F(DeviceModelTest, DeviceListsRoundTripThroughXml) {
    Device* alias = manager.createAlias(VString("A"), q);
    VList<Device*> list;
    list.add(p);
    list.add(alias);
    VXmlElement parent("root");
    manager.saveDeviceList(list, parent, VString("Ports"));
    EXPECT_EQ(parent.createDocument(VString(), true, false),
              VString("<root><Ports><Device>P</Device><Device>A</Device></Ports></root>"));
    EXPECT_TRUE(p->hasProperty(Device::PropSaveConfig));
    EXPECT_TRUE(q->hasProperty(Device::PropSaveConfig));

    VList<Device*> loaded;
    manager.loadDeviceList(loaded, parent, VString("Ports"));
    ASSERT_EQ(loaded.getCount(), 2);
    EXPECT_EQ(loaded[0], p);
    EXPECT_EQ(loaded[1], alias);
    manager.loadDeviceList(loaded, parent, VString("Missing"));
    EXPECT_EQ(loaded.getCount(), 0);
}

// ---- Registry --------------------------------------------------------------------------------------

constexpr unsigned RegistryType = makeDeviceTypeCode('R', 'e', 'g', 'T');

class RegistryManager : public FakeManager {
public:
    RegistryManager() : FakeManager(RegistryType) { present = {"R1", "R2"}; }
};

class RegistryFactory : public DeviceTypes::Factory {
public:
    DeviceManager* createDeviceManager() override { return new RegistryManager(); }
};
RegistryFactory registryFactory;

DeviceManager* registryManager() {
    static DeviceManager* manager = [] {
        DeviceTypes::addFactory(&registryFactory);
        return DeviceTypes::instance()->getDeviceManager(RegistryType);
    }();
    return manager;
}

TEST(DeviceTypesRegistry, FactoriesBecomeManagersOnFirstUse) {
    DeviceManager* manager = registryManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getType(), RegistryType);
    EXPECT_EQ(DeviceTypes::instance()->getDeviceManager(makeDeviceTypeCode('N', 'o', 'n', 'e')), nullptr);
    EXPECT_GE(DeviceTypes::instance()->getDeviceManagerCount(), 1);
    EXPECT_EQ(DeviceTypes::instance()->getDeviceManagerByIndex(-1), nullptr);
}

TEST(DeviceTypesRegistry, DestroyedRequesterWithdrawsItsRequestsAndUses) {
    DeviceManager* manager = registryManager();
    ASSERT_NE(manager, nullptr);
    Device* r1 = manager->getDevice(VString("R1"), 1, 0, 0);
    ASSERT_NE(r1, nullptr);
    Recorder global;
    DeviceTypes::instance()->addGlobalListener(&global);
    {
        Requester r;
        ASSERT_EQ(r1->open(&r, Device::ModeBoth), 1);
        EXPECT_TRUE(r1->addUser(&r));
        EXPECT_EQ(r1->getState(), Device::Open);
    }
    EXPECT_EQ(r1->getState(), Device::Closed);
    EXPECT_EQ(r1->getRequestCount(), 0);
    EXPECT_EQ(r1->getUserCount(), 0);
    EXPECT_GE(global.stateCount(r1), 2);
    DeviceTypes::instance()->removeGlobalListener(&global);
}

// ---- Dormant router --------------------------------------------------------------------------------

TEST_F(DeviceModelTest, RouterStoresRoutesAndWarnsAboutCorruptOnes) {
    DeviceRouter* router = manager.getRouter();
    ASSERT_NE(router, nullptr);
    DeviceRouter::Route route;
    route.from = p;
    route.to = q;
    EXPECT_TRUE(router->add(route));
    EXPECT_FALSE(router->add(route));
    VIniFile ini;
    router->saveToIniFile(ini);
    EXPECT_EQ(ini.getString(VString("Fake Port Router"), VString("Route0")),
              VString("<Route><From Type=\"in\" Name=\"P\"/><To Type=\"out\" Name=\"Q\"/></Route>"));

    struct Collector : Vesk::ErrorMessageCallback {
        void onMessage(Vesk::ErrorMessageType, const VString& text) override { lines.push_back(text.c_str()); }
        std::vector<std::string> lines;
    } errors;
    ini.setString(VString("Fake Port Router"), VString("Route1"),
                  VString("<Route><From Type=\"sideways\" Name=\"P\"/><To Type=\"out\" Name=\"Q\"/></Route>"));
    ini.setString(VString("Fake Port Router"), VString("Route2"),
                  VString("<Route><From Type=\"out\" Name=\"Q\"/></Route>"));
    router->clear();
    router->loadFromIniFile(ini, &errors);
    EXPECT_EQ(router->getCount(), 1);
    ASSERT_EQ(errors.lines.size(), 2u);
    EXPECT_EQ(errors.lines[0], "Corrupt Route definition ('from')");
    EXPECT_EQ(errors.lines[1], "Corrupt Route definition ('to')");
}

// ---- Threads ---------------------------------------------------------------------------------------

// Listeners that edit the model from inside a notification, and a listener list changed while
// notifications go out, while other threads open, close, bind and refresh.
TEST(DeviceModelThreads, ConcurrentChangesKeepTheModelConsistent) {
    FakeManager m;
    m.present = {"P", "Q", "R"};
    m.refresh(1);
    Device* ports[] = {m.getDevice(VString("P"), 1, 0, 0), m.getDevice(VString("Q"), 1, 0, 0),
                       m.getDevice(VString("R"), 1, 0, 0)};
    Device* alias = m.createAlias(VString("Moving"), ports[0]);

    class Reacting : public DeviceManager::Listener {
    public:
        explicit Reacting(Device* alias) : alias(alias) {}
        void onDeviceStateChanged(Device* device) override {
            calls.fetch_add(1);
            // Reading names and the chain from a notification, as serial MIDI does.
            (void)device->getName();
            (void)alias->getRealDevice();
        }
        Device* alias;
        std::atomic<int> calls{0};
    } reacting(alias);
    m.addListener(&reacting);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            Requester r;
            for (int i = 0; i < 300; ++i) {
                Device* port = ports[(i + t) % 3];
                port->open(&r, static_cast<unsigned>(i % 3));
                port->close(&r, Device::ModeBoth);
            }
        });
    }
    threads.emplace_back([&] {
        Requester r;
        alias->open(&r, Device::ModeBoth);
        for (int i = 0; i < 300; ++i)
            alias->setAssignedDevice(ports[i % 3]);
        alias->close(&r, Device::ModeBoth);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            m.present = i % 2 ? std::vector<std::string>{"P", "Q", "R"} : std::vector<std::string>{"P", "Q"};
            m.refresh(1);
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            Recorder transient;
            m.addListener(&transient);
            VList<Device*> list;
            m.fillDeviceList(list, 1, 1, 1);
            (void)m.getByPartialName(VString("Moving"), DeviceManager::FindAll);
            m.removeListener(&transient);
        }
    });
    for (size_t i = 0; i + 1 < threads.size(); ++i)
        threads[i].join();
    stop = true;
    threads.back().join();
    m.removeListener(&reacting);

    for (Device* port : ports) {
        EXPECT_EQ(port->getRequestCount(), 0) << port->getName().c_str();
        EXPECT_EQ(port->getState(), Device::Closed) << port->getName().c_str();
    }
    EXPECT_EQ(alias->getAssignedDevice(), ports[299 % 3]);
    EXPECT_GT(reacting.calls.load(), 0);
}

// A route added on one thread while another closes the update: the change is announced exactly
// once, by whichever side sees the other, never lost between the two.
TEST(DeviceModelThreads, ARouteChangeAsAnUpdateEndsIsAnnouncedOnce) {
    FakeManager m;
    m.present = {"P", "Q"};
    m.refresh(1);
    DeviceRouter* router = m.getRouter();
    ASSERT_NE(router, nullptr);
    struct Counting : DeviceRouter::Listener {
        void onDeviceRoutesChanged(DeviceRouter*) override { calls.fetch_add(1); }
        std::atomic<int> calls{0};
    } counting;
    router->addListener(&counting);
    DeviceRouter::Route route;
    route.from = m.getDevice(VString("P"), 1, 0, 0);
    route.to = m.getDevice(VString("Q"), 1, 0, 0);
    ASSERT_TRUE(route.isValid());

    // Each round the editor changes the routes just as the update ends; a head start that
    // varies from round to round moves the change across that moment. The moment is short:
    // many rounds, as many as fit in a few seconds (fewer on a loaded machine).
    constexpr int MaxRounds = 50000;
    const unsigned long long end = Vesk::getHighResolutionTime() + 3000ULL * 1000000ULL;
    std::atomic<int> go{0};    // the round the editor may play
    std::atomic<int> done{0};  // the last round it played
    std::atomic<bool> over{false};
    auto waitFor = [](const std::atomic<int>& counter, int value) {
        for (int n = 0; counter.load() < value; ++n) {
            if (n % 64 == 63)
                std::this_thread::yield();
        }
    };
    auto spin = [](int n) {
        for (volatile int i = 0; i < n; i = i + 1) {
        }
    };
    std::thread editor([&] {
        for (int round = 1;; ++round) {
            waitFor(go, round);
            if (over.load())
                return;
            if (round % 2 == 1)
                router->add(route);
            else
                router->removeRoute(0);
            done.store(round);
        }
    });
    int wrong = 0;
    int round = 1;
    for (; round <= MaxRounds && Vesk::getHighResolutionTime() < end; ++round) {
        const int before = counting.calls.load();
        router->beginUpdate();
        go.store(round);
        spin(round * 37 % 2048);
        router->endUpdate();
        waitFor(done, round);
        if (counting.calls.load() != before + 1)
            ++wrong;
    }
    over.store(true);
    go.store(round);
    editor.join();
    router->removeListener(&counting);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(router->getCount(), (round - 1) % 2);
}

TEST(DeviceModelThreads, RemovedListenerIsNotCalledAfterRemovalReturns) {
    FakeManager m;
    m.present = {"P"};
    m.refresh(1);
    Device* port = m.getDevice(VString("P"), 1, 0, 0);
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
        while (!stop.load())
            port->fireStateNotification();
    });
    for (int i = 0; i < 200; ++i) {
        struct Guarded : DeviceManager::Listener {
            void onDeviceStateChanged(Device*) override {
                EXPECT_FALSE(removed.load());
                calls.fetch_add(1);
            }
            std::atomic<bool> removed{false};
            std::atomic<int> calls{0};
        } listener;
        m.addListener(&listener);
        qxtest::eventually([&] { return listener.calls.load() > 0; });
        m.removeListener(&listener);
        listener.removed = true;
    }
    stop = true;
    notifier.join();
}

}  // namespace

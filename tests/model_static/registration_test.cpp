// A program of its own that names no action kind and no unit of the model besides the
// registry: it shows that the kinds of the model and of the actions register in every
// statically linked program that uses the registry, not only in those that happen to name the
// kind.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/TrAction.h"

TEST(TrActionRegistryLinking, NoneActionIsRegisteredWithoutBeingNamed)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString("None"), incoming));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getActionType(), Tr::ttNone);
        EXPECT_EQ(action->getDirection(), incoming);
    }
    // In byte order of their magics: AcAp, ApSc, EnDi, ExF1, KAM1, MID1, MIPo, MRte, Mse1, None, Pres,
    // SerP, Tim0.
    Tr::TTransType types[Tr::TransTypeCount];
    ASSERT_EQ(Tr::getInstalledActionTypes(3, types), 13);
    EXPECT_EQ(std::vector<int>(types, types + 13),
              (std::vector<int>{Tr::ttActiveApplication, Tr::ttAppleScript, Tr::ttProject, Tr::ttExecute,
                                Tr::ttKeystroke, Tr::ttMidi, Tr::ttMidiPort, Tr::ttMidiRouter, Tr::ttMouse,
                                Tr::ttNone, Tr::ttPreset, Tr::ttSerialPort, Tr::ttTimer}));
}

TEST(TrActionRegistryLinking, SetUpActionsAreRegisteredWithoutBeingNamed)
{
    struct Case {
        const char* magic;
        Tr::TTransType type;
        int directions;  // bit 0 incoming, bit 1 outgoing
    };
    const Case cases[] = {{"MIPo", Tr::ttMidiPort, 3}, {"MRte", Tr::ttMidiRouter, 2},
                          {"AcAp", Tr::ttActiveApplication, 3}, {"Pres", Tr::ttPreset, 3},
                          {"EnDi", Tr::ttProject, 3}, {"ExF1", Tr::ttExecute, 2}, {"ApSc", Tr::ttAppleScript, 2}};
    for (const Case& c : cases) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString(c.magic), 0));
        ASSERT_NE(action, nullptr) << c.magic;
        EXPECT_EQ(action->getActionType(), c.type) << c.magic;
        EXPECT_EQ(action->getProperties(), c.directions) << c.magic;
    }
}

TEST(TrActionRegistryLinking, SerialPortActionIsRegisteredWithoutBeingNamed)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString("SerP"), incoming));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getActionType(), Tr::ttSerialPort);
        EXPECT_EQ(action->getDirection(), incoming);
    }
}

TEST(TrActionRegistryLinking, MidiActionIsRegisteredWithoutBeingNamed)
{
    for (const char* magic : {"MID1", "MID2", "MID3"}) {
        for (int incoming : {0, 1}) {
            std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString(magic), incoming));
            ASSERT_NE(action, nullptr) << magic;
            EXPECT_EQ(action->getActionType(), Tr::ttMidi);
            EXPECT_EQ(action->getDirection(), incoming);
        }
    }
}

TEST(TrActionRegistryLinking, TimerActionIsRegisteredWithoutBeingNamed)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString("Tim0"), incoming));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getActionType(), Tr::ttTimer);
        EXPECT_EQ(action->getDirection(), incoming);
        EXPECT_EQ(action->getProperties(), 3);
    }
}

TEST(TrActionRegistryLinking, KeystrokeActionIsRegisteredWithoutBeingNamed)
{
    for (const char* magic : {"KAM1", "KAM2", "KAM3", "KSQ1", "Key "}) {
        for (int incoming : {0, 1}) {
            std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString(magic), incoming));
            ASSERT_NE(action, nullptr) << magic;
            EXPECT_EQ(action->getActionType(), Tr::ttKeystroke) << magic;
            EXPECT_EQ(action->getDirection(), incoming);
            EXPECT_EQ(action->getProperties(), 3);
        }
    }
}

TEST(TrActionRegistryLinking, MouseActionIsRegisteredWithoutBeingNamed)
{
    for (const char* magic : {"Mse1", "Mse2", "Mse3"}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString(magic), 0));
        ASSERT_NE(action, nullptr) << magic;
        EXPECT_EQ(action->getActionType(), Tr::ttMouse);
        EXPECT_EQ(action->getProperties(), 2);
        EXPECT_EQ(action->getOutgoingContext(), 1);
    }
}

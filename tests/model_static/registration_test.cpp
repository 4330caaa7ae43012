// A program of its own that names no action kind and no unit of the model besides the
// registry: it shows that the kinds of the model, the MIDI action and the timer action register in every
// statically linked program that uses the registry, not only in those that happen to name the
// kind.
#include <gtest/gtest.h>

#include <memory>

#include "model/TrAction.h"

TEST(TrActionRegistryLinking, NoneActionIsRegisteredWithoutBeingNamed)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString("None"), incoming));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getActionType(), Tr::ttNone);
        EXPECT_EQ(action->getDirection(), incoming);
    }
    Tr::TTransType types[Tr::TransTypeCount];
    ASSERT_EQ(Tr::getInstalledActionTypes(3, types), 3);
    EXPECT_EQ(types[0], Tr::ttMidi);
    EXPECT_EQ(types[1], Tr::ttNone);
    EXPECT_EQ(types[2], Tr::ttTimer);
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

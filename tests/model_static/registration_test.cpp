// A program of its own that names no action kind and no unit of the model besides the
// registry: it shows that the kinds of the model and the MIDI action register in every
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
    // In the byte order of their magics: EnDi, ExF1, MID1, None, Pres.
    ASSERT_EQ(Tr::getInstalledActionTypes(3, types), 5);
    EXPECT_EQ(types[0], Tr::ttProject);
    EXPECT_EQ(types[1], Tr::ttExecute);
    EXPECT_EQ(types[2], Tr::ttMidi);
    EXPECT_EQ(types[3], Tr::ttNone);
    EXPECT_EQ(types[4], Tr::ttPreset);
}

TEST(TrActionRegistryLinking, PresetProjectAndExecuteFileActionsAreRegisteredWithoutBeingNamed)
{
    struct Case {
        const char* magic;
        Tr::TTransType type;
        int properties;
    };
    for (const Case& c : {Case{"Pres", Tr::ttPreset, 3}, Case{"EnDi", Tr::ttProject, 3}, Case{"ExF1", Tr::ttExecute, 2}}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(Vesk::VString(c.magic), 0));
        ASSERT_NE(action, nullptr) << c.magic;
        EXPECT_EQ(action->getActionType(), c.type) << c.magic;
        EXPECT_EQ(action->getProperties(), c.properties) << c.magic;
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

// A program that uses the model and names the timer manager only through the model's
// interface: the manager the actions' unit registered is made on first use, as in a program
// that names the actions.
#include <gtest/gtest.h>

#include "model/TrTimerManager.h"

TEST(TimerManagerLinking, TheManagerIsMadeWithoutNamingTheActions)
{
    Tr::TTransTimerManager* manager = Tr::GetTransTimerManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(Tr::IsTransTimerManagerAllocated(), 1);
    EXPECT_EQ(Tr::GetTransTimerManager(), manager);
    // A working manager: names get ids, compared ignoring case.
    const unsigned int id = manager->MapNameToID(Vesk::VString("Linked Tick"), 1);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(manager->MapNameToID(Vesk::VString("LINKED TICK"), 0), id);
}

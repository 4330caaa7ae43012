// The tray natives against the teardown: the front end asks about the tray icon on its own
// thread while the delete native, run by a shutdown hook on another thread, removes the icon
// and deletes its support object. Run under ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "com_vesk_qx_jni_QXHighLevel.h"
#include "frontend/trayicon_support.h"
#include "system/vclasses.h"

extern "C" void QXHighLevel_deleteTrayIcon();

namespace {

// A native that found the support object must be done with it before the teardown deletes
// it; afterwards the natives find none. Several icons go in turn, each while the front end's
// thread keeps asking.
TEST(TrayIconTeardownThreads, NativesWhileTheIconIsDeletedNeverReachAFreedIcon)
{
    constexpr int Rounds = 8;
    for (int round = 0; round < Rounds; ++round) {
        ASSERT_EQ(Java_com_vesk_qx_jni_QXHighLevel_setTrayIcon(nullptr, nullptr, JNI_TRUE), JNI_TRUE);
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::thread frontEnd([&] {
            while (!stop.load()) {
                Java_com_vesk_qx_jni_QXHighLevel_isTrayIconVisible(nullptr, nullptr);
                calls.fetch_add(1);
            }
        });
        const unsigned deadline = Vesk::getMilliTime() + 60000;
        while (calls.load() < 20 && Vesk::getMilliTime() < deadline)
            std::this_thread::yield();
        QXHighLevel_deleteTrayIcon();
        const int afterDelete = calls.load();
        while (calls.load() < afterDelete + 20 && Vesk::getMilliTime() < deadline)
            std::this_thread::yield();
        stop.store(true);
        frontEnd.join();
        EXPECT_EQ(Tr::getTrayIconSupport(), nullptr);
        EXPECT_EQ(Java_com_vesk_qx_jni_QXHighLevel_isTrayIconVisible(nullptr, nullptr), JNI_FALSE);
        EXPECT_GE(calls.load(), afterDelete + 20);
    }
}

}  // namespace

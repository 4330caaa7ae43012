// The front end's switches of the keystroke code: each native sets its flag to 0 or 1 (any
// non-zero value is on). The natives use no Java environment.
#include <gtest/gtest.h>

#include <atomic>

#include "com_vesk_qx_jni_QXHighLevel.h"
#include "input/qxa_keystroke.h"

namespace {

TEST(KeystrokeSwitchNatives, EachNativeSetsItsOwnFlag)
{
    struct Case {
        const char* name;
        void (*native)(JNIEnv*, jclass, jint);
        std::atomic<int>* flag;
    };
    const Case cases[] = {
        {"suppress outgoing", &Java_com_vesk_qx_jni_QXHighLevel_setSuppressKeyOutWhenActive,
         &Tr::KeySuppressOutWhenActive},
        {"suppress incoming", &Java_com_vesk_qx_jni_QXHighLevel_setSuppressKeyInWhenActive,
         &Tr::KeySuppressInWhenActive},
        {"application active", &Java_com_vesk_qx_jni_QXHighLevel_setApplicationActive, &Tr::FAppIsActive},
    };
    for (const Case& c : cases) {
        const int before[] = {Tr::KeySuppressOutWhenActive.load(), Tr::KeySuppressInWhenActive.load(),
                              Tr::FAppIsActive.load()};
        c.native(nullptr, nullptr, 7);
        EXPECT_EQ(c.flag->load(), 1) << c.name;
        c.native(nullptr, nullptr, 0);
        EXPECT_EQ(c.flag->load(), 0) << c.name;
        // The other two flags are left alone.
        for (const Case& other : cases) {
            if (other.flag != c.flag) {
                EXPECT_EQ(other.flag->load(), before[&other - cases]) << c.name << " touched " << other.name;
            }
        }
    }
}

}  // namespace

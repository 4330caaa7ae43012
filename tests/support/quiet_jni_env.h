// A JNI environment whose only answer is "no exception pending": enough for the natives that
// take numbers only and raise nothing, called as the JVM would call them without a JVM.
#pragma once

#include <jni.h>

namespace qxtest {

struct QuietJniEnv {
    QuietJniEnv()
    {
        functions.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
        env.functions = &functions;
    }
    QuietJniEnv(const QuietJniEnv&) = delete;
    QuietJniEnv& operator=(const QuietJniEnv&) = delete;
    JNINativeInterface_ functions{};
    JNIEnv env{};
};

}  // namespace qxtest

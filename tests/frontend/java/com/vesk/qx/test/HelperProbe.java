// HelperProbe: natives of the test library libqx_jni_probe.so, each a thin call of one JNI
// helper, so that the helpers' conversions and exceptions can be checked from a real JVM.
package com.vesk.qx.test;

final class HelperProbe {
    private HelperProbe() {}

    // Java string -> engine text -> Java string.
    static native String roundTrip(String text);
    // The engine text's UTF-8 bytes.
    static native byte[] utf8Of(String text);
    // Engine text made of these bytes -> Java string.
    static native String fromUtf8(byte[] bytes);
    // String[] -> engine list -> String[].
    static native String[] listRoundTrip(String[] array);

    static native int fromBoolean(boolean value);
    static native boolean toBoolean(int value);

    static native void throwTwice(String first, String second);
    static native void throwIllegalArgument(String message);
    static native void throwEngineException(String message);

    // Looks up name "(I)V" on the object's class and calls it with 7; false when not found.
    static native boolean callBack(Object target, String name);
    // Looks up the static name "(III)Ljava/lang/Object;" on the class and calls it with 1, 2, 3.
    static native Object callStaticFactory(Class<?> cls, String name);

    // Gives the master's project one preset holding one translator with none actions.
    static native void addTranslatorWithNoneActions();
    static native boolean translatorIsNull(int preset, int translator);
    // The action's type; -100 for none.
    static native int actionType(int preset, int translator, boolean incoming, int type);
}

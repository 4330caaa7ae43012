// ScreenManager: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni.screens;

public final class ScreenManager {
    private ScreenManager() {}

    public static native boolean hasScreens();
    public static native int nGetScreenID(int index);
    public static native int nGetScreenCount();
    public static native int nAdd(String name);
    public static native int nRemoveByID(int id);
}

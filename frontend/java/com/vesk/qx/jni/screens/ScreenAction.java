// ScreenAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni.screens;

public final class ScreenAction {
    private ScreenAction() {}

    public static native long nGetInstance(int preset, int translator, boolean incoming);
    public static native int nGetType(long handle);
    public static native int nGetControlParam(long handle, int index);
    public static native String nGetScreenName(long handle);
    public static native String nGetWindowName(long handle);
    public static native String nGetControlName(long handle);
    public static native String nGetControlStrValue(long handle);
    public static native String nGetControlDisplayValue(long handle);
    public static native void nCreateShowTranslation(long handle);
    public static native void nCreateHideTranslation(long handle);
    public static native void nCreateSetControlIntValueTranslation(long handle);
    public static native void nCreateSetControlStrValueTranslation(long handle);
    public static native String[] getProjectWindowNames();
}

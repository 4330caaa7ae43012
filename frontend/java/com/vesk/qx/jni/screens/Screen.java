// Screen: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni.screens;

public final class Screen {
    private Screen() {}

    public static native String nGetName(long handle);
    public static native String nGetBackgroundImage(long handle);
    public static native void nSetBackgroundImage(long handle, String value);
    public static native int nGetControlCount(long handle);
    public static native int nAddControl(long handle, int type);
    public static native int nAddControlFromXMLString(long handle, String xml);
    public static native int nDuplicateControl(long handle, int index);
    public static native int nRemoveControl(long handle, int index);
    public static native int nMoveControl(long handle, int from, int to);
    public static native void nFireChangeEvent();
}

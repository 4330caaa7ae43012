// ScreenControl: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni.screens;

public final class ScreenControl {
    private ScreenControl() {}

    public static native int nGetID(long handle);
    public static native int nGetType(long handle);
    public static native int nGetIntParam(long handle, int index);
    public static native double nGetDoubleParam(long handle, int index);
    public static native String nGetStringParam(long handle, int index);
    public static native String nToXMLString(long handle);
    public static native int nSetIntParam(long handle, int param, int value);
    public static native int nSetDoubleParam(long handle, int param, double value);
    public static native int nSetStringParam(long handle, int param, String value);
    public static native int nApplyXMLString(long handle, String xml);
    public static native void nFireChangeEvent();
}

// SerialPortAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class SerialPortAction {
    private SerialPortAction() {}

    public static native long nInit(int preset, int translator, int anIntegerTheNativeIgnores, int incoming);
    public static native long nCreate(int preset, int translator, int anIntegerTheNativeIgnores, int incoming);
    public static native int nGetType(long handle);
    public static native String nGetDataString(long handle);
    public static native String nGetDescription(long handle);
    public static native String nSetDataString(long handle, String text, int notation);
    public static native void nSetDescription(long handle, String text);
    public static native long nGetDevice(long handle);
    public static native boolean nSetDevice(long handle, long deviceHandle);
    public static native void nTestExecute(long handle);
    public static native void nStartCapture(long deviceHandle, int notation);
    public static native void nStopCapture();
}

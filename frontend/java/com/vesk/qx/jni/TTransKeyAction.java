// TTransKeyAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransKeyAction {
    private TTransKeyAction() {}

    public static native long nInit(int preset, int translator, boolean incoming);
    public static native String nGetKeyStroke(long handle);
    public static native int nGetKeyType(long handle);
    public static native int nGetRepeatEnabled(long handle);
    public static native int nGetRepeatDelay(long handle);
    public static native int nGetRepeatSpeed(long handle);
    public static native int nGetDefaultKeyRepeatInitialDelay();
    public static native int nGetDefaultKeyRepeatSpeed();
    public static native String nGetWindowsTargetWindow(long handle);
    public static native void nSetWindowsTargetWindow(long handle, String name);
    public static native String nGetSlownessMs(long handle);
    public static native int nIsSwappingWindowsForControlKeys(long handle);
    public static native int nGetModifierFlags(long handle);
    public static native String nCreateKeyAction(int preset, int translator, boolean incoming, int flags, int keyCode, int keyChar, int keyType, int repeat, int repeatSpeed, int repeatDelay, boolean slownessIsVariable, int slownessValue);
    public static native void clearKeyTranslation(int preset, int translator, boolean incoming);
    public static native String[] getSpecialKeys();
    public static native String addSpecialKey(int preset, int translator, boolean incoming, String name, String press, String release);
    public static native void nStartCapture(long handle);
    public static native void nStopCapture(long handle);
    public static native void modifierDisplayModeChanged();
}

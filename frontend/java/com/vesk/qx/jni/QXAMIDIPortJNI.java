// QXAMIDIPortJNI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class QXAMIDIPortJNI {
    private QXAMIDIPortJNI() {}

    public static native long nInit(int preset, int translator, boolean incoming);
    public static native int nGetTypeIn(long handle);
    public static native int nGetTypeOut(long handle);
    public static native int nGetPortAliasIndex(long handle);
    public static native String nGetAssignTo(long handle);
    public static native void nSetIncomingAction(int preset, int translator, int anIntegerTheNativeIgnores, int kind, int aliasIndex);
    public static native void nSetOutgoingAction(int preset, int translator, int anIntegerTheNativeIgnores, int kind, int aliasIndex, String targetPortName);
}

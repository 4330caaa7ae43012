// TTransMouseAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransMouseAction {
    private TTransMouseAction() {}

    public static native long nInit(int preset, int translator, boolean incoming);
    public static native int nGetActionType(long action);
    public static native int nGetButtonIndex(long action);
    public static native boolean nVarOrNumberIsVar(long action, int selector);
    public static native int nVarOrNumberValue(long action, int selector);
    public static native int nGetPointOfReference(long action);
    public static native long nCreateTranslation(int preset, int translator, boolean incoming, int type, int pointOfReference, boolean xIsVar, int x, boolean yIsVar, int y, int button, boolean wheelIsVar, int wheelDelta);
    public static native String nGetWindowsTargetWindow(long action);
    public static native void nSetWindowsTargetWindow(long action, String text);
}

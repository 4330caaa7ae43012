// TTransTimerAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransTimerAction {
    private TTransTimerAction() {}

    public static native long nInit(int preset, int translator, int incoming);
    public static native String nGetName(long handle);
    public static native int nGetType(long handle);
    public static native String nGetRepetitions(long handle);
    public static native String nGetInitialDelay(long handle);
    public static native String nGetDelay(long handle);
    public static native void nSetTimerAction(int preset, int translator, String name, int type, boolean initialIsVariable, int initialValue, boolean delayIsVariable, int delayValue, boolean repetitionsIsVariable, int repetitionsValue);
    public static native void executeTimer(int preset, int translator, int incoming, int kill);
    public static native String[] getTimerNames();
}

// TTransUnknownAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransUnknownAction {
    private TTransUnknownAction() {}

    public static native long nInit(int preset, int translator, boolean incoming);
    public static native String __getExportString(long action);
}

// TTransMsg: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransMsg {
    private TTransMsg() {}

    public static native long nInit(int preset, int translator);
    public static native String nGetOptionsDisplayString(long handle);
    public static native String nGetInDisplayString(long handle);
    public static native String nGetOutDisplayString(long handle);
    public static native String nGetRulesDisplayString(long handle);
    public static native boolean nIsActive(long handle);
}

// AppleScriptAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class AppleScriptAction {
    private AppleScriptAction() {}

    public static native long nInit(int preset, int translator, int reuse, int incoming);
    public static native long nCreate(int preset, int translator, int reuse, int incoming);
    public static native String nGetScript(long handle);
    public static native String nGetScriptName(long handle);
    public static native String nGetParams(long handle);
    public static native String nGetDescription(long handle);
    public static native String nSetScript(long handle, String script);
    public static native String nSetScriptName(long handle, String name);
    public static native String nSetParams(long handle, String parameters);
    public static native void nSetDescription(long handle, String description);
    public static native void nTestExecute(long handle);
    public static native void setGlobalAppleScript(String text);
    public static native String getGlobalAppleScript();
}

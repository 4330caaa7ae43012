// GUIEvents: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class GUIEvents {
    private GUIEvents() {}

    public static native String getLogEvent(int[] arrayOfAtLeastSixElements);
    public static native boolean setEventTypeEnabled(int type, boolean enable);
    public static native boolean isEventTypeEnabled(int type);
    public static native void setLogTimeStamps(boolean enable);
}

// AppSettings: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class AppSettings {
    private AppSettings() {}

    public static native void setString(String section, String key, String value);
    public static native String getString(String section, String key, String defaultValue);
    public static native void setInteger(String section, String key, int value);
    public static native int getInteger(String section, String key, int defaultValue);
    public static native void setBool(String section, String key, boolean value);
    public static native boolean getBool(String section, String key, boolean defaultValue);
    public static native void setStringList(String section, String key, String[] array);
    public static native String[] getStringList(String section, String key);
    public static native boolean deleteValue(String section, String key);
    public static native boolean hasValue(String section, String key);
}

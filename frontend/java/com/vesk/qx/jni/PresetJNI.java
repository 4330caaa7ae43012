// PresetJNI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class PresetJNI {
    private PresetJNI() {}

    public static native int getPresetCount();
    public static native String getPresetName(int preset);
    public static native boolean isPresetActive(int preset);
    public static native void setPresetActive(int preset, boolean active);
    public static native boolean isAlwaysActive(int preset);
    public static native void setAlwaysActive(int preset, boolean on);
    public static native String getComments(int preset);
    public static native void setComments(int preset, String text);
    public static native int getTranslatorCount(int preset);
    public static native int addPreset(int index, String name);
    public static native int getPresetIndex(String name);
    public static native boolean deletePreset(int preset);
    public static native boolean renamePreset(int preset, String name);
    public static native boolean movePreset(int from, int to);
    public static native String[] getClipboardData(int preset);
    public static native boolean addFromClipboardData(String[] lines, int index);
    public static native String[] exportAsText(int preset);
    public static native void savePresetAsTextFile(String fileName, int preset);
}

// TranslatorJNI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TranslatorJNI {
    private TranslatorJNI() {}

    public static native int getTranslatorCount(int preset);
    public static native int addTranslator(int preset, int index, String name);
    public static native void deleteTranslator(int preset, int translator);
    public static native void moveTranslator(int preset, int from, int to);
    public static native String[] getTranslators(int preset);
    public static native String[] getTranslator(int preset, int translator);
    public static native void setTranslatorEnabled(int preset, int translator, boolean on);
    public static native boolean isTranslatorEnabled(int preset, int translator);
    public static native String getTranslatorName(int preset, int translator);
    public static native void renameTranslator(int preset, int translator, String name);
    public static native void setStopProcessing(int preset, int translator, boolean on);
    public static native boolean getStopProcessing(int preset, int translator);
    public static native void setTranslatorSwallow(int preset, int translator, boolean swallow);
    public static native boolean getSwallow(int preset, int translator);
    public static native void removeAction(int preset, int translator, boolean incoming);
    public static native int nGetActionType(int preset, int translator, boolean incoming);
    public static native String[] getClipboardData(int preset, int translator);
    public static native boolean addFromClipboardData(int preset, String[] lines, int index);
    public static native String[] exportAsText(int preset, int translator);
}

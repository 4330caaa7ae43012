// RulesJNI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class RulesJNI {
    private RulesJNI() {}

    public static native int getRuleCount(int preset, int translator);
    public static native String getRuleDisplayText(int preset, int translator, int rule);
    public static native String getRuleErrorText(int preset, int translator, int rule);
    public static native boolean isErronous(int preset, int translator, int rule);
    public static native boolean addRule(int preset, int translator, int index, boolean conditional, int operation);
    public static native String[] parseCode(int preset, int translator, String code);
    public static native void parseLine(int preset, int translator, int index, String line);
    public static native boolean nPopulateRule(Object rule, int preset, int translator, int index);
    public static native boolean nParseRule(Object rule, String line);
}

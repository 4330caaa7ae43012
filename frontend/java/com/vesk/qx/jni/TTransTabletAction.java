// TTransTabletAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransTabletAction {
    private TTransTabletAction() {}

    public static native long nInit(int preset, int translator, boolean incoming);
    public static native int __getTabletType(long handle);
    public static native String[] getAllPenDataParameters(long handle);
    public static native String[] getAllPenDataScales(long handle);
    public static native int __getMappedTabletIndex(long handle);
    public static native int __getPenIndex(long handle);
    public static native int __getPenType(long handle);
    public static native long nGetPenPosition(long handle);
    public static native String __getDescription(long handle);
    public static native int nGetRegionScreenIndex(long handle);
    public static native int nGetRegionScreenControlIndex(long handle);
    public static native int[] __getPenDataParameters(long handle, int pen);
    public static native int[] __getPenDataScales(long handle, int pen);
    public static native int[] __getPenDataVariables(long handle, int pen);
    public static native int __getArrayLength(long handle);
    public static native boolean __isPenIn(long handle, int pen);
    public static native boolean nIsButtonDown(long handle, int index);
    public static native int nGetButtonIndex(long handle, int index);
    public static native int nGetExpressButtonIndex(long handle, int index);
    public static native boolean nIsExpressButtonDown(long handle, int index);
    public static native int nGetTouchRingIndex(long handle, int index);
    public static native int nGetTouchRingVarIndex(long handle, int index);
    public static native int nGetTouchStripIndex(long handle, int index);
    public static native int nGetTouchStripVarIndex(long handle, int index);
    public static native String nGetExpressButtonText(long handle, int index);
}

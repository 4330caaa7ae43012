// MouseJNI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class MouseJNI {
    private MouseJNI() {}

    public static native long nConvertGlobalPosToRelative(int pointOfReference, int x, int y);
    public static native long nConvertRelativePosToGlobal(int pointOfReference, int x, int y);
    public static native boolean startCaptureMouse(int pointOfReference, int id, int first, int second);
    public static native boolean startCaptureTargetWindow(int id, int first, int second);
    public static native void captureMouseSetPointOfReference(int pointOfReference);
    public static native void stopCaptureMouse();
    public static native int identifyTargetWindow(String name);
    public static native boolean isAssistiveDeviceAccessEnabled();
}

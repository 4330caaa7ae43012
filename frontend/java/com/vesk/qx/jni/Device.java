// Device: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class Device {
    private Device() {}

    public static native String nGetName(long device);
    public static native String nGetDescription(long device);
    public static native int nGetProps(long device);
    public static native boolean nSetProperty(long device, int property, boolean on);
    public static native String nGetAssignedDeviceName(long device);
    public static native boolean nSetAssignedDevice(long device, long target);
    public static native int nGetState(long device);
    public static native String nGetStateString(long device);
    public static native int nGetDeviceType(long device);
    public static native boolean nDelete(long device);
    public static native boolean nSetName(long device, String name);
    public static native boolean nIsUsed(long device);
}

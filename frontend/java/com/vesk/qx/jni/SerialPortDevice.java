// SerialPortDevice: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class SerialPortDevice {
    private SerialPortDevice() {}

    public static native boolean hasSerialPort();
    public static native boolean nSet(long deviceHandle, int baudRate, int dataBits, int parity, int stopBits);
    public static native int nGetBaudRate(long deviceHandle);
    public static native int nGetDataBits(long deviceHandle);
    public static native int nGetParity(long deviceHandle);
    public static native int nGetStopBits(long deviceHandle);
    public static native boolean nIsExposedToMIDI(long deviceHandle);
    public static native void nSetExposedToMIDI(long deviceHandle, boolean flag);
}

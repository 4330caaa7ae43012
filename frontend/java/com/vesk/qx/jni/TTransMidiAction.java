// TTransMidiAction: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class TTransMidiAction {
    private TTransMidiAction() {}

    public static native long nInit(int preset, int translator, boolean incoming);
    public static native int nGetType(long handle);
    public static native String nGetDescription(long handle);
    public static native String nGetRawMIDIString(long handle);
    public static native int nGetSimpleType(long handle);
    public static native String nGetSimpleChannel(long handle);
    public static native String nGetSimpleValue1(long handle);
    public static native String nGetSimpleValue2(long handle);
    public static native int nGetSimpleParamMSB(long handle);
    public static native int nGetSimpleParamLSB(long handle);
    public static native int nGetSimpleFlags(long handle);
    public static native String nGetSimpleChannelSetVar(long handle);
    public static native String nGetSimpleValue1SetVar(long handle);
    public static native String nGetSimpleValue2SetVar(long handle);
    public static native void createRawMIDIAction(int preset, int translator, boolean incoming, String rawText);
    public static native String checkRawMIDIAction(boolean incoming, String rawText);
    public static native long nCreateSimpleMIDIAction(int preset, int translator, boolean incoming, int kind, String channel, String value1, String value2, int parameterMSB, int parameterLSB, int flags, String channelVariable, String value1Variable, String value2Variable);
    public static native void setDescription(int preset, int translator, boolean incoming, String description);
    public static native void nStartCapture();
    public static native void nStopCapture();
    public static native void nCloseCapture();
    public static native int nRemoveCapturedAction(long capturedActionHandle);
    public static native int nSetCaptureRaw(int flag);
    public static native int nSetCaptureTimingMessages(boolean flag);
    public static native void nApplyMIDI(long capturedActionHandle, int preset, int translator, int anIntegerTheNativeIgnores, boolean incoming);
}

// MIDI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class MIDI {
    private MIDI() {}

    public static native String parseMIDIMessageToStringRepresentation(String text);
    public static native int getMidiNoteNameOctaveForMiddleC();
    public static native void setMidiNoteNameOctaveForMiddleC(int octave);
    public static native int refreshDevList(int argument);
    public static native String[] getMidiDevices(int isIn);
    public static native boolean nGetMidiInActiveSensing(int alias);
    public static native boolean nSetMidiInActiveSensing(int alias, boolean on);
    public static native boolean nGetMidiInTimingMessages(int alias);
    public static native boolean nSetMidiInTimingMessages(int alias, boolean on);
    public static native int nGetMidiDeviceState(int alias);
    public static native int getMaxVirtualMidiPortCount();
    public static native boolean setVirtualMidiPortCount(int count);
    public static native int getVirtualMidiPortCount();
    public static native boolean isVirtualMidiUsingShortNames();
    public static native boolean hasPersistentMIDIPorts();
    public static native boolean isVirtualMidiDriverInstalled();
    public static native void checkOldVirtualPorts();
    public static native void setVirtualMidiUseShortNames(boolean shortValue);
    public static native String getVirtualBasePortName(boolean shortValue);
    public static native String getNormalizedMIDIPortName(String name, int ignored);
    public static native int nGetAliasCount();
    public static native boolean midiAliasExists(String name, boolean isIn, boolean strict);
    public static native Object nGetAlias(int alias, boolean inputs, boolean outputs, boolean otherAliases, boolean portAliases, boolean notUsed, boolean used, boolean portAliasesAlways, boolean flaggedAsPort);
    public static native Object nGetAliasByName(String name, int type, int create);
    public static native int nGetAliasFlags(int alias);
    public static native boolean nSetAliasFlags(int alias, int flags);
    public static native boolean nRenameAlias(int alias, String name);
    public static native boolean nSetAliasDev(int alias, String device);
    public static native boolean nSetAliasDevIndex(int alias, int otherAlias);
    public static native boolean nDeleteAlias(int alias);
    public static native boolean nIsAliasUsed(int alias);
    public static native boolean nIsAliasOpenRequested(int alias);
    public static native boolean nIsInOutPairWith(int alias, int otherAlias);
    public static native String nGetManufacturer(int alias);
    public static native String nGetSerialNumber(int alias);
    public static native boolean presetHasSpecificPorts(boolean isIn, int preset);
    public static native boolean actionHasSpecificPorts(int incoming, int preset, int translator);
    public static native void removeProjectAliases(boolean isIn);
    public static native void removePresetAliases(boolean isIn, int preset);
    public static native void removeActionAliases(int incoming, int preset, int translator);
    public static native String getProjectAliasesString(boolean isIn);
    public static native String getPresetAliasesString(boolean isIn, int preset);
    public static native String getActionAliasesString(int incoming, int preset, int translator);
    public static native boolean nIsProjectDefaultAlias(int alias);
    public static native boolean nIsPresetDefaultAlias(int alias, int preset);
    public static native boolean nIsActionAlias(int alias, int preset, int translator);
    public static native boolean nSetProjectDefaultAlias(int alias, boolean add);
    public static native boolean nSetPresetDefaultAlias(int alias, boolean add, int preset);
    public static native boolean nSetActionAlias(int alias, boolean add, int preset, int translator);
    public static native int nGetRouteCount();
    public static native Object nGetRoute(int route);
    public static native int nCreateRoute(int sourceAlias, int targetAlias);
    public static native boolean nModifyRoute(int route, int sourceAlias, int targetAlias);
    public static native int nGetRouteProperties(int route);
    public static native int nSetRouteProperty(int route, int property, boolean on);
    public static native int removeAllRoutes();

    // Called back by the alias and route natives, on the calling thread, to build the
    // front end's objects; the front end's class supplies its own.
    static Object createAlias(int index, String name, String device, int type, int flags) {
        return new Object[] {index, name, device, type, flags};
    }
    static Object createRoute(int index, int source, int target) {
        return new int[] {index, source, target};
    }
}

// ProjectJNI: the native declarations of the front end's class of that name, exactly as libqx
// exports them. The front end's own class adds its Java side; this one carries only what
// crosses the boundary, so that javac -h gives the headers the C++ natives include.
package com.vesk.qx.jni;

public final class ProjectJNI {
    private ProjectJNI() {}

    public static native void openProject(String fileName, String text);
    public static native String getLoadedFilename();
    public static native String[] getPresetNames();
    public static native String[] getPresets();
    public static native boolean hasProjectUnassignedAliasesToBeQueried();
    public static native boolean startProject();
    public static native void restartProject();
    public static native boolean isProjectStarted();
    public static native boolean saveProject(String fileName);
    public static native boolean saveProjectCopyToTempFile(String fileName);
    public static native void saveProjectAsTextFile(String fileName);
    public static native void closeProject();
    public static native boolean hasProjectMIDIActionsPortsSet();
    public static native boolean hasProjectProperty(String key);
    public static native String getProjectProperty(String key);
    public static native String[] getProjectPropertyKeys();
    public static native String[] getProjectPropertyValues();
    public static native boolean setProjectProperty(String key, String value);
    public static native boolean deleteProjectProperty(String key);
    public static native int getLoadedProjectFileVersion();
    public static native int getSupportedProjectFileVersion();
    public static native boolean hasPendingVirtualPorts();
    public static native boolean addPendingVirtualPorts();
    public static native int convertProjectToSimpleMIDI();
}

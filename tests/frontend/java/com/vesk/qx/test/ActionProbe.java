// ActionProbe: natives of the test library libqx_action_probe.so, which links libqx.so itself
// and so reaches the same engine as the natives under test. It writes the test project with
// the library's project-file code and loads it through the master, serves pseudo-terminals as
// serial ports, types keys on the captured keyboard, and reads what the platform stand-ins and
// the timer manager were asked to do.
package com.vesk.qx.test;

final class ActionProbe {
    private ActionProbe() {}

    // Writes the action test project (see action_probe.cpp for its translators); false when
    // the file could not be written.
    static native boolean writeProject(String path);
    // The master's project becomes the file's (loaded and started); false when it failed.
    static native boolean loadProject(String path);

    // A new pseudo-terminal listed as a serial port, with the serial alias of that name
    // assigned to it; returns the port's path (the slave side), null when none could be made.
    static native String openTerminal(String aliasName);
    // The device of that name (port path or alias name) as a device handle; 0 when none.
    static native long device(String name);
    // Whether the port of that path has its descriptor open.
    static native boolean isPortOpen(String path);
    // Writes the bytes into the terminal's master side (the port reads them); false on failure.
    static native boolean sendToPort(String path, byte[] bytes);
    // What the port wrote, read from the master side until count bytes came or ten seconds
    // passed.
    static native byte[] receiveFromPort(String path, int count);
    // Closes every terminal and takes the ports out of the list.
    static native void closeTerminals();

    // The running timer of that name as the manager describes it; "" when none runs.
    static native String timerState(String name);
    // Sets a global variable of the master's engine.
    static native void setGlobal(String name, int value);
    static native int getGlobal(String name);

    // The running applications the platform lists from now on, by bundle path (pids from 100).
    static native void setRunningApplications(String[] bundlePaths);

    // The handler calls the script stand-in has run since the last reset, as "name(1,2)".
    static native String[] scriptCalls();
    static native void resetScripts();
    // From now on the handler of that name fails with this error.
    static native void failHandler(String handler, int number, String message);

    // Types a key on the captured keyboard (a macOS key code and its character): the capture
    // stand-in delivers it on its thread. waitForCaptureIdle: whether every key typed so far
    // has been delivered within ten seconds.
    static native void pushKey(int macKeyCode, boolean down, char character);
    static native boolean waitForCaptureIdle();
    // Whether the key capture has installed both its event monitors, for our own application
    // and for others (capture starts on its own thread), waiting up to ten seconds.
    static native boolean waitForKeyCapture();
}

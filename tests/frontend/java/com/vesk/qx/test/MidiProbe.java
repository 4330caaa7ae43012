// MidiProbe: natives of the test library libqx_midi_probe.so, which is linked against libqx.so
// and so reaches the same MIDI manager and master as the natives under test. It adds internal
// ports and pushes messages into them as a cable would, lists a pseudo-terminal as a serial
// port, and writes and loads a project with the project-file code.
package com.vesk.qx.test;

final class MidiProbe {
    private MidiProbe() {}

    // An internal input and output of that name; a handle for push and removeInternalPorts.
    static native long addInternalPorts(String name);
    static native void removeInternalPorts(long ports);
    // The bytes arrive at the input, on this thread; false while the input is not open.
    static native boolean push(long ports, byte[] bytes);
    // The slave path of a new pseudo-terminal, listed from now on as the only serial port.
    static native String addSerialPseudoTerminal();
    // One preset: 0 "Note" MIDI to MIDI, 1 "Port" port trigger to port action, 2 "Route"
    // nothing to router action.
    static native boolean writeProject(String path);
    static native boolean loadProject(String path);
}

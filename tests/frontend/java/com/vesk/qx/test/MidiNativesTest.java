// The MIDI, device, MIDI action and MIDI learn natives in libqx.so in a real JVM (with
// -Xcheck:jni), against internal ports (the in-process backend) and a pseudo-terminal listed as
// the serial port, on a project written and loaded with the project-file code.
// Arguments: the path of libqx.so, the class path (unused), the path of libqx_midi_probe.so.
package com.vesk.qx.test;

import com.vesk.qx.jni.Device;
import com.vesk.qx.jni.DeviceManager;
import com.vesk.qx.jni.DeviceTypes;
import com.vesk.qx.jni.GUIEvents;
import com.vesk.qx.jni.MIDI;
import com.vesk.qx.jni.QXAMIDIPortJNI;
import com.vesk.qx.jni.QXAMIDIRouterJNI;
import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.TTransMidiAction;
import java.io.File;
import java.util.Arrays;

public final class MidiNativesTest {
    private MidiNativesTest() {}

    static final int MIDI_LEARN = 25;
    static final int SERIAL = 0x53657250;  // 'SerP'
    static final String PORT = "Probe Keys";

    static long ports;
    static int inAlias = -1;
    static int outAlias = -1;

    static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; ++i)
            out[i] = (byte) values[i];
        return out;
    }

    static Object[] alias(Object o) {
        Check.isTrue(o instanceof Object[], "an alias object");
        return (Object[]) o;
    }

    // The port alias of the internal port in one direction (type 1 in, 2 out), bound to it.
    static int portAlias(int type) {
        Object[] a = alias(MIDI.nGetAliasByName(PORT, type, 1));
        int index = (Integer) a[0];
        if (!PORT.equals(a[2]))
            Check.isTrue(MIDI.nSetAliasDev(index, PORT), "bound to the port");
        return index;
    }

    static long handleOf(FacadeTest.Record r) {
        return ((long) r.fields[2] << 32) | (r.fields[3] & 0xffffffffL);
    }

    static FacadeTest.Record learn(int... message) throws Exception {
        Check.isTrue(MidiProbe.push(ports, bytes(message)), "the internal input took the message");
        FacadeTest.Record r = FacadeTest.waitFor(MIDI_LEARN);
        Check.equal(0, r.fields[1], "first integer");
        Check.equal(3, r.fields[4], "flags");
        return r;
    }

    public static void main(String[] args) {
        LibraryTest.library = args[0];
        LibraryTest.classPath = args[1];
        Check.run("libqx.so and the probe load into the JVM", () -> {
            System.load(args[0]);
            System.load(args[2]);
        });

        Check.run("the engine starts and loads a project written by the project-file code", () -> {
            QXHighLevel.nCreate(LibraryTest.APP);
            QXHighLevel.setCommandLineArgs(new String[0]);
            Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
            File project = File.createTempFile("qx_midi", ".vqxp");
            try {
                Check.isTrue(MidiProbe.writeProject(project.getPath()), "written");
                Check.isTrue(MidiProbe.loadProject(project.getPath()), "loaded");
            } finally {
                project.delete();
            }
            Check.isTrue(GUIEvents.setEventTypeEnabled(MIDI_LEARN, true), "MIDI-learn records on");
        });

        Check.run("message texts, note names and port names", () -> {
            Check.isTrue(!MIDI.parseMIDIMessageToStringRepresentation("90 3C 7F").isEmpty(), "a description");
            int before = MIDI.getMidiNoteNameOctaveForMiddleC();
            for (int octave : new int[] {3, 4, 5}) {
                MIDI.setMidiNoteNameOctaveForMiddleC(octave);
                Check.equal(octave, MIDI.getMidiNoteNameOctaveForMiddleC(), "middle C octave");
            }
            MIDI.setMidiNoteNameOctaveForMiddleC(before);
            Check.equal("Keys 2", MIDI.getNormalizedMIDIPortName("Keys In 2", 0), "normalized");
        });

        Check.run("ports: internal ports are listed sorted, their aliases carry the input filters", () -> {
            ports = MidiProbe.addInternalPorts(PORT);
            MIDI.refreshDevList(1);
            for (int isIn : new int[] {0, 1}) {
                String[] names = MIDI.getMidiDevices(isIn);
                Check.isTrue(Arrays.asList(names).contains(PORT), "listed " + isIn + ": " + Arrays.toString(names));
                String[] sorted = names.clone();
                Arrays.sort(sorted, String.CASE_INSENSITIVE_ORDER);
                Check.equal(sorted, names, "sorted ignoring case");
            }
            inAlias = portAlias(1);
            outAlias = portAlias(2);
            Check.equal(PORT, alias(MIDI.nGetAlias(inAlias, true, true, true, true, true, true, true, true))[1],
                        "the input's alias");
            for (boolean on : new boolean[] {true, false, true}) {
                Check.equal(on, MIDI.nSetMidiInActiveSensing(inAlias, on), "active sensing set " + on);
                Check.equal(on, MIDI.nGetMidiInActiveSensing(inAlias), "active sensing " + on);
                Check.equal(on, MIDI.nSetMidiInTimingMessages(inAlias, on), "timing set " + on);
                Check.equal(on, MIDI.nGetMidiInTimingMessages(inAlias), "timing " + on);
            }
            for (int noInput : new int[] {outAlias, -1, Integer.MAX_VALUE}) {
                Check.isTrue(!MIDI.nSetMidiInActiveSensing(noInput, true), "no input port: " + noInput);
                Check.isTrue(!MIDI.nGetMidiInTimingMessages(noInput), "no input port: " + noInput);
            }
        });

        Check.run("aliases: lookups create nothing, flag bit 0 protects, filters and deletion", () -> {
            int count = MIDI.nGetAliasCount();
            Check.isTrue(!MIDI.midiAliasExists("No Such Alias", true, false), "absent");
            Check.equal(count, MIDI.nGetAliasCount(), "nothing created");
            Object[] made = alias(MIDI.nGetAliasByName("Probe Alias", 1, 1));
            int a = (Integer) made[0];
            Check.equal(Arrays.asList(a, "Probe Alias", "", 1, 0), Arrays.asList(made), "a new alias");
            Check.isTrue(MIDI.midiAliasExists("Probe Alias", true, false), "exists");
            Check.isTrue(!MIDI.midiAliasExists("Probe Alias", true, true), "strict: unused and unbound");
            Check.isTrue(MIDI.midiAliasExists(PORT, true, true), "strict: a port alias");
            Check.isTrue(MIDI.nRenameAlias(a, "Probe Alias 2"), "renamed");
            Check.isTrue(MIDI.nSetAliasDevIndex(a, inAlias), "bound to the port alias's name");
            Check.equal(PORT, alias(MIDI.nGetAlias(a, true, false, true, false, true, true, false, false))[2],
                        "device");
            // inputs, outputs, other, port aliases, not used, used, port always, flagged as port
            boolean[][] filters = {
                {false, false, true, true, true, true, true, true},
                {false, true, true, true, true, true, true, true},
                {true, false, false, true, true, true, true, false},
                {true, false, true, false, false, false, false, false},
            };
            for (boolean[] f : filters)
                Check.equal(null, MIDI.nGetAlias(a, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]),
                            "filtered out: " + Arrays.toString(f));
            Check.isTrue(MIDI.nGetAlias(a, true, false, false, true, false, false, false, true) == null,
                         "not a port alias without its flag");
            Check.isTrue(MIDI.nSetAliasFlags(a, 1), "flagged");
            Check.equal(1, MIDI.nGetAliasFlags(a), "flags");
            Check.isTrue(MIDI.nGetAlias(a, true, false, false, true, false, false, true, true) != null,
                         "flagged as port");
            Check.isTrue(!MIDI.nRenameAlias(a, "Other"), "rename refused");
            Check.isTrue(!MIDI.nSetAliasDev(a, "Other"), "binding refused");
            Check.isTrue(!MIDI.nDeleteAlias(a), "deletion refused");
            Check.equal("Probe Alias 2", alias(MIDI.nGetAliasByName("Probe Alias 2", 1, 0))[1], "unchanged");
            Check.isTrue(MIDI.nSetAliasFlags(a, 0), "unflagged");
            Check.isTrue(MIDI.nDeleteAlias(a), "deleted");
            Check.equal(null, MIDI.nGetAlias(a, true, true, true, true, true, true, true, true), "gone");
            Check.isTrue(!MIDI.nSetAliasFlags(a, 1), "no flags for a removed alias");
            Check.equal(-1, MIDI.nCreateRoute(a, outAlias), "no route from a removed alias");
            Check.isTrue(!MIDI.nIsInOutPairWith(a, -1), "absent");
        });

        Check.run("routes: create, read, properties and removal", () -> {
            int r = MIDI.nCreateRoute(inAlias, outAlias);
            Check.isTrue(r >= 0, "a route");
            Check.equal(Arrays.asList(r, inAlias, outAlias),
                        Arrays.asList(Arrays.stream((int[]) MIDI.nGetRoute(r)).boxed().toArray()), "read back");
            for (boolean on : new boolean[] {true, false}) {
                MIDI.nSetRouteProperty(r, 0x10, on);
                Check.equal(on, (MIDI.nGetRouteProperties(r) & 0x10) != 0, "disabled " + on);
            }
            Check.equal(null, MIDI.nGetRoute(-1), "no route -1");
            Check.equal(0, MIDI.nGetRouteProperties(Integer.MAX_VALUE), "absent");
            Check.isTrue(!MIDI.nModifyRoute(Integer.MAX_VALUE, inAlias, outAlias), "out of range");
            Check.isTrue(MIDI.nModifyRoute(r, -1, outAlias), "removed");
            for (int i = 0; i < MIDI.nGetRouteCount(); ++i) {
                int[] route = (int[]) MIDI.nGetRoute(i);
                Check.isTrue(route == null || route[1] != inAlias || route[2] != outAlias, "no such route left");
            }
        });

        Check.run("devices: a pseudo-terminal as serial port, alias devices and their names", () -> {
            String path = MidiProbe.addSerialPseudoTerminal();
            long manager = DeviceTypes.nGetDeviceManager(SERIAL);
            Check.isTrue(manager != 0, "the serial manager");
            Check.isTrue(!DeviceManager.nGetTypeName(manager).isEmpty(), "its name");
            Check.equal("", DeviceManager.nGetTypeName(0), "null manager");
            Check.equal(0, DeviceManager.nGetCount(0), "null manager");
            long port = 0;
            for (int i = 0; i < DeviceManager.nGetCount(manager); ++i) {
                long d = DeviceManager.nGetDevice(manager, i);
                if (d != 0 && Device.nGetName(d).equals(path))
                    port = d;
            }
            Check.isTrue(port != 0, "the pseudo-terminal " + path + " is listed");
            Check.equal(SERIAL, Device.nGetDeviceType(port), "type");
            Check.equal(0, Device.nGetProps(port) & 1, "not an alias");
            Check.isTrue(!Device.nIsUsed(port), "unused");

            long a = DeviceManager.nCreateAlias(manager, "Probe Serial A");
            Check.isTrue(a != 0, "alias A");
            Check.equal(0L, DeviceManager.nCreateAlias(manager, "Probe Serial A"), "the name is taken");
            Check.equal(1, Device.nGetProps(a) & 1, "an alias device");
            Check.isTrue(Device.nSetAssignedDevice(a, port), "bound");
            Check.equal(path, Device.nGetAssignedDeviceName(a), "bound to the port");
            Check.isTrue(!Device.nSetAssignedDevice(port, a), "a port is no alias");
            Check.equal("", Device.nGetAssignedDeviceName(port), "a port has no binding");

            long b = DeviceManager.nCreateAlias(manager, "Probe Serial B");
            Check.isTrue(Device.nSetName(b, "Probe Serial A"), "B takes the name of unused A");
            Check.equal("Probe Serial A", Device.nGetName(b), "renamed");
            Check.equal(9, Device.nGetState(a), "A destroyed");
            Check.equal("deleted", Device.nGetName(a), "A renamed");
            int listed = 0;
            for (int i = 0; i < DeviceManager.nGetCount(manager); ++i) {
                long d = DeviceManager.nGetDevice(manager, i);
                Check.isTrue(d != a, "a destroyed device is not handed out");
                listed += d != 0 ? 1 : 0;
            }
            Check.isTrue(listed < DeviceManager.nGetCount(manager), "the count includes the destroyed one");

            Check.equal("", Device.nGetName(0), "null device name");
            Check.equal(9, Device.nGetState(0), "null device state");
            Check.equal(0, Device.nGetProps(0), "null device props");
            Check.isTrue(!Device.nSetProperty(0, 1, true), "null device property");
            Check.isTrue(!Device.nSetName(0, "x"), "null device name change");
            Check.isTrue(!Device.nIsUsed(0), "null device use");
            Check.isTrue(!Device.nDelete(0), "null device deletion");
        });

        Check.run("virtual ports: fixed answers and the base names", () -> {
            Check.equal(9, MIDI.getMaxVirtualMidiPortCount(), "max");
            Check.equal("VQX", MIDI.getVirtualBasePortName(true), "short");
            Check.equal("Vesk Zintra", MIDI.getVirtualBasePortName(false), "long");
            Check.isTrue(!MIDI.hasPersistentMIDIPorts(), "persistent");
            MIDI.checkOldVirtualPorts();
            if (MIDI.isVirtualMidiDriverInstalled()) {
                MIDI.setVirtualMidiUseShortNames(true);
                Check.isTrue(MIDI.setVirtualMidiPortCount(2), "two ports");
                Check.equal(2, MIDI.getVirtualMidiPortCount(), "count");
                Check.isTrue(MIDI.isVirtualMidiUsingShortNames(), "short names");
                Check.isTrue(MIDI.setVirtualMidiPortCount(0), "none");
                Check.equal(0, MIDI.getVirtualMidiPortCount(), "count");
            }
        });

        Check.run("MIDI actions: reading, raw and simple building, ports of actions and defaults", () -> {
            long note = TTransMidiAction.nInit(0, 0, true);
            Check.isTrue(note != 0, "the incoming MIDI action");
            Check.equal(1, TTransMidiAction.nGetType(note), "simple");
            Check.equal(2, TTransMidiAction.nGetSimpleType(note), "note on");
            Check.equal("60", TTransMidiAction.nGetSimpleValue1(note), "value 1");
            Check.equal(-2, TTransMidiAction.nGetSimpleType(0), "handle 0");
            Check.equal("", TTransMidiAction.nGetSimpleChannel(0), "handle 0");
            Check.equal("", TTransMidiAction.nGetDescription(0), "handle 0");
            Check.equal(0, TTransMidiAction.nGetSimpleFlags(0), "handle 0");
            Check.throwsExactly(Exception.class, "internal error: 0.1: TransAction of type 1 requested, but got type 17!",
                                () -> TTransMidiAction.nInit(0, 1, true));
            String bad = TTransMidiAction.checkRawMIDIAction(true, "9 0 3");
            Check.isTrue(bad != null && bad.contains("invalid MIDI message"), "odd hex: " + bad);
            Check.equal(null, TTransMidiAction.checkRawMIDIAction(true, "90 3C 7F"), "well formed");
            TTransMidiAction.createRawMIDIAction(0, 0, false, "90 3C 7F");
            long raw = TTransMidiAction.nInit(0, 0, false);
            Check.equal(-1, TTransMidiAction.nGetSimpleType(raw), "raw");
            Check.equal("90 3C 7F", TTransMidiAction.nGetRawMIDIString(raw), "raw text");
            String thrown = null;
            try {
                TTransMidiAction.createRawMIDIAction(0, 0, false, "9 0 3");
            } catch (Exception e) {
                thrown = e.getMessage();
            }
            Check.isTrue(thrown != null && thrown.contains("invalid MIDI message"), "reported: " + thrown);
            long simple = TTransMidiAction.nCreateSimpleMIDIAction(0, 0, false, 4, "1", "pp", "127", 0, 0, 0, "", "",
                                                                  "");
            Check.isTrue(simple != 0, "built");
            Check.equal("pp", TTransMidiAction.nGetSimpleValue1(simple), "a variable");
            TTransMidiAction.setDescription(0, 0, false, "Volume");
            Check.equal("Volume", TTransMidiAction.nGetDescription(simple), "description");

            Check.isTrue(MIDI.nSetActionAlias(outAlias, true, 0, 0), "an output port for the outgoing action");
            Check.isTrue(MIDI.nIsActionAlias(outAlias, 0, 0), "listed");
            Check.equal(PORT, MIDI.getActionAliasesString(0, 0, 0), "names");
            Check.isTrue(MIDI.actionHasSpecificPorts(0, 0, 0), "specific");
            MIDI.removeActionAliases(0, 0, 0);
            Check.isTrue(!MIDI.actionHasSpecificPorts(0, 0, 0), "cleared");
            Check.isTrue(!MIDI.nSetActionAlias(outAlias, true, 0, 1), "no MIDI action there");

            Check.isTrue(MIDI.nSetProjectDefaultAlias(inAlias, true), "project default");
            Check.isTrue(MIDI.nIsProjectDefaultAlias(inAlias), "listed");
            Check.equal(PORT, MIDI.getProjectAliasesString(true), "names");
            MIDI.removeProjectAliases(true);
            Check.equal("", MIDI.getProjectAliasesString(true), "cleared");
            Check.isTrue(MIDI.nSetPresetDefaultAlias(outAlias, true, 0), "preset default");
            Check.isTrue(MIDI.presetHasSpecificPorts(false, 0), "specific");
            Check.isTrue(MIDI.nIsPresetDefaultAlias(outAlias, 0), "listed");
            MIDI.removePresetAliases(false, 0);
            Check.isTrue(!MIDI.presetHasSpecificPorts(false, 0), "cleared");
            Check.isTrue(!MIDI.presetHasSpecificPorts(false, 7), "no preset 7");
        });

        Check.run("MIDI port and router actions: kinds out of range become 0", () -> {
            int[][] incoming = {{3, 3}, {4, 4}, {7, 0}, {-1, 0}};
            for (int[] c : incoming) {
                QXAMIDIPortJNI.nSetIncomingAction(0, 1, 0, c[0], inAlias);
                long h = QXAMIDIPortJNI.nInit(0, 1, true);
                Check.equal(c[1], QXAMIDIPortJNI.nGetTypeIn(h), "incoming kind " + c[0]);
                Check.equal(0, QXAMIDIPortJNI.nGetTypeOut(h), "not outgoing");
                Check.equal(inAlias, QXAMIDIPortJNI.nGetPortAliasIndex(h), "port");
            }
            int[][] outgoing = {{2, 2}, {0, 0}, {3, 0}};
            for (int[] c : outgoing) {
                QXAMIDIPortJNI.nSetOutgoingAction(0, 1, 0, c[0], outAlias, "Target");
                long h = QXAMIDIPortJNI.nInit(0, 1, false);
                Check.equal(c[1], QXAMIDIPortJNI.nGetTypeOut(h), "outgoing kind " + c[0]);
                Check.equal("Target", QXAMIDIPortJNI.nGetAssignTo(h), "target");
            }
            Check.equal(-1, QXAMIDIPortJNI.nGetPortAliasIndex(0), "handle 0");
            int[][] operations = {{0, 0}, {3, 3}, {4, 0}};
            for (int[] c : operations) {
                QXAMIDIRouterJNI.nSetOutgoingAction(0, 2, 0, c[0], inAlias, outAlias);
                long h = QXAMIDIRouterJNI.nInit(0, 2, false);
                Check.equal(c[1], QXAMIDIRouterJNI.nGetTypeOut(h), "operation " + c[0]);
                Check.equal(inAlias, QXAMIDIRouterJNI.nGetSourceIndex(h), "source");
                Check.equal(outAlias, QXAMIDIRouterJNI.nGetDestinationIndex(h), "destination");
            }
            QXAMIDIRouterJNI.nSetOutgoingAction(0, 2, 0, 1, -1, Integer.MAX_VALUE);
            long h = QXAMIDIRouterJNI.nInit(0, 2, false);
            Check.equal(-1, QXAMIDIRouterJNI.nGetSourceIndex(h), "no source");
            Check.equal(-1, QXAMIDIRouterJNI.nGetDestinationIndex(h), "no destination");
        });

        Check.run("MIDI learn: pushed messages become records, applied, removed twice, refused after close", () -> {
            // The project's default input asks for the port to be open; the internal input
            // takes messages once it is.
            Check.isTrue(MIDI.nSetProjectDefaultAlias(inAlias, true), "the input is a project default");
            long end = System.nanoTime() + 10_000_000_000L;
            while (!MidiProbe.push(ports, bytes(0xFE)) && System.nanoTime() < end)
                Thread.sleep(5);
            Check.isTrue(MidiProbe.push(ports, bytes(0xFE)), "the input opened within ten seconds");
            Check.equal(1, TTransMidiAction.nSetCaptureTimingMessages(false), "timing ignored");
            Check.equal(0, TTransMidiAction.nSetCaptureRaw(0x100), "raw uses the low 8 bits");
            TTransMidiAction.nStartCapture();
            TTransMidiAction.nStartCapture();
            FacadeTest.drain();
            MidiProbe.push(ports, bytes(0xF8));  // ignored: the next record is the note
            FacadeTest.Record noteOn = learn(0x90, 0x3C, 0x64);
            Check.equal(0, TTransMidiAction.nSetCaptureTimingMessages(true), "timing captured");
            FacadeTest.Record clock = learn(0xF8);
            FacadeTest.Record cc = learn(0xB0, 0x07, 0x10);
            Check.isTrue(MidiProbe.push(ports, bytes(0xB0, 0x27, 0x20)), "pushed");
            FacadeTest.Record lsb = FacadeTest.waitFor(MIDI_LEARN);
            FacadeTest.Record cc14 = FacadeTest.waitFor(MIDI_LEARN);
            Check.isTrue(lsb != null && !noteOn.text.isEmpty() && !clock.text.isEmpty(), "texts");

            Object[][] applied = {
                {noteOn, 2, "60", "100"},
                {clock, 13, "0", "0"},
                {cc14, 19, "7", String.valueOf(0x10 * 128 + 0x20)},
            };
            for (Object[] c : applied) {
                TTransMidiAction.nApplyMIDI(handleOf((FacadeTest.Record) c[0]), 0, 0, 99, true);
                long h = TTransMidiAction.nInit(0, 0, true);
                Check.equal(c[1], TTransMidiAction.nGetSimpleType(h), "kind");
                Check.equal(c[2], TTransMidiAction.nGetSimpleValue1(h), "value 1");
                Check.equal(c[3], TTransMidiAction.nGetSimpleValue2(h), "value 2");
                Check.equal("", TTransMidiAction.nGetSimpleChannelSetVar(h), "no channel variable");
                Check.equal("", TTransMidiAction.nGetSimpleValue1SetVar(h), "no value-1 variable");
                Check.equal("", TTransMidiAction.nGetSimpleValue2SetVar(h), "no value-2 variable");
            }
            Check.equal(1, TTransMidiAction.nRemoveCapturedAction(handleOf(noteOn)), "removed");
            Check.equal(0, TTransMidiAction.nRemoveCapturedAction(handleOf(noteOn)), "removed twice");
            Check.equal(0, TTransMidiAction.nRemoveCapturedAction(0), "handle 0");
            TTransMidiAction.nApplyMIDI(handleOf(noteOn), 0, 0, 0, true);
            Check.equal(19, TTransMidiAction.nGetSimpleType(TTransMidiAction.nInit(0, 0, true)),
                        "a removed capture is refused");

            TTransMidiAction.nCloseCapture();
            TTransMidiAction.nApplyMIDI(handleOf(cc), 0, 0, 0, true);
            Check.equal(19, TTransMidiAction.nGetSimpleType(TTransMidiAction.nInit(0, 0, true)),
                        "a closed capture is refused");
            Check.equal(0, TTransMidiAction.nRemoveCapturedAction(handleOf(cc)), "closed");
            MidiProbe.push(ports, bytes(0x90, 0x3C, 0x64));
            TTransMidiAction.nStartCapture();
            FacadeTest.Record after = learn(0x80, 0x3C, 0x00);
            TTransMidiAction.nStopCapture();
            TTransMidiAction.nApplyMIDI(handleOf(after), 0, 0, 0, true);
            Check.equal(1, TTransMidiAction.nGetSimpleType(TTransMidiAction.nInit(0, 0, true)),
                        "the note pushed while closed was not captured; the next one was");
            TTransMidiAction.nCloseCapture();
        });

        Check.run("teardown", () -> {
            MidiProbe.removeInternalPorts(ports);
            QXHighLevel.delete();
        });
        Check.finish();
    }
}

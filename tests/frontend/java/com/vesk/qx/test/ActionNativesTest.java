// The natives of the timer, preset, project, execute-file, application-activation, AppleScript
// and serial-port actions in a real JVM (with -Xcheck:jni), on a project the library's own
// project-file code wrote and the master loaded: one table of cases per family of natives.
// Serial data comes from pseudo-terminals listed as serial ports and reaches the front end as
// polled records.
// Arguments: the path of libqx.so, then the path of the test library libqx_action_probe.so.
package com.vesk.qx.test;

import com.vesk.qx.jni.AppleScriptAction;
import com.vesk.qx.jni.GUIEvents;
import com.vesk.qx.jni.QXAAppActivationJNI;
import com.vesk.qx.jni.QXAPresetJNI;
import com.vesk.qx.jni.QXAProjectJNI;
import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.SerialPortAction;
import com.vesk.qx.jni.SerialPortDevice;
import com.vesk.qx.jni.TTransExecuteFileAction;
import com.vesk.qx.jni.TTransTimerAction;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class ActionNativesTest {
    private ActionNativesTest() {}

    // Translators of the project ActionProbe.writeProject writes (preset 0).
    static final int TIMER = 0, KILL_BEAT = 1, KILL_ALARM = 2, PRESET = 3, PROJECT = 4, EXECUTE = 5,
            APPLICATION = 6, SCRIPT = 7, MIDI = 8, SERIAL_A = 9, SERIAL_B = 10, UNASSIGNED = 11, EMPTY = 12;
    static final int GA = 10, GB = 11, ZZ = 719;
    static final int LOG_OUT = 8, SERIAL_CAPTURED = 24;

    // Every record polled now: what a call that posts synchronously has posted.
    static List<FacadeTest.Record> pollAll() {
        List<FacadeTest.Record> records = new ArrayList<>();
        for (FacadeTest.Record r = FacadeTest.poll(); r != null; r = FacadeTest.poll())
            records.add(r);
        return records;
    }

    static List<String> textsOf(int type, List<FacadeTest.Record> records) {
        List<String> texts = new ArrayList<>();
        for (FacadeTest.Record r : records) {
            if (r.fields[0] == type)
                texts.add(r.text);
        }
        return texts;
    }

    static void expectException(String message, Check.Case body) throws Exception {
        Check.throwsExactly(Exception.class, message, body);
    }

    // The serial-port actions' listener opens the ports of the loaded project on its refresh
    // timer, a little after the load (or a change of the port's parameters).
    static void waitForOpenPorts(String... paths) throws InterruptedException {
        long end = System.nanoTime() + 10_000_000_000L;
        for (String path : paths) {
            while (!ActionProbe.isPortOpen(path) && System.nanoTime() < end)
                Thread.sleep(5);
            Check.isTrue(ActionProbe.isPortOpen(path), "the incoming serial actions opened " + path);
        }
    }

    static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; ++i)
            out[i] = (byte) values[i];
        return out;
    }

    public static void main(String[] args) throws Exception {
        Check.run("libqx.so and the probe load into the JVM", () -> {
            System.load(args[0]);
            System.load(args[1]);
        });

        File folder = Files.createTempDirectory("qx_action_natives").toFile();
        File projectFile = new File(folder, "actions.vqxp");
        final String[] portA = new String[1];
        final String[] portB = new String[1];

        Check.run("the engine starts and loads the project written by the project-file code", () -> {
            Check.isTrue(ActionProbe.writeProject(projectFile.getPath()), "project written");
            QXHighLevel.nCreate(LibraryTest.APP);
            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
            portA[0] = ActionProbe.openTerminal("Capture A");
            portB[0] = ActionProbe.openTerminal("Capture B");
            Check.isTrue(portA[0] != null && portB[0] != null, "two pseudo-terminals as serial ports");
            Check.isTrue(ActionProbe.loadProject(projectFile.getPath()), "project loaded");
        });

        Check.run("timer actions: handles, values and the neutral values of handle 0", () -> {
            // preset, translator, incoming; name, type, repetitions, initial delay, repeat delay
            Object[][] cases = {
                {0, TIMER, 1, "Beat", 2, "10", "1000", "1000"},  // a trigger's text holds only the name
                {0, TIMER, 0, "Beat", 0, "3", "60000", "gb"},
                {0, KILL_BEAT, 0, "beat", 1, "10", "1000", "1000"},
            };
            for (Object[] c : cases) {
                long handle = TTransTimerAction.nInit((Integer) c[0], (Integer) c[1], (Integer) c[2]);
                String where = "translator " + c[1] + (((Integer) c[2]) != 0 ? " in" : " out");
                Check.isTrue(handle != 0, where + " has a timer action");
                Check.equal(c[3], TTransTimerAction.nGetName(handle), where + " name");
                Check.equal(c[4], TTransTimerAction.nGetType(handle), where + " type");
                Check.equal(c[5], TTransTimerAction.nGetRepetitions(handle), where + " repetitions");
                Check.equal(c[6], TTransTimerAction.nGetInitialDelay(handle), where + " initial delay");
                Check.equal(c[7], TTransTimerAction.nGetDelay(handle), where + " delay");
            }
            Check.equal(0L, TTransTimerAction.nInit(0, 99, 0), "an absent translator");
            Check.equal(0L, TTransTimerAction.nInit(7, 0, 0), "an absent preset");
            expectException("internal error: 0.12: TransAction of type 4 requested, but got type 7!",
                            () -> TTransTimerAction.nInit(0, EMPTY, 0));
            expectException("internal error: index out of bounds (translator=0, preset=-1)",
                            () -> TTransTimerAction.nInit(-1, 0, 0));
            Check.equal("", TTransTimerAction.nGetName(0), "name of handle 0");
            Check.equal(0, TTransTimerAction.nGetType(0), "type of handle 0");
            Check.equal("", TTransTimerAction.nGetRepetitions(0), "repetitions of handle 0");
            Check.equal("", TTransTimerAction.nGetInitialDelay(0), "initial delay of handle 0");
            Check.equal("", TTransTimerAction.nGetDelay(0), "delay of handle 0");
        });

        Check.run("executeTimer starts with every variable 0 and stops by kill flag or kill action", () -> {
            ActionProbe.setGlobal("gb", 700);  // the engine's value; the editor's run reads 0
            // translator to run, its direction and kill flag; whether "Beat" runs afterwards
            Object[][] cases = {
                {TIMER, 0, 0, true},
                {TIMER, 0, 1, false},  // the kill flag on a start action stops its timer
                {TIMER, 0, 0, true},
                {KILL_BEAT, 0, 0, false},  // a kill action run as a test stops "Beat" (any case)
                {TIMER, 1, 0, false},  // a trigger does nothing
            };
            for (Object[] c : cases) {
                TTransTimerAction.executeTimer(0, (Integer) c[0], (Integer) c[1], (Integer) c[2]);
                String state = ActionProbe.timerState("Beat");
                String what = "after translator " + c[0] + " in=" + c[1] + " kill=" + c[2] + ": " + state;
                Check.equal(c[3], !state.isEmpty(), what);
                if ((Boolean) c[3]) {
                    Check.isTrue(state.startsWith("\"Beat\", repetitions=3, "), what);
                    Check.isTrue(state.endsWith(", repeatMs=0ms"), "the repeat delay gb read as 0: " + state);
                }
            }
            expectException("internal error: Timer not found in preset with name '0' in translator with index '12'",
                            () -> TTransTimerAction.executeTimer(0, EMPTY, 0, 0));
            TTransTimerAction.executeTimer(0, 99, 0, 0);  // an absent translator: nothing, no exception
            TTransTimerAction.executeTimer(5, 0, 0, 1);
        });

        Check.run("nSetTimerAction: a trigger goes in, other types change the outgoing action", () -> {
            TTransTimerAction.executeTimer(0, TIMER, 0, 0);
            Check.isTrue(!ActionProbe.timerState("Beat").isEmpty(), "Beat runs");
            // translator, name, type, three (isVariable, value) pairs; direction looked at,
            // then name, type, repetitions, initial delay, delay read back
            Object[][] cases = {
                {EMPTY, "Tick", 2, false, 0, false, 0, false, 0, 1, "Tick", 2, "0", "0", "0"},
                {TIMER, "Pulse", 0, false, 250, true, GB, true, GA, 0, "Pulse", 0, "ga", "250", "gb"},
                {KILL_ALARM, " Alarm ", 1, false, 0, false, 0, false, 0, 0, "Alarm", 1, "0", "0", "0"},
                {EMPTY, "Odd", 9, false, 1, false, 2, false, 3, 0, "Odd", 0, "3", "1", "2"},
            };
            for (Object[] c : cases) {
                int translator = (Integer) c[0];
                TTransTimerAction.nSetTimerAction(0, translator, (String) c[1], (Integer) c[2], (Boolean) c[3],
                                                  (Integer) c[4], (Boolean) c[5], (Integer) c[6], (Boolean) c[7],
                                                  (Integer) c[8]);
                long handle = TTransTimerAction.nInit(0, translator, (Integer) c[9]);
                String where = "translator " + translator;
                Check.equal(c[10], TTransTimerAction.nGetName(handle), where + " name");
                Check.equal(c[11], TTransTimerAction.nGetType(handle), where + " type");
                Check.equal(c[12], TTransTimerAction.nGetRepetitions(handle), where + " repetitions");
                Check.equal(c[13], TTransTimerAction.nGetInitialDelay(handle), where + " initial delay");
                Check.equal(c[14], TTransTimerAction.nGetDelay(handle), where + " delay");
            }
            Check.equal("", ActionProbe.timerState("Beat"), "changing the action stopped the timer of its old name");
            TTransTimerAction.nSetTimerAction(0, 99, "Nowhere", 0, false, 0, false, 0, false, 1);
            Check.equal(new String[] {"Alarm", "Beat", "beat", "Odd", "Pulse", "Tick"},
                        TTransTimerAction.getTimerNames(), "each exact name once, sorted ignoring case");
        });

        Check.run("preset actions: values, types out of range, new and changed actions", () -> {
            // translator, incoming; type, name, number
            Object[][] reads = {{PRESET, 1, 4, "Second", "0"}, {PRESET, 0, 3, "", "ga"}};
            for (Object[] c : reads) {
                long handle = QXAPresetJNI.nInit(0, (Integer) c[0], (Integer) c[1]);
                Check.equal(c[2], QXAPresetJNI.nGetType(handle), "type " + c[1]);
                Check.equal(c[3], QXAPresetJNI.nGetPresetName(handle), "name " + c[1]);
                Check.equal(c[4], QXAPresetJNI.nGetNumberedPresetString(handle), "number " + c[1]);
            }
            // incoming, translator, type, name, number (isVariable, value); type, name, number read
            Object[][] sets = {
                {1, PRESET, 12, "X", false, 7, 0, "X", "7"},  // out of range: next preset
                {0, PRESET, 9, "", true, GB, 9, "", "gb"},
                {0, EMPTY, 5, "Main", false, 2, 5, "Main", "2"},  // a None action is replaced
                {1, EXECUTE, -1, "", false, 0, 0, "", "0"},
            };
            for (Object[] c : sets) {
                QXAPresetJNI.nSetPresetAction((Integer) c[0], 0, (Integer) c[1], 4711, (Integer) c[2], (String) c[3],
                                              (Boolean) c[4], (Integer) c[5]);
                long handle = QXAPresetJNI.nInit(0, (Integer) c[1], (Integer) c[0]);
                String where = "translator " + c[1] + " in=" + c[0];
                Check.isTrue(handle != 0, where + " has a preset action");
                Check.equal(c[6], QXAPresetJNI.nGetType(handle), where + " type");
                Check.equal(c[7], QXAPresetJNI.nGetPresetName(handle), where + " name");
                Check.equal(c[8], QXAPresetJNI.nGetNumberedPresetString(handle), where + " number");
            }
            Check.equal(0, QXAPresetJNI.nGetType(0), "type of handle 0");
            Check.equal("", QXAPresetJNI.nGetPresetName(0), "name of handle 0");
            Check.equal("", QXAPresetJNI.nGetNumberedPresetString(0), "number of handle 0");
            expectException("internal error: 0.5: TransAction of type 5 requested, but got type 10!",
                            () -> QXAPresetJNI.nInit(0, EXECUTE, 0));
        });

        Check.run("project actions: types, types out of range, new and changed actions", () -> {
            Check.equal(2, QXAProjectJNI.nGetType(QXAProjectJNI.nInit(0, PROJECT, 1)), "incoming: opened");
            Check.equal(1, QXAProjectJNI.nGetType(QXAProjectJNI.nInit(0, PROJECT, 0)), "outgoing: enable");
            // incoming, translator, type; type read back
            int[][] sets = {{0, PROJECT, 4, 0}, {1, PROJECT, 3, 3}, {1, KILL_BEAT, 1, 1}, {0, PROJECT, -2, 0}};
            for (int[] c : sets) {
                QXAProjectJNI.nSetProjectAction(c[0], 0, c[1], 1, c[2]);
                Check.equal(c[3], QXAProjectJNI.nGetType(QXAProjectJNI.nInit(0, c[1], c[0])),
                            "translator " + c[1] + " in=" + c[0] + " type " + c[2]);
            }
            Check.equal(0, QXAProjectJNI.nGetType(0), "type of handle 0");
            QXAProjectJNI.nSetProjectAction(0, 0, 99, 0, 1);  // an absent translator: nothing
        });

        Check.run("execute-file actions: the file name and parameters as stored", () -> {
            long handle = TTransExecuteFileAction.nInit(0, EXECUTE, 0);
            Check.equal("/usr/bin/true", TTransExecuteFileAction.__getFileName(handle), "file");
            Check.equal("-a b", TTransExecuteFileAction.__getParams(handle), "parameters");
            Check.equal("", TTransExecuteFileAction.__getFileName(0), "file of handle 0");
            Check.equal("", TTransExecuteFileAction.__getParams(0), "parameters of handle 0");
            Check.equal(0L, TTransExecuteFileAction.nInit(0, 99, 0), "an absent translator");
        });

        Check.run("application-activation actions: types only incoming, names, running applications", () -> {
            // incoming, type given, name given (null: only read); type and name read back
            Object[][] cases = {
                {1, null, null, 1, "Term*"},
                {0, null, null, 0, "Finder.app"},
                {0, 1, "Mail.app", 0, "Mail.app"},  // an outgoing action has no type
                {1, 0, "Safari.app", 0, "Safari.app"},
                {1, 1, "Safari.app", 1, "Safari.app"},
                {1, 2, null, 0, ""},  // outside 0 and 1; a null name is the empty one
            };
            for (Object[] c : cases) {
                int incoming = (Integer) c[0];
                if (c[1] != null)
                    QXAAppActivationJNI.nSetAction(0, APPLICATION, 3, incoming, (Integer) c[1], (String) c[2]);
                long handle = QXAAppActivationJNI.nInit(0, APPLICATION, incoming);
                String where = "in=" + incoming + " type " + c[1] + " name " + c[2];
                Check.equal(c[3], QXAAppActivationJNI.nGetType(handle), where + ": type");
                Check.equal(c[4], QXAAppActivationJNI.nGetAppName(handle), where + ": name");
            }
            QXAAppActivationJNI.nSetAction(0, KILL_ALARM, 0, 1, 1, "Notes.app");
            long made = QXAAppActivationJNI.nInit(0, KILL_ALARM, 1);
            Check.equal(1, QXAAppActivationJNI.nGetType(made), "a new incoming action takes the type");
            Check.equal("Notes.app", QXAAppActivationJNI.nGetAppName(made), "and the name");
            Check.equal(0, QXAAppActivationJNI.nGetType(0), "type of handle 0");
            Check.equal("", QXAAppActivationJNI.nGetAppName(0), "name of handle 0");

            ActionProbe.setRunningApplications(new String[] {"/Applications/zoom.us.app", "/Applications/Finder.app",
                                                             "/System/Applications/mail.app", "/Other/Finder.app"});
            Check.equal(new String[] {"Finder.app", "mail.app", "zoom.us.app"}, QXAAppActivationJNI.getApplicationList(),
                        "bundle names once each, sorted ignoring case");
            ActionProbe.setRunningApplications(new String[0]);
            Check.equal(new String[0], QXAAppActivationJNI.getApplicationList(), "none running");
        });

        Check.run("AppleScript actions: fields, name and parameter checks, creation", () -> {
            long handle = AppleScriptAction.nInit(0, SCRIPT, 1, 0);
            Check.isTrue(handle != 0, "the script translator's action");
            Check.equal("return a + b", AppleScriptAction.nGetScript(handle), "script");
            Check.equal("addUp", AppleScriptAction.nGetScriptName(handle), "handler name");
            Check.equal("ga, zz", AppleScriptAction.nGetParams(handle), "parameters");
            Check.equal("", AppleScriptAction.nGetDescription(handle), "description");
            Check.equal(0L, AppleScriptAction.nInit(0, MIDI, 0, 0), "another type: 0, no exception");
            Check.equal(0L, AppleScriptAction.nInit(0, 99, 0, 0), "an absent translator");

            long other = AppleScriptAction.nCreate(0, EMPTY, 0, 0);
            // setter, text; the answer
            Object[][] names = {
                {"9lives", "cannot start a function name with a number"},
                {"", ""},
                {"add up", "invalid character in function name"},
                {" tidy ", ""},
            };
            for (Object[] c : names)
                Check.equal(c[1], AppleScriptAction.nSetScriptName(other, (String) c[0]), "name " + c[0]);
            Check.equal("tidy", AppleScriptAction.nGetScriptName(other), "stored trimmed");
            Check.equal("", AppleScriptAction.nSetParams(other, "ga, zz"), "two variables");
            Check.isTrue(!AppleScriptAction.nSetParams(other, "ga, 7x").isEmpty(), "a bad name is reported");
            Check.equal("", AppleScriptAction.nSetScript(other, "a\r\nb\rc"), "nSetScript answers empty");
            Check.equal("a\nb\nc", AppleScriptAction.nGetScript(other), "line ends normalised");
            AppleScriptAction.nSetDescription(other, "sum \u00e9");
            Check.equal("sum \u00e9", AppleScriptAction.nGetDescription(other), "description");
            Check.equal(other, AppleScriptAction.nCreate(0, EMPTY, 1, 0), "reuse keeps the action");
            long fresh = AppleScriptAction.nCreate(0, EMPTY, 0, 0);
            Check.equal("", AppleScriptAction.nGetScript(fresh), "without reuse a new empty action");
            Check.equal("", AppleScriptAction.nGetScriptName(fresh), "with no handler name");
            Check.equal(0L, AppleScriptAction.nCreate(0, 99, 0, 0), "no translator, no action");
            for (long zero : new long[] {0}) {
                Check.equal("", AppleScriptAction.nGetScript(zero), "script of handle 0");
                Check.equal("", AppleScriptAction.nSetScriptName(zero, "x"), "name of handle 0");
                Check.equal("", AppleScriptAction.nSetParams(zero, "ga"), "parameters of handle 0");
                AppleScriptAction.nSetDescription(zero, "x");
                AppleScriptAction.nTestExecute(zero);
            }
            AppleScriptAction.setGlobalAppleScript("on run\n\tbeep\nend run");
            Check.equal("on run\n\tbeep\nend run", AppleScriptAction.getGlobalAppleScript(), "global script");
        });

        Check.run("AppleScript test run: the handler gets the variables; a failure is logged only with logging on", () -> {
            long handle = AppleScriptAction.nInit(0, SCRIPT, 0, 0);
            ActionProbe.setGlobal("ga", 5);
            ActionProbe.setGlobal("zz", -9);
            ActionProbe.resetScripts();
            GUIEvents.setEventTypeEnabled(LOG_OUT, false);
            FacadeTest.drain();
            AppleScriptAction.nTestExecute(handle);
            Check.equal(new String[] {"addUp(5,-9)"}, ActionProbe.scriptCalls(), "one call with ga and zz");

            ActionProbe.failHandler("addUp", -2753, "The variable q is not defined.");
            AppleScriptAction.nTestExecute(handle);  // logging off: nothing posted
            GUIEvents.setEventTypeEnabled(LOG_OUT, true);
            AppleScriptAction.nTestExecute(handle);
            GUIEvents.setEventTypeEnabled(LOG_OUT, false);
            List<String> lines = textsOf(LOG_OUT, pollAll());
            Check.equal(1, lines.size(), "one failure line: " + lines);
            Check.isTrue(lines.get(0).contains("ERROR executing AppleScript: ")
                         && lines.get(0).endsWith("The variable q is not defined."), lines.get(0));
            Check.equal(3, ActionProbe.scriptCalls().length, "every run reached the handler");
            Check.equal(5, ActionProbe.getGlobal("ga"), "ga unchanged");
            Check.equal(-9, ActionProbe.getGlobal("zz"), "zz unchanged");
        });

        Check.run("serial-port devices: parameters, neutral values and exposure as MIDI port", () -> {
            Check.isTrue(SerialPortDevice.hasSerialPort(), "serial ports are supported");
            long real = ActionProbe.device(portB[0]);
            long alias = ActionProbe.device("Capture B");
            Check.isTrue(real != 0 && alias != 0 && real != alias, "the port and its alias");
            Check.equal(19200, SerialPortDevice.nGetBaudRate(real), "default baud rate");
            Check.equal(8, SerialPortDevice.nGetDataBits(real), "default data bits");
            // device, baud rate, data bits, parity, stop bits; the answer
            Object[][] cases = {{real, 9600, 7, 2, 2, true}, {alias, 38400, 8, 1, 0, true}, {0L, 9600, 7, 2, 2, false}};
            for (Object[] c : cases) {
                long device = (Long) c[0];
                Check.equal(c[5], SerialPortDevice.nSet(device, (Integer) c[1], (Integer) c[2], (Integer) c[3],
                                                        (Integer) c[4]), "nSet " + device);
                boolean set = (Boolean) c[5];
                Check.equal(set ? c[1] : 0, SerialPortDevice.nGetBaudRate(device), "baud rate");
                Check.equal(set ? c[2] : 0, SerialPortDevice.nGetDataBits(device), "data bits");
                Check.equal(set ? c[3] : 0, SerialPortDevice.nGetParity(device), "parity");
                Check.equal(set ? c[4] : 0, SerialPortDevice.nGetStopBits(device), "stop bits");
            }
            Check.isTrue(!SerialPortDevice.nIsExposedToMIDI(real), "not exposed");
            SerialPortDevice.nSetExposedToMIDI(real, true);
            Check.isTrue(SerialPortDevice.nIsExposedToMIDI(real), "exposed");
            SerialPortDevice.nSetExposedToMIDI(real, false);
            Check.isTrue(!SerialPortDevice.nIsExposedToMIDI(real), "no longer exposed");
            Check.isTrue(!SerialPortDevice.nIsExposedToMIDI(0), "handle 0");
            SerialPortDevice.nSetExposedToMIDI(0, true);
        });

        Check.run("serial-port actions: creation, data texts, descriptions and aliases", () -> {
            Check.equal(0L, SerialPortAction.nInit(0, MIDI, 0, 0), "a MIDI action: 0, no exception");
            long incoming = SerialPortAction.nInit(0, SERIAL_A, 0, 1);
            Check.equal(2, SerialPortAction.nGetType(incoming), "Hexdump");
            Check.equal(ActionProbe.device("Capture A"), SerialPortAction.nGetDevice(incoming), "its alias");
            Check.equal(incoming, SerialPortAction.nCreate(0, SERIAL_A, 0, 1), "nCreate keeps an existing one");
            long made = SerialPortAction.nCreate(0, MIDI, 0, 0);
            Check.isTrue(made != 0 && made == SerialPortAction.nInit(0, MIDI, 0, 0), "the MIDI action was replaced");
            Check.equal(1, SerialPortAction.nGetType(made), "a new action is in Numbers");
            Check.equal(0L, SerialPortAction.nGetDevice(made), "with no alias");
            Check.equal(0L, SerialPortAction.nCreate(0, 99, 0, 0), "no translator, no action");

            // text, notation; the answer's start (the whole answer when complete), type read back
            Object[][] texts = {
                {"9G", 2, "ERROR: not a valid hexadecimal number: ", false, 2},
                {"0x41 0x0A", 1, "", true, 1},
                {"hello\\r", 0, "", true, 0},
            };
            for (Object[] c : texts) {
                String answer = SerialPortAction.nSetDataString(made, (String) c[0], (Integer) c[1]);
                if ((Boolean) c[3])
                    Check.equal(c[2], answer, "text " + c[0]);
                else
                    Check.isTrue(answer.startsWith((String) c[2]), "text " + c[0] + ": " + answer);
                Check.equal(c[4], SerialPortAction.nGetType(made), "type after " + c[0]);
                Check.equal(c[0], SerialPortAction.nGetDataString(made), "data text " + c[0]);
            }
            SerialPortAction.nSetDescription(made, "greeting");
            Check.equal("greeting", SerialPortAction.nGetDescription(made), "description");

            long real = ActionProbe.device(portA[0]);
            long alias = ActionProbe.device("Capture A");
            Check.isTrue(!SerialPortAction.nSetDevice(made, real), "a real port is refused");
            Check.equal(0L, SerialPortAction.nGetDevice(made), "and changes nothing");
            Check.isTrue(SerialPortAction.nSetDevice(made, alias), "an alias binds");
            Check.equal(alias, SerialPortAction.nGetDevice(made), "bound");
            Check.isTrue(SerialPortAction.nSetDevice(made, 0), "0 unbinds");
            Check.equal(0L, SerialPortAction.nGetDevice(made), "unbound");

            Check.equal(0, SerialPortAction.nGetType(0), "type of handle 0");
            Check.equal("", SerialPortAction.nGetDataString(0), "data of handle 0");
            Check.equal("", SerialPortAction.nGetDescription(0), "description of handle 0");
            Check.equal(null, SerialPortAction.nSetDataString(0, "01", 1), "nSetDataString of handle 0");
            Check.equal(0L, SerialPortAction.nGetDevice(0), "device of handle 0");
            Check.isTrue(!SerialPortAction.nSetDevice(0, alias), "nSetDevice of handle 0");
            SerialPortAction.nSetDescription(0, "x");
            SerialPortAction.nTestExecute(0);
        });

        Check.run("serial-port test send: the bytes reach the port; unassigned is logged NOT SENT", () -> {
            waitForOpenPorts(portA[0], portB[0]);
            SerialPortAction.nTestExecute(SerialPortAction.nInit(0, SERIAL_B, 0, 0));
            Check.equal("Hi", new String(ActionProbe.receiveFromPort(portA[0], 2), StandardCharsets.ISO_8859_1),
                        "sent to the alias's port");
            FacadeTest.drain();
            GUIEvents.setEventTypeEnabled(LOG_OUT, true);
            SerialPortAction.nTestExecute(SerialPortAction.nInit(0, UNASSIGNED, 0, 0));
            GUIEvents.setEventTypeEnabled(LOG_OUT, false);
            List<String> lines = textsOf(LOG_OUT, pollAll());
            Check.equal(1, lines.size(), "one line: " + lines);
            Check.isTrue(lines.get(0).endsWith(" NOT SENT: not assigned [Nowhere]"), lines.get(0));
        });

        Check.run("serial capture: each chunk becomes a record of type 24 in the notation chosen", () -> {
            long deviceA = ActionProbe.device(portA[0]);
            long deviceB = ActionProbe.device(portB[0]);
            waitForOpenPorts(portA[0], portB[0]);
            FacadeTest.drain();
            SerialPortAction.nStartCapture(ActionProbe.device("Capture A"), 1);  // an alias: nothing
            SerialPortAction.nStartCapture(0, 1);
            // device, notation, port to write to, bytes; the record's text
            Object[][] cases = {
                {deviceA, 1, portA[0], bytes(0x41, 0x0A), "0x41 0x0A"},
                {deviceA, 0, portA[0], bytes('A', '\r', '\n'), "A\\r\\n"},
                {deviceA, 0, portA[0], bytes('a', 0x5C, 0x1B, 0xC3, 0, 'z'), "a\\\\\\x1B\\xC3"},
                {deviceA, 2, portA[0], bytes(0x90, 0x3C, 0x7F), "90 3C 7F"},
                // moved to the other port: what the first one reads is no longer posted
                {deviceB, 2, portA[0], bytes(0x11), null},
                {deviceB, 2, portB[0], bytes(0x01, 0xFF), "01 FF"},
            };
            for (Object[] c : cases) {
                SerialPortAction.nStartCapture((Long) c[0], (Integer) c[1]);
                Check.isTrue(ActionProbe.sendToPort((String) c[2], (byte[]) c[3]), "sent");
                if (c[4] == null)
                    continue;
                FacadeTest.Record r = FacadeTest.waitFor(SERIAL_CAPTURED);
                Check.equal(Arrays.asList(SERIAL_CAPTURED, c[1], 0, 0, 0, 0),
                            Arrays.asList(Arrays.stream(r.fields).boxed().toArray()), "fields of " + c[4]);
                Check.equal(c[4], r.text, "text");
            }
            SerialPortAction.nStopCapture();
            Check.isTrue(ActionProbe.sendToPort(portB[0], bytes(0x02)), "sent after the stop");
            SerialPortAction.nStartCapture(deviceA, 2);
            Check.isTrue(ActionProbe.sendToPort(portA[0], bytes(0x03)), "sent to a captured port again");
            // The first port's reader may not have read the 11 sent while it was not captured
            // yet: then it comes in the same chunk. What the stopped capture's port read never comes.
            String text = FacadeTest.waitFor(SERIAL_CAPTURED).text;
            Check.isTrue(text.equals("03") || text.equals("11 03"), "only the captured port's data was posted: " + text);
            SerialPortAction.nStopCapture();
            SerialPortAction.nStopCapture();
        });

        Check.run("the end: terminals closed, master freed", () -> {
            ActionProbe.closeTerminals();
            QXHighLevel.delete();
        });
        projectFile.delete();
        folder.delete();
        Check.finish();
    }
}

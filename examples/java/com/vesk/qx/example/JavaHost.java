// JavaHost: runs a project through libqx from a Java virtual machine, calling the natives in
// the order the desktop front end calls them; no front end itself (no windows, no tray). It
// loads the library, creates the engine, hands it the command line (project, virtual ports,
// switches), answers the single-instance question, loads the settings, initialises and starts
// the engine, opens the project named on the command line, and prints every event record it
// polls as one readable line until Ctrl-C or SIGTERM (or until --seconds have passed); then it
// frees the engine from a shutdown hook (the settings are not saved) and ends with 0.
//
//   java -cp <classes> com.vesk.qx.example.JavaHost <libqx.so> [--seconds N] [engine command line...]
//   java -cp build/release/java/classes:build/release/examples/java_classes com.vesk.qx.example.JavaHost \
//       build/release/libqx.so -vmidi 1 -settings /tmp/qx/settings.ini examples/demo.vqxp
//
// A start while another JavaHost runs (same user, same application path) hands its command line
// to the running one, as a second start of the application does, and ends.
// With QX_MIDI_BACKEND=jack the virtual ports are ports of the JACK client "Vesk Zintra".
package com.vesk.qx.example;

import com.vesk.qx.jni.GUIEvents;
import com.vesk.qx.jni.MIDI;
import com.vesk.qx.jni.ProjectJNI;
import com.vesk.qx.jni.QXHighLevel;
import java.io.File;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;

public final class JavaHost {
    private JavaHost() {}

    // Event types (the engine's record types) and their fields: i1..i5 are fields[1..5].
    static final int ERROR = 1, FRONT_END = 2, PROJECT = 3, MIDI_PORTS = 4, LOG = 6, LOG_IN = 7, LOG_OUT = 8,
                     MIDI_IN = 10, DEVICE_LIST = 22, MASTER_STATE = 27, MIDI_ROUTES = 28;
    static final int[] SHOWN = {ERROR, FRONT_END, PROJECT, MIDI_PORTS, LOG, LOG_IN, LOG_OUT, MIDI_IN, MASTER_STATE,
                                MIDI_ROUTES};

    static final String[] MASTER_STATES = {"starting", "started", "command line parsed", "settings loaded",
                                           "project loading", "project loaded", "project started",
                                           "project closed", "settings saved", "closing", "closed"};
    static final String[] PROJECT_NOTICES = {"property changed", "loaded", "closed", "preset list changed",
                                             "preset changed", "translator list changed", "preset switched",
                                             "engine switched"};
    static final String[] PORT_NOTICES = {"port list changed", "alias list changed", "port state changed"};

    static final long START = System.nanoTime();
    // The poller and the shutdown hook print; one line at a time.
    static final Object OUT = new Object();

    static String name(String[] names, int index) {
        return index >= 0 && index < names.length ? names[index] : "?";
    }

    // One record as one line.
    static String describe(int[] f, String text) {
        switch (f[0]) {
        case ERROR:
            return "message    " + text;
        case FRONT_END:
            return f[1] == 1 ? "front end  another start asks to come forward" : "front end  " + f[1];
        case PROJECT:
            if (f[1] == 7)
                return "project    engine " + (f[2] != 0 ? "on" : "off");
            if (f[1] == 6)
                return "project    preset " + f[2] + " switched";
            return "project    " + name(PROJECT_NOTICES, f[1]);
        case MIDI_PORTS:
            return "ports      " + name(PORT_NOTICES, f[1]);
        case LOG:
            return "log        " + text;
        case LOG_IN:
        case LOG_OUT:
            // Which translator (preset.translator) matched the message, or sent one.
            return (f[0] == LOG_IN ? "matched    " : "sent       ") + f[2] + "." + f[3] + "  " + text;
        case MIDI_IN:
            return "midi in    port " + f[1] + ": " + text;
        case MASTER_STATE:
            return "master     " + name(MASTER_STATES, f[1]) + (text.isEmpty() ? "" : ": " + text);
        case MIDI_ROUTES:
            return "routes     changed";
        case DEVICE_LIST:
            return "devices    list changed (types " + f[1] + ")";
        default:
            return String.format("record %2d  %d %d %d %d %d %s", f[0], f[1], f[2], f[3], f[4], f[5], text);
        }
    }

    static void print(String line) {
        synchronized (OUT) {
            System.out.printf("%7d ms  %s%n", (System.nanoTime() - START) / 1_000_000, line);
            System.out.flush();
        }
    }

    // Takes every record waiting and prints it. Only the main thread polls (the records have a
    // single reader).
    static void printRecords() {
        int[] fields = new int[6];
        for (String text; (text = GUIEvents.getLogEvent(fields)) != null;)
            print(describe(fields, text));
    }

    static int usage() {
        System.err.println("usage: JavaHost <libqx.so> [--seconds N] [options of the engine's command line...]");
        return 2;
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 1 || args[0].startsWith("-")) {
            System.exit(usage());
        }
        double seconds = 0;
        List<String> engineArgs = new ArrayList<>();
        for (int i = 1; i < args.length; ++i) {
            if (args[i].equals("--seconds") && i + 1 < args.length) {
                seconds = Double.parseDouble(args[++i]);
            } else {
                engineArgs.add(args[i]);
            }
        }
        System.load(new File(args[0]).getAbsolutePath());

        // The front end's order of calls.
        QXHighLevel.nCreate("");
        QXHighLevel.setCommandLineArgs(engineArgs.toArray(new String[0]));
        if (QXHighLevel.shouldStopBecauseOtherInstanceIsRunning()) {
            System.out.println("handed the command line to the running host");
            System.out.flush();
            // A second start ends here, without any teardown of the engine it made.
            Runtime.getRuntime().halt(0);
        }
        QXHighLevel.setVersion("example");
        // The numbered virtual ports of the command line's -vmidi are named after the product.
        MIDI.setVirtualMidiUseShortNames(false);
        for (int type : SHOWN) {
            GUIEvents.setEventTypeEnabled(type, true);
        }
        QXHighLevel.parseCommandLineArgs();
        QXHighLevel.loadSettingsFile();  // the first run starts with empty settings
        QXHighLevel.parseSettings();
        int status = QXHighLevel.nInit();
        if (status != 0) {
            printRecords();
            print("host       initialisation failed (" + status + ")");
            QXHighLevel.delete();
            System.exit(1);
        }
        QXHighLevel.start();
        String project = QXHighLevel.getProjectFilenameToLoad();
        if (!project.isEmpty()) {
            try {
                ProjectJNI.openProject(project, "");
                ProjectJNI.startProject();
            } catch (Exception e) {
                print("host       the project did not open: " + e.getMessage());
            }
        }

        // Ctrl-C and SIGTERM end the JVM through its shutdown hooks: the poller stops and prints
        // the last records, then the engine is freed while the JVM still runs. No native is
        // called after delete: each would make a new engine.
        CountDownLatch stopped = new CountDownLatch(1);
        Thread poller = Thread.currentThread();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            poller.interrupt();
            try {
                stopped.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            print("host       closing");
            QXHighLevel.delete();
            print("host       closed");
            // A clean end, whichever signal asked for it.
            Runtime.getRuntime().halt(0);
        }, "JavaHost shutdown"));
        print("host       running");
        long end = seconds > 0 ? System.nanoTime() + (long) (seconds * 1e9) : Long.MAX_VALUE;
        try {
            while (System.nanoTime() < end) {
                printRecords();
                Thread.sleep(10);
            }
        } catch (InterruptedException e) {
            // the shutdown hook wants the records to itself
        } finally {
            printRecords();
            stopped.countDown();
        }
        System.exit(0);  // --seconds passed: the shutdown hook closes the engine
    }
}

// The facade's natives in a real JVM (with -Xcheck:jni), in the order the front end calls them:
// creation, command line and its queries, the single-instance check, the settings file,
// initialisation and start, event polling and the application settings store, then teardown.
// Arguments: the path of libqx.so, then the class path for a second JVM.
package com.vesk.qx.test;

import com.vesk.qx.jni.AppSettings;
import com.vesk.qx.jni.GUIEvents;
import com.vesk.qx.jni.QXHighLevel;
import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class FacadeTest {
    private FacadeTest() {}

    static final int ERROR = 1;
    static final int FRONT_END = 2;
    static final int MASTER_STATE = 27;

    // One polled record.
    static final class Record {
        final int[] fields;
        final String text;

        Record(int[] fields, String text) {
            this.fields = fields;
            this.text = text;
        }
    }

    static Record poll() {
        int[] fields = new int[6];
        String text = GUIEvents.getLogEvent(fields);
        return text == null ? null : new Record(fields, text);
    }

    // Records polled while waiting for another type, in the order they came.
    static final List<Record> passedOver = new ArrayList<>();

    static void drain() {
        passedOver.clear();
        while (poll() != null) {
        }
    }

    // The oldest record of the type: one passed over before, or one polled within ten seconds
    // (another thread may post it). Records of other types are kept for later waits.
    static Record waitFor(int type) throws InterruptedException {
        for (int i = 0; i < passedOver.size(); ++i) {
            if (passedOver.get(i).fields[0] == type)
                return passedOver.remove(i);
        }
        long end = System.nanoTime() + 10_000_000_000L;
        while (System.nanoTime() < end) {
            Record r = poll();
            if (r == null)
                Thread.sleep(5);
            else if (r.fields[0] == type)
                return r;
            else
                passedOver.add(r);
        }
        throw new AssertionError("no record of type " + type + " within ten seconds");
    }

    public static void main(String[] args) {
        LibraryTest.library = args[0];
        LibraryTest.classPath = args[1];
        Check.run("libqx.so loads into the JVM", () -> System.load(LibraryTest.library));

        Check.run("the start: command line, queries, single instance, settings, init and start", () -> {
            QXHighLevel.nCreate(LibraryTest.APP);
            Check.isTrue(GUIEvents.isEventTypeEnabled(ERROR), "error records on a fresh queue");
            Check.isTrue(!GUIEvents.isEventTypeEnabled(MASTER_STATE), "master states off on a fresh queue");
            Check.isTrue(GUIEvents.setEventTypeEnabled(MASTER_STATE, true), "master states on");
            Check.isTrue(GUIEvents.isEventTypeEnabled(MASTER_STATE), "master states reported on");
            Check.isTrue(!GUIEvents.setEventTypeEnabled(15, true), "type 15 refused");
            Check.isTrue(!GUIEvents.setEventTypeEnabled(29, true), "type 29 refused");
            Check.isTrue(!GUIEvents.isEventTypeEnabled(15), "type 15 stays off");

            QXHighLevel.setCommandLineArgs(new String[] {"-Minimize", "-NoShow", "/Verbose", "-bogus", "/JAVADEBUG"});
            Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
            QXHighLevel.setVersion("1.0");
            Check.isTrue(!QXHighLevel.hasNoShowParam(), "noshow is known only after parsing");
            QXHighLevel.parseCommandLineArgs();
            Check.isTrue(QXHighLevel.hasNoShowParam(), "noshow");
            Check.isTrue(QXHighLevel.isVerboseOutputEnabled(), "verbose");
            Check.isTrue(!QXHighLevel.isDebugOutputEnabled(), "no debug");
            Check.isTrue(!QXHighLevel.hasCloseParam(), "no close");
            Check.isTrue(QXHighLevel.hasCommandLineParam("BOGUS"), "an option any case");
            Check.isTrue(QXHighLevel.hasCommandLineParam("noshow"), "noshow on the command line");
            Check.isTrue(!QXHighLevel.hasCommandLineParam("minimize"), "the launcher's switch was removed");
            Check.isTrue(!QXHighLevel.hasCommandLineParam(null), "a null name is the empty one");
            Record unknown = waitFor(ERROR);
            Check.equal("Unknown parameter: -bogus", unknown.text, "the unknown option is reported");
            Check.equal(0, unknown.fields[1], "as an error");
            Check.equal(2, waitFor(MASTER_STATE).fields[1], "command line parsed");

            String reading = QXHighLevel.getSettingsFilenameForReading();
            Check.isTrue(!reading.isEmpty(), "a settings file to read");
            QXHighLevel.loadSettingsFile();  // none yet: the first start begins with empty settings
            Check.isTrue(QXHighLevel.parseSettings(), "settings handed out");
            Check.equal(3, waitFor(MASTER_STATE).fields[1], "settings loaded");
            String folder = QXHighLevel.getDefaultSettingsDir();
            Check.isTrue(new File(folder).isDirectory() && !folder.endsWith("/"), "settings folder " + folder);

            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
            Record started = waitFor(MASTER_STATE);
            Check.equal(0, started.fields[1], "starting");
            Check.equal("", started.text, "a state record has no text");
            Check.equal(Arrays.asList(MASTER_STATE, 1, 0, 0, 0, 0),
                        Arrays.asList(Arrays.stream(waitFor(MASTER_STATE).fields).boxed().toArray()), "started");
            QXHighLevel.parseCommandLineArgs();  // after the start: nothing happens
            Check.isTrue(QXHighLevel.hasNoShowParam(), "options unchanged");
            Check.equal("", QXHighLevel.getProjectFilenameToLoad(), "no project named");

            Check.isTrue(QXHighLevel.saveSettings(false), "settings saved");
            Check.isTrue(new File(QXHighLevel.getSettingsFilenameForWriting()).isFile(), "the settings file exists");
            File exported = File.createTempFile("qx_exported", ".vqxs");
            exported.delete();
            QXHighLevel.exportSettings(exported.getPath());
            Check.isTrue(exported.length() > 0, "settings exported");
            exported.delete();
        });

        Check.run("polling: an empty queue, short and null arrays", () -> {
            drain();
            int[] fields = {7, 7, 7, 7, 7, 7};
            Check.equal(null, GUIEvents.getLogEvent(fields), "empty queue");
            Check.isTrue(Arrays.equals(new int[] {7, 7, 7, 7, 7, 7}, fields), "the array kept its values");

            GUIEvents.setLogTimeStamps(true);
            GUIEvents.setLogTimeStamps(false);
            QXHighLevel.setCommandLineArgs(new String[] {"-other"});
            QXHighLevel.parseCommandLineArgs();  // started: parses nothing, posts nothing
            Check.equal(null, GUIEvents.getLogEvent(fields), "nothing was posted");

            // A second start without arguments: the first instance's listener posts a record
            // asking the front end to come forward.
            Check.equal(LibraryTest.HANDED_OVER, LibraryTest.secondStart(), "second start");
            int[] shortArray = {9, 9, 9, 9, 9};
            // Wait until the record is there without taking it: a short array must not take it.
            long end = System.nanoTime() + 10_000_000_000L;
            boolean refused = false;
            while (!refused && System.nanoTime() < end) {
                try {
                    GUIEvents.getLogEvent(shortArray);
                    Check.isTrue(false, "a short array was accepted");
                } catch (IllegalArgumentException e) {
                    refused = true;
                }
            }
            Check.isTrue(refused, "a short array throws IllegalArgumentException");
            Check.isTrue(Arrays.equals(new int[] {9, 9, 9, 9, 9}, shortArray), "nothing written into it");
            Check.throwsExactly(IllegalArgumentException.class, "getLogEvent: the array is null",
                                () -> GUIEvents.getLogEvent(null));
            Check.throwsExactly(IllegalArgumentException.class, "getLogEvent: the array holds fewer than six elements",
                                () -> GUIEvents.getLogEvent(new int[0]));
            Record forward = waitFor(FRONT_END);
            Check.equal(Arrays.asList(FRONT_END, 1, 0, 0, 0, 0),
                        Arrays.asList(Arrays.stream(forward.fields).boxed().toArray()), "come forward");
            int[] longArray = {5, 5, 5, 5, 5, 5, 5, 5};
            drain();
            QXHighLevel.setCommandLineArgs(new String[0]);
            Check.equal(LibraryTest.HANDED_OVER, LibraryTest.secondStart(), "another second start");
            long until = System.nanoTime() + 10_000_000_000L;
            String text = null;
            while (text == null && System.nanoTime() < until) {
                text = GUIEvents.getLogEvent(longArray);
                if (text == null)
                    Thread.sleep(5);
            }
            Check.equal("", text, "a record without text");
            Check.isTrue(Arrays.equals(new int[] {FRONT_END, 1, 0, 0, 0, 0, 5, 5}, longArray),
                         "six elements written, the rest kept");
        });

        Check.run("application settings: typed values, lists, defaults and null names", () -> {
            Check.equal("dflt", AppSettings.getString("Window", "title", "dflt"), "never set");
            AppSettings.setString("Window", "title", "Zintra \u00e9\ud83c\udfb9");
            Check.equal("Zintra \u00e9\ud83c\udfb9", AppSettings.getString("Window", "title", "dflt"), "stored text");
            Check.equal(17, AppSettings.getInteger("Window", "width", 17), "integer default");
            AppSettings.setInteger("Window", "width", -640);
            Check.equal(-640, AppSettings.getInteger("Window", "width", 17), "stored integer");
            Check.isTrue(AppSettings.getBool("Window", "max", true), "bool default");
            AppSettings.setBool("Window", "max", false);
            Check.isTrue(!AppSettings.getBool("Window", "max", true), "stored bool");

            Check.equal(new String[0], AppSettings.getStringList("Recent", "files"), "absent list");
            AppSettings.setStringList("Recent", "files", new String[] {"a.vqxp", null, "b c.vqxp"});
            Check.equal(new String[] {"a.vqxp", "b c.vqxp"}, AppSettings.getStringList("Recent", "files"),
                        "null elements left out");
            Check.isTrue(AppSettings.hasValue("Recent", "files"), "list stored");
            AppSettings.setStringList("Recent", "files", new String[0]);
            Check.isTrue(!AppSettings.hasValue("Recent", "files"), "an empty list removes the key");
            Check.equal(new String[0], AppSettings.getStringList("Recent", "files"), "removed list");

            AppSettings.setString(null, null, "nameless");
            Check.equal("nameless", AppSettings.getString("", "", "x"), "null section and key are empty");
            Check.isTrue(AppSettings.deleteValue(null, ""), "deleted");
            Check.isTrue(!AppSettings.hasValue("", ""), "gone");
            Check.isTrue(!AppSettings.deleteValue("", ""), "nothing left to delete");
        });

        Check.run("the end: settings saved, master freed, facade gone", () -> {
            Check.isTrue(QXHighLevel.saveSettings(true), "settings saved with backups");
            QXHighLevel.delete();
            QXHighLevel.delete();
        });

        Check.finish();
    }
}

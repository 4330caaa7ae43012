// The natives of product information, platform facts, rule editing, variables, the engine
// switch, autostart, the installation check and the tray icon in a real JVM (with -Xcheck:jni),
// on the example project (written by the library's own project-file code), which a second start
// of the application hands over on its command line.
// Arguments: the path of libqx.so, the class path for a second JVM, the example project's path.
package com.vesk.qx.test;

import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.swing.Constants;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Collectors;

public final class ProductNativesTest {
    private ProductNativesTest() {}

    static Set<Integer> setOf(int... values) {
        return Arrays.stream(values).boxed().collect(Collectors.toSet());
    }

    public static void main(String[] args) {
        LibraryTest.library = args[0];
        LibraryTest.classPath = args[1];
        String project = args[2];
        Check.run("libqx.so loads into the JVM", () -> System.load(LibraryTest.library));

        Check.run("the example project is handed over by a second start", () -> {
            QXHighLevel.nCreate(LibraryTest.APP);
            QXHighLevel.setCommandLineArgs(new String[0]);
            Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
            QXHighLevel.setVersion("4.2");
            QXHighLevel.parseCommandLineArgs();
            QXHighLevel.loadSettingsFile();
            QXHighLevel.parseSettings();
            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
            Check.equal(LibraryTest.HANDED_OVER, LibraryTest.secondStart(project), "second start");
            long end = System.nanoTime() + 10_000_000_000L;
            while (!QXHighLevel.isProjectNonEmpty() && System.nanoTime() < end)
                Thread.sleep(5);
            Check.isTrue(QXHighLevel.isProjectNonEmpty(), "the project has translators");
        });

        Check.run("product names, addresses and folders", () -> {
            Object[][] table = {
                {"nGetAppBaseName", QXHighLevel.nGetAppBaseName(), "Vesk Zintra"},
                {"nGetAppNameWithEdition", QXHighLevel.nGetAppNameWithEdition(), "Vesk Zintra Plus"},
                {"nGetAppFullName", QXHighLevel.nGetAppFullName(), "Vesk Zintra Plus"},
                {"nGetEdition", QXHighLevel.nGetEdition(), "Plus"},
                {"getVersionFlags", QXHighLevel.getVersionFlags(), 2},
                {"getInstalledPresetsDir", QXHighLevel.getInstalledPresetsDir(), LibraryTest.APP + "/Contents/Resources/presets"},
                {"getOSVersionMajor", Constants.getOSVersionMajor(), 10},
                {"getOSVersionMinor", Constants.getOSVersionMinor(), 15},
                {"getCurrentMonitorScalingFactor (no display)", Constants.getCurrentMonitorScalingFactor(), 1.0},
                {"isScreenReaderRunning", QXHighLevel.isScreenReaderRunning(), false},
                {"askUserForFileDialog", QXHighLevel.askUserForFileDialog("t", "m", "/tmp", "f", "txt", 0), ""},
                {"checkAppplicationInstallation from the Applications folder", QXHighLevel.checkAppplicationInstallation(), true},
                {"isDebugBuild", QXHighLevel.isDebugBuild(), false},
            };
            for (Object[] row : table)
                Check.equal(row[2], row[1], (String) row[0]);
            String[] addresses = {QXHighLevel.getApplicationURL(), QXHighLevel.getSupportURL(), QXHighLevel.getPurchaseURL(),
                                  QXHighLevel.getContactURL(), QXHighLevel.getForumURL(), QXHighLevel.getUserAccountURL()};
            for (String address : addresses)
                Check.isTrue(address.startsWith("https://"), "a secure address: " + address);
            Check.equal(6, new HashSet<>(Arrays.asList(addresses)).size(), "six different addresses");
            String template = QXHighLevel.nGetUpdateURLTemplate();
            Check.isTrue(template.startsWith("https://") && template.endsWith("?v=%VERSION%&b=%BUILD%&e=%EDITION%"),
                         "the update template's query: " + template);
            Check.isTrue(!QXHighLevel.getLegalNotice().isEmpty(), "a legal notice");
            Check.isTrue(QXHighLevel.getDefaultPresetsDir().endsWith("/Vesk Zintra/Presets"),
                         "presets folder " + QXHighLevel.getDefaultPresetsDir());
        });

        Check.run("action kinds and magics", () -> {
            int[] incoming = QXHighLevel.getPlugins(true);
            int[] outgoing = QXHighLevel.getPlugins(false);
            Set<Integer> in = Arrays.stream(incoming).boxed().collect(Collectors.toSet());
            Set<Integer> out = Arrays.stream(outgoing).boxed().collect(Collectors.toSet());
            Check.equal(incoming.length, in.size(), "each incoming kind once");
            Check.equal(outgoing.length, out.size(), "each outgoing kind once");
            // The kinds built so far must be there; keystroke (2) and mouse (3) join them when
            // they are registered.
            Check.isTrue(in.containsAll(setOf(1, 4, 5, 6, 7, 14, 17, 19)), "incoming kinds " + in);
            Check.isTrue(setOf(1, 2, 4, 5, 6, 7, 14, 17, 19).containsAll(in), "no other incoming kind " + in);
            Check.isTrue(out.containsAll(in) && out.containsAll(setOf(10, 15, 18)), "outgoing kinds " + out);
            Check.isTrue(setOf(1, 2, 3, 4, 5, 6, 7, 10, 14, 15, 17, 18, 19).containsAll(out), "no other outgoing kind " + out);
            Object[][] magics = {{"MID3<xml/>", 1}, {"MID1C0pp", 1}, {"Tim0", 4}, {"ExF1/bin/true", 10}, {"SerP", 14},
                                 {"ZZZZ", 0}, {"", 0}};
            for (Object[] row : magics)
                Check.equal(row[1], QXHighLevel.nGetActionTypeFromMagic((String) row[0]), "magic of " + row[0]);
        });

        Check.run("rules of the example's Controls translator", () -> {
            String[] rules = QXHighLevel.getRules(3, 0);
            Check.equal(2, rules.length, "two rules: " + Arrays.toString(rules));
            Check.equal(0, QXHighLevel.getRules(1, 5) == null ? 0 : 1, "a missing translator gives null");
            Check.throwsExactly(Exception.class, "Internal error: index out of bounds (translator=-1, preset=3)",
                                () -> QXHighLevel.getRules(3, -1));
            Check.throwsExactly(Exception.class, "rule index out of bounds", () -> QXHighLevel.setRuleJump(3, 0, 7, "x"));
            QXHighLevel.setRuleLog(3, 0, 9, "ignored");  // outside the list: nothing, no exception
            Check.equal(Arrays.asList(rules), Arrays.asList(QXHighLevel.getRules(3, 0)), "unchanged");
            QXHighLevel.setRuleLog(3, 0, 1, "logged here");
            String[] after = QXHighLevel.getRules(3, 0);
            Check.equal(rules[0], after[0], "the first rule stays");
            Check.isTrue(after[1].contains("logged here") && !after[1].equals(rules[1]), "the second rule logs: " + after[1]);
            QXHighLevel.setRuleDescription(3, 0, "halves");
            Check.equal("halves", QXHighLevel.getRuleDescription(3, 0), "description");
            QXHighLevel.setRuleLabel(3, 0, 0, "top");
            Check.equal(Arrays.asList("top"), Arrays.asList(QXHighLevel.getGoTos(3, 0)), "labels offered");
        });

        Check.run("variables and the engine switch", () -> {
            String[] names = QXHighLevel.nGetAllVariableNames();
            Check.equal(720, names.length, "ten locals and 710 named globals");
            String[] locals = QXHighLevel.getVariableValues(false, false);
            for (int i = 0; i < 10; ++i)
                Check.equal(locals[i], names[i] + "=0", "local " + i);
            Check.equal(new HashSet<>(Arrays.asList(names)).size(), names.length, "names unique");
            QXHighLevel.setEngineEnabled(false);
            Check.isTrue(!QXHighLevel.isEngineEnabled(), "engine off");
            QXHighLevel.setEngineEnabled(true);
            Check.isTrue(QXHighLevel.isEngineEnabled(), "engine on");
            String[] open = QXHighLevel.nGetDeviceList(false, true);
            String[] all = QXHighLevel.nGetDeviceList(false, false);
            if (open != null) {
                List<String> every = Arrays.asList(all);
                for (String name : open)
                    Check.isTrue(!name.isEmpty() && every.contains(name), "an open port is a port: " + name);
            }
        });

        Check.run("autostart, files and the tray icon", () -> {
            boolean was = QXHighLevel.isAutostart();
            Check.isTrue(QXHighLevel.setAutostart(was), "the current state");
            Check.isTrue(QXHighLevel.setAutostart(!was), "switched");
            Check.equal(!was, QXHighLevel.isAutostart(), "reported switched");
            Check.isTrue(QXHighLevel.setAutostart(was), "switched back");
            Check.equal(was, QXHighLevel.isAutostart(), "as before");

            Check.isTrue(QXHighLevel.executeFile("/bin/true", "", "", false), "a program that succeeds");
            Check.isTrue(!QXHighLevel.executeFile("/no/such/program", "", "", false), "a missing program");
            Check.isTrue(!QXHighLevel.setWindowHasUnsavedChanges(true), "no window to mark");

            Check.isTrue(QXHighLevel.setTrayIcon(false), "hiding before any icon");
            Check.isTrue(!QXHighLevel.isTrayIconVisible(), "no icon");
            QXHighLevel.nDisplayTrayBalloon("dropped: no icon");
            Check.isTrue(QXHighLevel.setTrayIcon(true), "shown");
            Check.isTrue(QXHighLevel.isTrayIconVisible(), "visible");
            QXHighLevel.nDisplayTrayBalloon("A<br>B<br/>C");
            Check.isTrue(QXHighLevel.setTrayIcon(false), "hidden");
            Check.isTrue(!QXHighLevel.isTrayIconVisible(), "not visible");
            Check.isTrue(QXHighLevel.setTrayIcon(true), "shown again");
        });

        Check.run("teardown with the tray icon shown", () -> QXHighLevel.delete());
        Check.finish();
    }
}

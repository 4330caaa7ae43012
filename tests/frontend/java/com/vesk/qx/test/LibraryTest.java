// libqx.so in a real JVM (started with -Xcheck:jni): it loads with System.load, and the
// natives of the front end's life cycle run in the order the front end calls them, including
// the single-instance check against a second JVM started as a second copy of the application.
// Arguments: the path of libqx.so, then the class path for the second JVM.
package com.vesk.qx.test;

import com.vesk.qx.jni.QXHighLevel;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

public final class LibraryTest {
    private LibraryTest() {}

    static final int HANDED_OVER = 3;
    static final int WENT_ON = 4;
    static final String APP = "/Applications/Vesk Zintra Plus.app";

    static String library;
    static String classPath;

    // A second start of the application: its own JVM, with the same library and path.
    static int secondStart(String... args) throws Exception {
        List<String> command = new ArrayList<>(Arrays.asList(
                new File(System.getProperty("java.home"), "bin/java").getPath(), "-Xcheck:jni",
                "-cp", classPath, SecondStart.class.getName(), library, APP));
        command.addAll(Arrays.asList(args));
        File log = File.createTempFile("qx_second_start", ".log");
        try {
            Process process = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log).start();
            int code = process.waitFor();
            String output = new String(Files.readAllBytes(log.toPath()), StandardCharsets.UTF_8);
            System.out.print(output);
            // The JNI checks of the second JVM count as much as this one's.
            Check.isTrue(!output.contains("WARNING"), "the second start's JNI checks warned");
            return code;
        } finally {
            log.delete();
        }
    }

    public static void main(String[] args) {
        library = args[0];
        classPath = args[1];

        // Every symbol the library needs must resolve in the JVM's process (a sanitizer build
        // needs its runtime preloaded), or this throws UnsatisfiedLinkError.
        Check.run("libqx.so loads into the JVM", () -> System.load(library));

        Check.run("the command line keeps the application's options", () -> {
            QXHighLevel.nCreate(APP);
            QXHighLevel.setCommandLineArgs(new String[] {"-Minimize", "-close", "/JAVADEBUG"});
            Check.isTrue(QXHighLevel.hasCloseParam(), "-close kept");
            Check.isTrue(!QXHighLevel.hasCommandLineParam("minimize"), "-Minimize removed");
            Check.isTrue(!QXHighLevel.hasCommandLineParam("javadebug"), "/JAVADEBUG removed");
            // The close answer is decided once per process; later command lines are looked at
            // through the uncached query.
            QXHighLevel.setCommandLineArgs(new String[] {"/MAXIMIZE", null, "-Close"});
            Check.isTrue(QXHighLevel.hasCommandLineParam("close"), "-Close kept");
            Check.isTrue(!QXHighLevel.hasCommandLineParam("maximize"), "/MAXIMIZE removed");
            QXHighLevel.setCommandLineArgs(null);
            Check.isTrue(!QXHighLevel.hasCommandLineParam("close"), "null array");
            Check.isTrue(!QXHighLevel.isDebugBuild(), "not a debug build");
        });

        Check.run("a second start hands its command line to the first and ends", () -> {
            Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
            Check.equal(HANDED_OVER, secondStart("song.vqxp", ""), "second start");
            Check.equal(WENT_ON, secondStart("-MultiInstance"), "second start with the switch");
            Check.isTrue(QXHighLevel.disableOneInstance(), "disabled");
            Check.isTrue(!QXHighLevel.disableOneInstance(), "nothing left to disable");
            Check.equal(WENT_ON, secondStart("song.vqxp"), "a start after disabling is first");
        });

        Check.run("initialisation runs once; the master starts and is freed twice safely", () -> {
            Check.equal(0, QXHighLevel.nInit(), "init");
            Check.equal(0, QXHighLevel.nInit(), "second init");
            QXHighLevel.start();
            QXHighLevel.delete();
            QXHighLevel.delete();
        });

        Check.finish();
    }
}

// Recording typed keys into a keystroke action from a real JVM under -Xcheck:jni: keys typed on
// the captured keyboard (through the probe library) while the editor records reach the action
// and come to the front end as a polled record; once recording stops they change nothing.
// Arguments: the path of libqx.so, then the path of the test library libqx_action_probe.so.
package com.vesk.qx.test;

import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.TTransKeyAction;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

public final class KeyActionRecordTest {
    private KeyActionRecordTest() {}

    static final String PROJECT = String.join("\n",
            "[Preset.0]",
            "Active=1",
            "Name=Main",
            "Name0=Keys",
            "Incoming0=MID1903C7F",
            "Outgoing0=KAM10000KSQ10002041241",
            "Options0=Actv01Stop00OutO00",
            "",
            "[Project]",
            "Version=2",
            "");

    // macOS key codes.
    static final int MAC_B = 11, MAC_C = 8;
    // The front end's record of a key captured for the keystroke editor: type 2, first integer 0.
    static final int FRONT_END = 2;

    static void type(int macKeyCode, char character) {
        ActionProbe.pushKey(macKeyCode, true, character);
        ActionProbe.pushKey(macKeyCode, false, character);
    }

    static String keysAfterTyping(long handle) {
        Check.isTrue(ActionProbe.waitForCaptureIdle(), "the typed keys were delivered");
        return TTransKeyAction.nGetKeyStroke(handle);
    }

    public static void main(String[] args) throws Exception {
        Check.run("libqx.so and the probe load into the JVM", () -> {
            System.load(args[0]);
            System.load(args[1]);
        });
        File project = File.createTempFile("qx_record", ".vqxp");
        try {
            Check.run("the engine starts and loads the project", () -> {
                Files.write(project.toPath(), PROJECT.getBytes(StandardCharsets.UTF_8));
                QXHighLevel.nCreate(LibraryTest.APP);
                Check.equal(0, QXHighLevel.nInit(), "init");
                QXHighLevel.start();
                Check.isTrue(ActionProbe.loadProject(project.getPath()), "project loaded");
            });
            final long handle = TTransKeyAction.nInit(0, 0, false);

            Check.run("keys typed while recording reach the action and the front end", () -> {
                Check.isTrue(handle != 0L, "the translator has a keystroke action");
                TTransKeyAction.clearKeyTranslation(0, 0, false);
                while (FacadeTest.poll() != null) {
                    // records of the start and the load
                }
                TTransKeyAction.nStartCapture(handle);
                Check.isTrue(ActionProbe.waitForKeyCapture(), "key capture is installed");
                type(MAC_B, 'b');
                Check.equal("B", keysAfterTyping(handle), "keys");
                boolean told = false;
                long end = System.nanoTime() + 10_000_000_000L;
                while (!told && System.nanoTime() < end) {
                    FacadeTest.Record r = FacadeTest.poll();
                    if (r == null)
                        Thread.sleep(5);
                    else
                        told = r.fields[0] == FRONT_END && r.fields[1] == 0;
                }
                Check.isTrue(told, "the front end was told of a captured key within ten seconds");
            });

            Check.run("once recording stops, typed keys change nothing", () -> {
                TTransKeyAction.nStopCapture(handle);
                type(MAC_C, 'c');
                Check.equal("B", keysAfterTyping(handle), "keys");
            });

            Check.run("a handle of 0 records nothing", () -> {
                TTransKeyAction.nStartCapture(0L);
                type(MAC_C, 'c');
                Check.equal("B", keysAfterTyping(handle), "keys");
                TTransKeyAction.nStopCapture(0L);
            });
        } finally {
            project.delete();
            QXHighLevel.delete();
        }
        Check.finish();
    }
}

// The mouse action editor's natives (TTransMouseAction) and MouseJNI in libqx.so in a real JVM
// under -Xcheck:jni: a mouse action made on a translator of the example project (written by the
// library's own project-file code and handed over by a second start, as the user would open
// it), read back field by field, the target-window text in both directions, the packed display
// conversions, and the picker natives, which post nothing when stopped.
// Arguments: the path of libqx.so, the class path for the second JVM, the example project.
package com.vesk.qx.test;

import com.vesk.qx.jni.GUIEvents;
import com.vesk.qx.jni.MouseJNI;
import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.TTransMouseAction;

public final class MouseTest {
    private MouseTest() {}

    static final int CLICK = 2;
    static final int WHEEL = 5;
    static final int PICKING = 19;
    static final int PICKED = 20;
    static final int CANCELLED = 21;

    // The example project's preset "Echo": translator 0 sends MIDI after a delay of 250 ms.
    static final int ECHO = 4;
    static final String MISMATCH = "internal error: 4.0: TransAction of type 3 requested, but got type 1!";

    static int high(long packed) {
        return (int) (packed >> 32);
    }

    static int low(long packed) {
        return (int) packed;
    }

    public static void main(String[] args) {
        LibraryTest.library = args[0];
        LibraryTest.classPath = args[1];
        String project = args[2];
        Check.run("libqx.so loads into the JVM", () -> System.load(LibraryTest.library));

        Check.run("without a project or handle: neutral answers", () -> {
            QXHighLevel.nCreate(LibraryTest.APP);
            Check.equal(0L, TTransMouseAction.nInit(0, 0, false), "nInit");
            Check.equal(0L, TTransMouseAction.nCreateTranslation(0, 0, false, CLICK, 0, false, 1, false, 2, 0, false, 0),
                        "nCreateTranslation");
            Check.equal(0, TTransMouseAction.nGetActionType(0L), "type");
            Check.equal(0, TTransMouseAction.nGetButtonIndex(0L), "button");
            Check.equal(0, TTransMouseAction.nGetPointOfReference(0L), "point of reference");
            Check.isTrue(!TTransMouseAction.nVarOrNumberIsVar(0L, 0), "is variable");
            Check.equal(0, TTransMouseAction.nVarOrNumberValue(0L, 1), "value");
            Check.equal(null, TTransMouseAction.nGetWindowsTargetWindow(0L), "target window");
            TTransMouseAction.nSetWindowsTargetWindow(0L, "ignored");
        });

        Check.run("a mouse action made on a translator of a loaded project", () -> {
            QXHighLevel.setCommandLineArgs(new String[0]);
            Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
            Check.equal(LibraryTest.HANDED_OVER, LibraryTest.secondStart("-project", project), "second start");
            // The running engine opens the project on its single-instance thread: the MIDI
            // action there makes nInit throw once it is loaded.
            long deadline = System.nanoTime() + 20_000_000_000L;
            Exception thrown = null;
            while (thrown == null && System.nanoTime() < deadline) {
                try {
                    Check.equal(0L, TTransMouseAction.nInit(ECHO, 0, false), "before the load");
                    Thread.sleep(20);
                } catch (Exception e) {
                    thrown = e;
                }
            }
            Check.isTrue(thrown != null, "the project was loaded within 20 seconds");
            Check.equal(MISMATCH, thrown.getMessage(), "a MIDI action is no mouse action");
            Check.throwsExactly(Exception.class, "internal error: index out of bounds (translator=-1, preset=4)",
                                () -> TTransMouseAction.nInit(ECHO, -1, false));

            long action = TTransMouseAction.nCreateTranslation(ECHO, 0, false, CLICK, 1, false, 10, true, 11, 3,
                                                               false, 7);
            Check.isTrue(action != 0, "a handle");
            Check.equal(action, TTransMouseAction.nInit(ECHO, 0, false), "nInit finds it");
            Check.equal(CLICK, TTransMouseAction.nGetActionType(action), "type");
            Check.equal(3, TTransMouseAction.nGetButtonIndex(action), "button");
            Check.equal(1, TTransMouseAction.nGetPointOfReference(action), "point of reference");
            Check.isTrue(!TTransMouseAction.nVarOrNumberIsVar(action, 0), "X is a number");
            Check.equal(10, TTransMouseAction.nVarOrNumberValue(action, 0), "X");
            Check.isTrue(TTransMouseAction.nVarOrNumberIsVar(action, 1), "Y is a variable");
            Check.equal(11, TTransMouseAction.nVarOrNumberValue(action, 1), "Y's variable index");
            Check.equal(7, TTransMouseAction.nVarOrNumberValue(action, 2), "wheel delta");
            Check.isTrue(!TTransMouseAction.nVarOrNumberIsVar(action, 3), "another selector");
            Check.equal(0, TTransMouseAction.nVarOrNumberValue(action, 3), "another selector's value");

            // The same translator again: its mouse action is changed, not replaced.
            Check.equal(action, TTransMouseAction.nCreateTranslation(ECHO, 0, false, WHEEL, 0, false, 0, false, 0, 0,
                                                                     true, 10), "the same action");
            Check.equal(WHEEL, TTransMouseAction.nGetActionType(action), "type changed");
            Check.isTrue(TTransMouseAction.nVarOrNumberIsVar(action, 2), "wheel delta a variable");

            Check.equal("", TTransMouseAction.nGetWindowsTargetWindow(action), "no target window");
            TTransMouseAction.nSetWindowsTargetWindow(action, "Fenster \u00fc \ud83d\ude00");
            Check.equal("Fenster \u00fc \ud83d\ude00", TTransMouseAction.nGetWindowsTargetWindow(action),
                        "target window");
            TTransMouseAction.nSetWindowsTargetWindow(action, null);
            Check.equal("", TTransMouseAction.nGetWindowsTargetWindow(action), "null is the empty text");

            Check.equal(0L, TTransMouseAction.nCreateTranslation(ECHO, 9, false, CLICK, 0, false, 0, false, 0, 0,
                                                                 false, 0), "no such translator");
            Check.equal(0L, TTransMouseAction.nCreateTranslation(-1, 0, false, CLICK, 0, false, 0, false, 0, 0,
                                                                 false, 0), "no such preset");
        });

        Check.run("display conversions pack x high and y low, negative values included", () -> {
            // No display is known to this process: positions pass unchanged.
            long relative = MouseJNI.nConvertGlobalPosToRelative(1, 50, -20);
            Check.equal(50, high(relative), "x");
            Check.equal(-20, low(relative), "y");
            long global = MouseJNI.nConvertRelativePosToGlobal(-1, -1390, Integer.MIN_VALUE);
            Check.equal(-1390, high(global), "x");
            Check.equal(Integer.MIN_VALUE, low(global), "y");
        });

        Check.run("picking: window mode is not offered, a stopped picker posts nothing", () -> {
            while (GUIEvents.getLogEvent(new int[6]) != null) {
            }
            Check.isTrue(!MouseJNI.startCaptureTargetWindow(1, 2, 3), "window picking");
            Check.isTrue(MouseJNI.startCaptureMouse(0, 4, 5, 6), "position picking starts the capture");
            MouseJNI.captureMouseSetPointOfReference(-1);
            MouseJNI.stopCaptureMouse();
            MouseJNI.stopCaptureMouse();  // none running
            MouseJNI.captureMouseSetPointOfReference(2);  // none running
            int[] fields = new int[6];
            while (GUIEvents.getLogEvent(fields) != null) {
                Check.isTrue(fields[0] != PICKING && fields[0] != PICKED && fields[0] != CANCELLED,
                             "no picker record, got type " + fields[0]);
            }
            Check.equal(-1, MouseJNI.identifyTargetWindow("Finder"), "no window is ever found");
            Check.equal(-1, MouseJNI.identifyTargetWindow(null), "nor for a null name");
            Check.isTrue(MouseJNI.isAssistiveDeviceAccessEnabled(), "the stand-in trusts the process");
        });

        Check.run("teardown", QXHighLevel::delete);
        Check.finish();
    }
}

// The natives of the features the engine does not offer to the front end (screens, tablet
// triggers, the OSC action), in libqx.so in a real JVM under -Xcheck:jni: each gives its fixed
// answer whatever the arguments, and ScreenAction.nGetInstance looks at the translator of a
// project the running engine loaded (handed over by a second start, as the user would open it).
// Arguments: the path of libqx.so, then the class path for the second JVM.
package com.vesk.qx.test;

import com.vesk.qx.jni.OSCAction;
import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.TTransTabletAction;
import com.vesk.qx.jni.TabletJNI;
import com.vesk.qx.jni.screens.Screen;
import com.vesk.qx.jni.screens.ScreenAction;
import com.vesk.qx.jni.screens.ScreenControl;
import com.vesk.qx.jni.screens.ScreenManager;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

public final class DormantNativesTest {
    private DormantNativesTest() {}

    // Handles and indexes the front end might pass: none of them may change an answer.
    static final long[] HANDLES = {0L, 1L, -1L, 0x7fffffffffffL};
    static final int[] INDEXES = {0, 3, -1, Integer.MAX_VALUE};

    static final String PROJECT = String.join("\n",
            "[Preset.0]",
            "Active=1",
            "Name=Main",
            "Name0=Note to note",
            "Incoming0=MID1903C7F",
            "Outgoing0=MID1903C7F",
            "Options0=Actv01Stop00OutO00",
            "",
            "[Project]",
            "Version=2",
            "");

    static void checkEmptyArray(String[] array, String what) {
        Check.isTrue(array != null, what + " is not null");
        Check.equal(0, array.length, what + " length");
    }

    public static void main(String[] args) {
        LibraryTest.library = args[0];
        LibraryTest.classPath = args[1];
        Check.run("libqx.so loads into the JVM", () -> System.load(LibraryTest.library));

        Check.run("tablet and OSC natives say there is no tablet and no action", () -> {
            Check.isTrue(!TabletJNI.hasTablet(), "hasTablet");
            for (int i : INDEXES) {
                for (boolean incoming : new boolean[] {true, false}) {
                    Check.equal(0L, OSCAction.nInit(i, i, incoming), "OSCAction.nInit");
                    Check.equal(0L, OSCAction.nCreate(i, i, incoming), "OSCAction.nCreate");
                    Check.equal(0L, TTransTabletAction.nInit(i, i, incoming), "TTransTabletAction.nInit");
                }
            }
            for (long h : HANDLES) {
                Check.equal(-1, TTransTabletAction.__getTabletType(h), "getTabletType");
                checkEmptyArray(TTransTabletAction.getAllPenDataParameters(h), "getAllPenDataParameters");
                checkEmptyArray(TTransTabletAction.getAllPenDataScales(h), "getAllPenDataScales");
                Check.equal(-1, TTransTabletAction.__getMappedTabletIndex(h), "getMappedTabletIndex");
                Check.equal(-1, TTransTabletAction.__getPenIndex(h), "getPenIndex");
                Check.equal(0, TTransTabletAction.__getPenType(h), "getPenType");
                Check.equal(0L, TTransTabletAction.nGetPenPosition(h), "nGetPenPosition");
                Check.equal("", TTransTabletAction.__getDescription(h), "getDescription");
                Check.equal(-1, TTransTabletAction.nGetRegionScreenIndex(h), "nGetRegionScreenIndex");
                Check.equal(-1, TTransTabletAction.nGetRegionScreenControlIndex(h), "nGetRegionScreenControlIndex");
                Check.equal(0, TTransTabletAction.__getArrayLength(h), "getArrayLength");
                for (int i : INDEXES) {
                    Check.isTrue(TTransTabletAction.__getPenDataParameters(h, i) == null, "getPenDataParameters");
                    Check.isTrue(TTransTabletAction.__getPenDataScales(h, i) == null, "getPenDataScales");
                    Check.isTrue(TTransTabletAction.__getPenDataVariables(h, i) == null, "getPenDataVariables");
                    Check.isTrue(!TTransTabletAction.__isPenIn(h, i), "isPenIn");
                    Check.isTrue(!TTransTabletAction.nIsButtonDown(h, i), "nIsButtonDown");
                    Check.equal(0, TTransTabletAction.nGetButtonIndex(h, i), "nGetButtonIndex");
                    Check.equal(0, TTransTabletAction.nGetExpressButtonIndex(h, i), "nGetExpressButtonIndex");
                    Check.isTrue(!TTransTabletAction.nIsExpressButtonDown(h, i), "nIsExpressButtonDown");
                    Check.equal(0, TTransTabletAction.nGetTouchRingIndex(h, i), "nGetTouchRingIndex");
                    Check.equal(0, TTransTabletAction.nGetTouchRingVarIndex(h, i), "nGetTouchRingVarIndex");
                    Check.equal(0, TTransTabletAction.nGetTouchStripIndex(h, i), "nGetTouchStripIndex");
                    Check.equal(0, TTransTabletAction.nGetTouchStripVarIndex(h, i), "nGetTouchStripVarIndex");
                    Check.isTrue(TTransTabletAction.nGetExpressButtonText(h, i) == null, "nGetExpressButtonText");
                }
            }
        });

        Check.run("screen natives say there are no screens and change nothing", () -> {
            Check.isTrue(!ScreenManager.hasScreens(), "hasScreens");
            Check.equal(0, ScreenManager.nGetScreenCount(), "nGetScreenCount");
            Check.equal(-1, ScreenManager.nAdd("Main"), "nAdd");
            Check.equal(-1, ScreenManager.nAdd(null), "nAdd(null)");
            Check.equal(0, ScreenManager.nGetScreenCount(), "nGetScreenCount after nAdd");
            for (int i : INDEXES) {
                Check.equal(-1, ScreenManager.nGetScreenID(i), "nGetScreenID");
                Check.equal(0, ScreenManager.nRemoveByID(i), "nRemoveByID");
            }
            for (long h : HANDLES) {
                Check.isTrue(Screen.nGetName(h) == null, "Screen.nGetName");
                Check.isTrue(Screen.nGetBackgroundImage(h) == null, "Screen.nGetBackgroundImage");
                Screen.nSetBackgroundImage(h, "back.png");
                Screen.nSetBackgroundImage(h, null);
                Check.isTrue(Screen.nGetBackgroundImage(h) == null, "nGetBackgroundImage after setting");
                Check.equal(0, Screen.nGetControlCount(h), "nGetControlCount");
                Check.equal(-1, Screen.nAddControlFromXMLString(h, "<ScreenControl Type=\"Knob\"/>"), "nAddControlFromXMLString");
                Check.equal(-1, Screen.nAddControlFromXMLString(h, null), "nAddControlFromXMLString(null)");
                Check.equal("", ScreenControl.nToXMLString(h), "nToXMLString");
                Check.equal(-1, ScreenControl.nGetID(h), "ScreenControl.nGetID");
                Check.equal(-1, ScreenControl.nGetType(h), "ScreenControl.nGetType");
                Check.equal(0, ScreenControl.nApplyXMLString(h, "<ScreenControl/>"), "nApplyXMLString");
                Check.equal(0, ScreenControl.nApplyXMLString(h, null), "nApplyXMLString(null)");
                Check.equal(0, ScreenAction.nGetType(h), "ScreenAction.nGetType");
                Check.equal("", ScreenAction.nGetScreenName(h), "nGetScreenName");
                Check.equal("", ScreenAction.nGetWindowName(h), "nGetWindowName");
                Check.equal("", ScreenAction.nGetControlName(h), "nGetControlName");
                Check.equal("", ScreenAction.nGetControlStrValue(h), "nGetControlStrValue");
                Check.equal("", ScreenAction.nGetControlDisplayValue(h), "nGetControlDisplayValue");
                ScreenAction.nCreateShowTranslation(h);
                ScreenAction.nCreateHideTranslation(h);
                ScreenAction.nCreateSetControlIntValueTranslation(h);
                ScreenAction.nCreateSetControlStrValueTranslation(h);
                for (int i : INDEXES) {
                    Check.equal(-1, Screen.nAddControl(h, i), "nAddControl");
                    Check.equal(-1, Screen.nDuplicateControl(h, i), "nDuplicateControl");
                    Check.equal(0, Screen.nRemoveControl(h, i), "nRemoveControl");
                    Check.equal(0, Screen.nMoveControl(h, i, 0), "nMoveControl");
                    Check.equal(0, ScreenControl.nGetIntParam(h, i), "nGetIntParam");
                    Check.equal(0.0, ScreenControl.nGetDoubleParam(h, i), "nGetDoubleParam");
                    Check.equal("", ScreenControl.nGetStringParam(h, i), "nGetStringParam");
                    Check.equal(0, ScreenControl.nSetIntParam(h, i, 5), "nSetIntParam");
                    Check.equal(0, ScreenControl.nSetDoubleParam(h, i, 0.5), "nSetDoubleParam");
                    Check.equal(0, ScreenControl.nSetStringParam(h, i, "x"), "nSetStringParam");
                    Check.equal(0, ScreenControl.nSetStringParam(h, i, null), "nSetStringParam(null)");
                    Check.equal(0, ScreenAction.nGetControlParam(h, i), "nGetControlParam");
                }
            }
            Screen.nFireChangeEvent();
            ScreenControl.nFireChangeEvent();
            checkEmptyArray(ScreenAction.getProjectWindowNames(), "getProjectWindowNames");
        });

        Check.run("a screen action's instance: none without a project, exceptions for bad indexes", () -> {
            Check.equal(0L, ScreenAction.nGetInstance(0, 0, false), "no translator");
            Check.throwsExactly(Exception.class, "internal error: index out of bounds (translator=0, preset=-1)",
                    () -> ScreenAction.nGetInstance(-1, 0, true));
            Check.throwsExactly(Exception.class, "internal error: index out of bounds (translator=-2, preset=0)",
                    () -> ScreenAction.nGetInstance(0, -2, false));
        });

        Check.run("a screen action's instance of a MIDI translator throws the type mismatch", () -> {
            QXHighLevel.nCreate(LibraryTest.APP);
            QXHighLevel.setCommandLineArgs(new String[0]);
            Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
            Check.equal(0, QXHighLevel.nInit(), "init");
            QXHighLevel.start();
            File project = File.createTempFile("qx_dormant", ".vqxp");
            try {
                Files.write(project.toPath(), PROJECT.getBytes(StandardCharsets.UTF_8));
                Check.equal(LibraryTest.HANDED_OVER, LibraryTest.secondStart("-project", project.getPath()),
                        "second start");
                // The running engine opens the project on its single-instance thread.
                long deadline = System.nanoTime() + 20_000_000_000L;
                Exception thrown = null;
                while (thrown == null && System.nanoTime() < deadline) {
                    try {
                        Check.equal(0L, ScreenAction.nGetInstance(0, 0, false), "before the load");
                        Thread.sleep(20);
                    } catch (Exception e) {
                        thrown = e;
                    }
                }
                Check.isTrue(thrown != null, "the project was loaded within 20 seconds");
                Check.equal(Exception.class, thrown.getClass(), "exception class");
                Check.equal("internal error: 0.0: TransAction of type 13 requested, but got type 1!",
                        thrown.getMessage(), "exception message");
                Check.throwsExactly(Exception.class, "internal error: 0.0: TransAction of type 13 requested, but got type 1!",
                        () -> ScreenAction.nGetInstance(0, 0, true));
                Check.equal(0L, ScreenAction.nGetInstance(0, 1, false), "past the last translator");
                Check.equal(0L, ScreenAction.nGetInstance(1, 0, false), "past the last preset");
            } finally {
                project.delete();
                QXHighLevel.delete();
            }
        });

        Check.finish();
    }
}

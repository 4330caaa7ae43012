// The keystroke editor's building natives in libqx.so in a real JVM under -Xcheck:jni, on a
// project the running engine loaded (handed over by a second start, as the user would open
// it): editor key codes (the JDK's KeyEvent constants) become keys, a refused key leaves the
// action as it was, text keys, special keys and clearing.
// Arguments: the path of libqx.so, then the class path for the second JVM.
package com.vesk.qx.test;

import com.vesk.qx.jni.QXHighLevel;
import com.vesk.qx.jni.TTransKeyAction;
import java.awt.event.KeyEvent;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

public final class KeyActionBuildTest {
    private KeyActionBuildTest() {}

    static final String PROJECT = String.join("\n",
            "[Preset.0]",
            "Active=1",
            "Name=Main",
            "Name0=Keys",
            "Incoming0=MID1903C7F",
            "Outgoing0=KAM10000KSQ10002041241",
            "Options0=Actv01Stop00OutO00",
            "Name1=Note",
            "Incoming1=MID1903C7F",
            "Outgoing1=MID1903C7F",
            "Options1=Actv01Stop00OutO00",
            "",
            "[Project]",
            "Version=2",
            "");

    static final int TEXT = 0;
    static final int PHYSICAL = 1;
    static final int KEY_DOWN = 2;
    static final int KEYPAD = 4;
    static final int RELEASE = 1;

    static String create(int translator, int flags, int keyCode, int keyChar, int type) {
        return TTransKeyAction.nCreateKeyAction(0, translator, false, flags, keyCode, keyChar, type, 0, 33, 500,
                false, 0);
    }

    public static void main(String[] args) throws Exception {
        LibraryTest.library = args[0];
        LibraryTest.classPath = args[1];
        Check.run("libqx.so loads into the JVM", () -> System.load(LibraryTest.library));
        QXHighLevel.nCreate(LibraryTest.APP);
        QXHighLevel.setCommandLineArgs(new String[0]);
        Check.isTrue(!QXHighLevel.shouldStopBecauseOtherInstanceIsRunning(), "this start is the first");
        Check.equal(0, QXHighLevel.nInit(), "init");
        QXHighLevel.start();
        File project = File.createTempFile("qx_keys", ".vqxp");
        try {
            Files.write(project.toPath(), PROJECT.getBytes(StandardCharsets.UTF_8));
            Check.equal(LibraryTest.HANDED_OVER, LibraryTest.secondStart("-project", project.getPath()),
                    "second start");
            long deadline = System.nanoTime() + 20_000_000_000L;
            while (TTransKeyAction.nInit(0, 0, false) == 0L && System.nanoTime() < deadline)
                Thread.sleep(20);

            Check.run("the loaded action reads through its handle", () -> {
                long handle = TTransKeyAction.nInit(0, 0, false);
                Check.isTrue(handle != 0L, "the project was loaded within 20 seconds");
                Check.equal("A", TTransKeyAction.nGetKeyStroke(handle), "keys");
                Check.equal(PHYSICAL, TTransKeyAction.nGetKeyType(handle), "type");
                Check.equal("0", TTransKeyAction.nGetSlownessMs(handle), "slowness");
                Check.equal("", TTransKeyAction.nGetWindowsTargetWindow(handle), "target window");
            });

            Check.run("a key the system cannot type leaves the action as it was", () -> {
                Check.throwsExactly(Exception.class, "Error: key is not supported (key code 0xFF20)",
                        () -> create(0, 0, 0xFF20, 0, KEY_DOWN));
                long handle = TTransKeyAction.nInit(0, 0, false);
                Check.equal("A", TTransKeyAction.nGetKeyStroke(handle), "keys");
                Check.equal(PHYSICAL, TTransKeyAction.nGetKeyType(handle), "type");
                // A new action is not made either: the MIDI translator keeps its MIDI action.
                Check.throwsExactly(Exception.class, "Error: key is not supported (key code 0x0)",
                        () -> create(1, 0, 0, 0, KEY_DOWN));
                Check.throwsExactly(Exception.class,
                        "internal error: 0.1: TransAction of type 2 requested, but got type 1!",
                        () -> TTransKeyAction.nInit(0, 1, false));
            });

            Check.run("the JDK's key codes become the keys of their names", () -> {
                Object[][] cases = {
                    {KeyEvent.VK_A, 0, "A"}, {KeyEvent.VK_ENTER, 0, "Return"}, {KeyEvent.VK_ENTER, KEYPAD, "Num Enter"},
                    {KeyEvent.VK_EQUALS, KEYPAD, "Num ="}, {KeyEvent.VK_EQUALS, 0, "="}, {KeyEvent.VK_COMMA, 0, ","},
                    {KeyEvent.VK_MINUS, 0, "-"}, {KeyEvent.VK_PERIOD, 0, "."}, {KeyEvent.VK_SLASH, 0, "/"},
                    {KeyEvent.VK_SEMICOLON, 0, ";"}, {KeyEvent.VK_OPEN_BRACKET, 0, "["},
                    {KeyEvent.VK_CLOSE_BRACKET, 0, "]"}, {KeyEvent.VK_DELETE, 0, "Delete"},
                    {KeyEvent.VK_INSERT, 0, "Insert"}, {KeyEvent.VK_HELP, 0, "Help"},
                    {KeyEvent.VK_PRINTSCREEN, 0, "Print"}, {KeyEvent.VK_KP_UP, 0, "Up"},
                    {KeyEvent.VK_KP_DOWN, 0, "Down"}, {KeyEvent.VK_KP_LEFT, 0, "Left"},
                    {KeyEvent.VK_KP_RIGHT, 0, "Right"}, {KeyEvent.VK_CONTEXT_MENU, 0, "Apps"},
                    {KeyEvent.VK_F1, 0, "F1"}, {KeyEvent.VK_F13, 0, "F13"}, {KeyEvent.VK_F24, 0, "F24"},
                    {KeyEvent.VK_PAGE_UP, 0, "Page Up"}, {KeyEvent.VK_NUMPAD5, 0, "Num 5"},
                    {KeyEvent.VK_ESCAPE, RELEASE, "Esc"},
                };
                for (Object[] c : cases)
                    Check.equal(c[2], create(0, (Integer) c[1], (Integer) c[0], 0, KEY_DOWN), "key code " + c[0]);
                Check.equal("`", create(0, 0, KeyEvent.VK_DEAD_GRAVE, 0, KEY_DOWN), "dead grave");
                for (int code : new int[] {KeyEvent.VK_UNDEFINED, KeyEvent.VK_DEAD_ABOVEDOT, KeyEvent.VK_AMPERSAND,
                                           KeyEvent.VK_LESS, KeyEvent.VK_KANA_LOCK, KeyEvent.VK_INPUT_METHOD_ON_OFF,
                                           KeyEvent.VK_COMPOSE, KeyEvent.VK_ALT_GRAPH, KeyEvent.VK_BEGIN,
                                           KeyEvent.VK_STOP, KeyEvent.VK_CUT})
                    Check.throwsExactly(Exception.class,
                            String.format("Error: key is not supported (key code 0x%X)", code),
                            () -> create(0, 0, code, 0, KEY_DOWN));
            });

            Check.run("text keys are typed characters; a release adds none", () -> {
                TTransKeyAction.clearKeyTranslation(0, 0, false);
                Check.equal("a", create(0, 0, KeyEvent.VK_A, 'a', TEXT), "a");
                Check.equal("a", create(0, RELEASE, KeyEvent.VK_A, 'a', TEXT), "release of a");
                Check.equal("ab", create(0, 0, KeyEvent.VK_B, 'b', TEXT), "b");
                TTransKeyAction.clearKeyTranslation(0, 0, false);
                Check.equal("", TTransKeyAction.nGetKeyStroke(TTransKeyAction.nInit(0, 0, false)), "cleared");
            });

            Check.run("special keys are added by name", () -> {
                Check.equal("F5", TTransKeyAction.addSpecialKey(0, 0, false, "F5", "1", "1"), "F5");
                Check.equal("", TTransKeyAction.addSpecialKey(0, 0, false, "Nothing", "1", "1"), "unknown name");
                Check.isTrue(TTransKeyAction.addSpecialKey(0, 0, true, "F5", "1", "1") == null, "no action");
            });
        } finally {
            project.delete();
            QXHighLevel.delete();
        }
        Check.finish();
    }
}

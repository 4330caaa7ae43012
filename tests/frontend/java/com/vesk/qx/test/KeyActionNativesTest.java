// The keystroke editor's reading natives in libqx.so in a real JVM under -Xcheck:jni: the
// repeat defaults, the special keys, and the neutral answers for a missing action.
// Arguments: the path of libqx.so.
package com.vesk.qx.test;

import com.vesk.qx.jni.TTransKeyAction;

public final class KeyActionNativesTest {
    private KeyActionNativesTest() {}

    public static void main(String[] args) {
        Check.run("libqx.so loads into the JVM", () -> System.load(args[0]));

        Check.run("the repeat defaults are the keyboard's", () -> {
            Check.equal(500, TTransKeyAction.nGetDefaultKeyRepeatInitialDelay(), "initial delay");
            Check.equal(33, TTransKeyAction.nGetDefaultKeyRepeatSpeed(), "speed");
        });

        Check.run("the special keys run from Esc to Num Enter", () -> {
            String[] keys = TTransKeyAction.getSpecialKeys();
            Check.isTrue(keys != null && keys.length > 2, "a list of keys");
            Check.equal("Esc", keys[0], "first");
            Check.equal("Num Enter", keys[keys.length - 1], "last");
            boolean hasF24 = false;
            boolean hasSpace = false;
            for (String key : keys) {
                hasF24 |= key.equals("F24");
                hasSpace |= key.equals("Space");
            }
            Check.isTrue(hasF24, "F24 is offered");
            Check.isTrue(!hasSpace, "Space is typed, not offered");
        });

        Check.run("a missing action reads as the documented neutral values", () -> {
            Check.equal("", TTransKeyAction.nGetKeyStroke(0L), "keys");
            Check.equal(0, TTransKeyAction.nGetKeyType(0L), "type");
            Check.equal(0, TTransKeyAction.nGetRepeatEnabled(0L), "repeat");
            Check.equal(1000, TTransKeyAction.nGetRepeatDelay(0L), "repeat delay");
            Check.equal(1000, TTransKeyAction.nGetRepeatSpeed(0L), "repeat speed");
            Check.isTrue(TTransKeyAction.nGetWindowsTargetWindow(0L) == null, "target window");
            Check.isTrue(TTransKeyAction.nGetSlownessMs(0L) == null, "slowness");
            Check.equal(0, TTransKeyAction.nIsSwappingWindowsForControlKeys(0L), "swap");
            Check.equal(0, TTransKeyAction.nGetModifierFlags(0L), "modifier flags");
            TTransKeyAction.nSetWindowsTargetWindow(0L, "Mail");
            Check.isTrue(TTransKeyAction.nGetWindowsTargetWindow(0L) == null, "nothing was set");
        });

        Check.run("without a project there is no action to read", () -> {
            Check.equal(0L, TTransKeyAction.nInit(0, 0, true), "incoming");
            Check.equal(0L, TTransKeyAction.nInit(3, 1, false), "outgoing");
        });

        Check.run("a negative index is an internal error", () -> Check.throwsExactly(Exception.class,
                "internal error: index out of bounds (translator=0, preset=-1)",
                () -> TTransKeyAction.nInit(-1, 0, true)));

        Check.run("switching the modifier names returns", TTransKeyAction::modifierDisplayModeChanged);
        Check.finish();
    }
}

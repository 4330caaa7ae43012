// The JNI helper layer seen from a real JVM (started with -Xcheck:jni): strings, string
// arrays, booleans, exceptions, callback lookups and the checked translator and action lookups.
// Argument: the path of libqx_jni_probe.so.
package com.vesk.qx.test;

public final class JniHelperTest {
    private JniHelperTest() {}

    // Receives the callbacks the probe makes.
    static final class Target {
        int operation = -1;

        @SuppressWarnings("unused")
        void callbackSetOperation(int value) {
            operation = value;
        }
    }

    static final class Factory {
        @SuppressWarnings("unused")
        static Object createRoute(int index, int source, int target) {
            return new int[] {index, source, target};
        }
    }

    private static final String CLEF = "\uD834\uDD1E";  // U+1D11E, above U+FFFF

    public static void main(String[] args) {
        System.load(args[0]);

        Check.run("strings keep every character, also those above U+FFFF", () -> {
            StringBuilder longText = new StringBuilder();
            for (int i = 0; i < 3000; i++)
                longText.append("a\u00e4\u20ac").append(CLEF);
            String[] texts = {"", "plain", "\u00e4\u00f6\u00fc \u20ac", CLEF, "a\uD83D\uDE00b", longText.toString()};
            for (String text : texts)
                Check.equal(text, HelperProbe.roundTrip(text), "round trip");
        });

        Check.run("the engine sees UTF-8, not the JNI's modified UTF-8", () -> {
            Check.equal(new byte[] {(byte) 0xF0, (byte) 0x9D, (byte) 0x84, (byte) 0x9E}, HelperProbe.utf8Of(CLEF), "U+1D11E");
            Check.equal(new byte[] {(byte) 0xC3, (byte) 0xA9}, HelperProbe.utf8Of("\u00e9"), "U+00E9");
            Check.equal(new byte[0], HelperProbe.utf8Of(null), "null");
        });

        Check.run("a NUL or an unpaired surrogate becomes U+FFFD instead of cutting the text", () -> {
            Check.equal("a\uFFFDb", HelperProbe.roundTrip("a\u0000b"), "NUL");
            Check.equal(new byte[] {'a', (byte) 0xEF, (byte) 0xBF, (byte) 0xBD, 'b'}, HelperProbe.utf8Of("a\u0000b"), "NUL bytes");
            Check.equal("x\uFFFDy", HelperProbe.roundTrip("x\uD800y"), "lone high surrogate");
            Check.equal("\uFFFD", HelperProbe.roundTrip("\uDC00"), "lone low surrogate");
            Check.equal("", HelperProbe.roundTrip(null), "null string");
        });

        Check.run("engine text that is not UTF-8 reaches Java as U+FFFD", () -> {
            Object[][] cases = {
                {new byte[] {(byte) 0xF0, (byte) 0x9D, (byte) 0x84, (byte) 0x9E}, CLEF},
                {new byte[] {(byte) 0xC0, (byte) 0x80}, "\uFFFD\uFFFD"},
                {new byte[] {(byte) 0xED, (byte) 0xA0, (byte) 0xB4}, "\uFFFD\uFFFD\uFFFD"},
                {new byte[] {'a', (byte) 0xE2, (byte) 0x82}, "a\uFFFD\uFFFD"},
                {new byte[] {(byte) 0xF4, (byte) 0x90, (byte) 0x80, (byte) 0x80}, "\uFFFD\uFFFD\uFFFD\uFFFD"},
            };
            for (Object[] c : cases)
                Check.equal(c[1], HelperProbe.fromUtf8((byte[]) c[0]), Check.show(c[0]));
        });

        Check.run("a null array is an empty list and null elements are left out", () -> {
            Check.equal(new String[0], HelperProbe.listRoundTrip(null), "null array");
            Check.equal(new String[0], HelperProbe.listRoundTrip(new String[0]), "empty array");
            Check.equal(new String[] {"a", "b"}, HelperProbe.listRoundTrip(new String[] {"a", null, "b"}), "null element");
        });

        Check.run("long arrays convert without running out of local references", () -> {
            String[] many = new String[5000];
            for (int i = 0; i < many.length; i++)
                many[i] = "item " + i + CLEF;
            Check.equal(many, HelperProbe.listRoundTrip(many), "5000 elements");
        });

        Check.run("booleans cross as non-zero, not as the low byte", () -> {
            Check.equal(1, HelperProbe.fromBoolean(true), "true");
            Check.equal(0, HelperProbe.fromBoolean(false), "false");
            int[] nonZero = {1, -1, 256, 0x10000, Integer.MIN_VALUE};
            for (int value : nonZero)
                Check.isTrue(HelperProbe.toBoolean(value), value + " is true");
            Check.isTrue(!HelperProbe.toBoolean(0), "0 is false");
        });

        Check.run("the first exception of a call is the one Java sees", () -> {
            Check.throwsExactly(Exception.class, "first", () -> HelperProbe.throwTwice("first", "second"));
            Check.throwsExactly(IllegalArgumentException.class, "bad \u2713 " + CLEF,
                    () -> HelperProbe.throwIllegalArgument("bad \u2713 " + CLEF));
            Check.throwsExactly(Exception.class, "Severe initialization error",
                    () -> HelperProbe.throwEngineException("Severe initialization error"));
        });

        Check.run("callbacks are found and called; a missing one throws the internal error", () -> {
            Target target = new Target();
            Check.isTrue(HelperProbe.callBack(target, "callbackSetOperation"), "found");
            Check.equal(7, target.operation, "called with 7");
            Check.throwsExactly(Exception.class, "Internal error: cannot get callbackSetOperation method ID",
                    () -> HelperProbe.callBack(new Object(), "callbackSetOperation"));
            Object route = HelperProbe.callStaticFactory(Factory.class, "createRoute");
            Check.isTrue(route instanceof int[] && ((int[]) route)[2] == 3, "static factory called");
            Check.throwsExactly(Exception.class, "Internal error: cannot get createAlias method ID",
                    () -> HelperProbe.callStaticFactory(Factory.class, "createAlias"));
        });

        Check.run("translator lookups: negative indexes throw, indexes past the end give null", () -> {
            Check.throwsExactly(Exception.class, "Internal error: index out of bounds (translator=-1, preset=0)",
                    () -> HelperProbe.translatorIsNull(0, -1));
            Check.isTrue(HelperProbe.translatorIsNull(5, 5), "past the end");
            HelperProbe.addTranslatorWithNoneActions();
            Check.isTrue(!HelperProbe.translatorIsNull(0, 0), "translator 0.0 exists");
            Check.isTrue(HelperProbe.translatorIsNull(0, 1), "translator 0.1 does not");
        });

        Check.run("action lookups check the type; -1 takes any", () -> {
            Check.equal(7, HelperProbe.actionType(0, 0, true, -1), "any type");
            Check.equal(7, HelperProbe.actionType(0, 0, false, 7), "none action");
            Check.equal(-100, HelperProbe.actionType(0, 4, false, 7), "past the end");
            Check.throwsExactly(Exception.class, "internal error: 0.0: TransAction of type 1 requested, but got type 7!",
                    () -> HelperProbe.actionType(0, 0, false, 1));
            Check.throwsExactly(Exception.class, "internal error: index out of bounds (translator=0, preset=-1)",
                    () -> HelperProbe.actionType(-1, 0, true, -1));
        });

        Check.finish();
    }
}

// Check: the tests' own minimal runner. Each case runs in turn; a failed check prints its
// message and the run ends with exit code 1 after all cases.
package com.vesk.qx.test;

import java.util.Arrays;
import java.util.Objects;

final class Check {
    private static int failures = 0;
    private static int cases = 0;

    interface Case {
        void run() throws Exception;
    }

    static void run(String name, Case body) {
        cases++;
        try {
            body.run();
            System.out.println("[ OK ] " + name);
        } catch (Throwable t) {
            failures++;
            System.out.println("[FAIL] " + name + ": " + t);
            t.printStackTrace(System.out);
        }
    }

    static void equal(Object expected, Object actual, String what) {
        boolean same = expected instanceof Object[] && actual instanceof Object[]
                ? Arrays.equals((Object[]) expected, (Object[]) actual)
                : expected instanceof byte[] && actual instanceof byte[]
                        ? Arrays.equals((byte[]) expected, (byte[]) actual)
                        : Objects.equals(expected, actual);
        if (!same)
            throw new AssertionError(what + ": expected <" + show(expected) + "> but was <" + show(actual) + ">");
    }

    static void isTrue(boolean condition, String what) {
        if (!condition)
            throw new AssertionError(what);
    }

    // Runs body, which must throw exactly the class given with exactly the message given.
    static void throwsExactly(Class<? extends Throwable> type, String message, Case body) throws Exception {
        try {
            body.run();
        } catch (Throwable t) {
            equal(type, t.getClass(), "exception class");
            equal(message, t.getMessage(), "exception message");
            return;
        }
        throw new AssertionError("expected " + type.getName() + " \"" + message + "\"");
    }

    static String show(Object value) {
        if (value instanceof Object[])
            return Arrays.toString((Object[]) value);
        if (value instanceof byte[])
            return Arrays.toString((byte[]) value);
        if (value instanceof String) {
            StringBuilder out = new StringBuilder();
            for (char c : ((String) value).toCharArray())
                out.append(c >= 0x20 && c < 0x7f ? String.valueOf(c) : String.format("\\u%04x", (int) c));
            return out.toString();
        }
        return String.valueOf(value);
    }

    static void finish() {
        System.out.println(cases + " cases, " + failures + " failed");
        System.exit(failures == 0 ? 0 : 1);
    }
}

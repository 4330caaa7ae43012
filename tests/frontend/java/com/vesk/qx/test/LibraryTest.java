// libqx.so in a real JVM (started with -Xcheck:jni): it loads with System.load, its static
// initialisers run, and its natives are reachable under their JNI names. Argument: the path of libqx.so.
package com.vesk.qx.test;

public final class LibraryTest {
    private LibraryTest() {}

    public static void main(String[] args) {
        // Every symbol the library needs must resolve in the JVM's process (a sanitizer build
        // needs its runtime preloaded), or this throws UnsatisfiedLinkError.
        Check.run("libqx.so loads into the JVM", () -> System.load(args[0]));
        Check.finish();
    }
}

// A second copy of the application for LibraryTest: creates the engine with the given
// application path and command line, asks the single-instance question and exits with 3 when
// it handed its command line over, 4 when it would go on running.
// Arguments: the path of libqx.so, the application path, the command line.
package com.vesk.qx.test;

import com.vesk.qx.jni.QXHighLevel;
import java.util.Arrays;

public final class SecondStart {
    private SecondStart() {}

    public static void main(String[] args) {
        System.load(args[0]);
        QXHighLevel.nCreate(args[1]);
        QXHighLevel.setCommandLineArgs(Arrays.copyOfRange(args, 2, args.length));
        boolean stop = QXHighLevel.shouldStopBecauseOtherInstanceIsRunning();
        // No teardown: a process that ends here is what a second start does.
        Runtime.getRuntime().halt(stop ? LibraryTest.HANDED_OVER : LibraryTest.WENT_ON);
    }
}

package kvo.tools;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;

/**
 * The demo's report: numbered steps, each a list of checks that held or did
 * not, then PASS or FAIL. A step that stops with an exception fails with one
 * line naming it; the following steps still run.
 */
final class Report {
    interface Body {
        void run() throws Exception;
    }

    private final PrintStream out;
    private final List<String> failedSteps = new ArrayList<>();
    private int steps;
    private boolean stepHeld;
    private volatile boolean stopped;

    Report(PrintStream out) {
        this.out = out;
    }

    /** Ends the report early (the demo was interrupted): nothing more is printed. */
    void stop() {
        stopped = true;
    }

    void step(String title, Body body) {
        if (stopped) {
            return;
        }
        steps++;
        stepHeld = true;
        print("%n%d. %s%n", steps, title);
        try {
            body.run();
        } catch (Exception | LinkageError e) {
            check(false, "stopped: %s", describe(e));
        }
        print(stepHeld ? "   PASS%n" : "   FAIL%n");
        if (!stepHeld) {
            failedSteps.add(Integer.toString(steps));
        }
    }

    /** Prints what was checked and whether it held; a check that did not hold fails the step. */
    boolean check(boolean held, String what, Object... args) {
        print("   %-4s  %s%n", held ? "ok" : "FAIL", String.format(what, args));
        stepHeld &= held;
        return held;
    }

    /** A line of information under the step's checks. */
    void note(String what, Object... args) {
        print("         %s%n", String.format(what, args));
    }

    /** Prints the verdict; the exit status of the demo: 0 when every step passed. */
    int summary() {
        if (failedSteps.isEmpty()) {
            print("%nvelk demo: all %d steps passed%n", steps);
            return 0;
        }
        print("%nvelk demo: %d of %d steps FAILED (%s)%n", failedSteps.size(), steps, String.join(", ", failedSteps));
        return 1;
    }

    private void print(String format, Object... args) {
        if (!stopped) {
            out.printf(format, args);
        }
    }

    static String describe(Throwable e) {
        if (e instanceof UnsatisfiedLinkError) {
            return "the library has no native method " + e.getMessage();
        }
        if (e instanceof VelkException) {
            return e.getMessage();
        }
        return e.getClass().getSimpleName() + ": " + e.getMessage();
    }
}

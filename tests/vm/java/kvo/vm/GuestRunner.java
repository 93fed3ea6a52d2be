package kvo.vm;

import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Runs one group of guest checks inside the test guest and prints one line per
 * check, "PASS name" or "FAIL name: reason", which the host script reads back.
 * Each check runs on a thread of its own under a time limit (velk.vm.checkSeconds):
 * one that does not end in time is reported with what it waits for, and the
 * group goes on. Exits with 1 when a check failed; the status also goes to
 * /tmp/velk-checks-done first, for the guest's init, since a JVM whose thread
 * is held in the kernel cannot exit.
 */
public final class GuestRunner {
    private static final long CHECK_MS = Long.getLong("velk.vm.checkSeconds", 60) * 1000;

    private GuestRunner() {}

    public static void main(String[] args) throws Exception {
        int failed = runChecks(group(args[0]), CHECK_MS, System.out);
        System.out.println(failed == 0 ? "all checks passed" : failed + " checks failed");
        int status = failed == 0 ? 0 : 1;
        System.out.flush();
        Files.writeString(Path.of("/tmp/velk-checks-done"), status + "\n");
        System.exit(status);
    }

    /** Runs the group's checks in order, each under the limit of checkMs; answers how many failed. */
    static int runChecks(GuestGroup group, long checkMs, PrintStream out) throws InterruptedException {
        int failed = 0;
        for (Map.Entry<String, GuestGroup.Check> check : group.checks().entrySet()) {
            long start = System.nanoTime();
            AtomicReference<Throwable> outcome = new AtomicReference<>();
            Thread runner = new Thread(() -> {
                try {
                    check.getValue().run();
                } catch (Throwable t) {
                    outcome.set(t);
                }
            }, "check");
            runner.setDaemon(true);
            runner.start();
            runner.join(checkMs);
            if (runner.isAlive()) {
                failed++;
                out.println("FAIL " + check.getKey() + ": did not end within " + checkMs / 1000 + " s; "
                        + Stuck.describe(runner));
            } else if (outcome.get() == null) {
                out.printf("PASS %s (%.2f s)%n", check.getKey(), (System.nanoTime() - start) / 1e9);
            } else {
                failed++;
                Throwable t = outcome.get();
                out.println("FAIL " + check.getKey() + ": " + t);
                if (!(t instanceof CheckFailed)) {
                    t.printStackTrace(out);
                }
            }
            out.flush();
        }
        return failed;
    }

    private static GuestGroup group(String name) throws Exception {
        switch (name) {
            case "line-settings":
                return new LineSettingsChecks();
            case "modem-lines":
                return new ModemLineChecks();
            case "transfer":
                return new TransferChecks();
            case "speeds":
                return new SpeedChecks();
            case "unplug":
                return new UnplugChecks();
            case "driver-state":
                return new DriverStateChecks();
            case "api":
                return new ApiChecks();
            default:
                throw new IllegalArgumentException("no guest group " + name);
        }
    }
}

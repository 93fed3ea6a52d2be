package kvo.vm;

import java.util.Map;

/**
 * Runs one group of guest checks inside the test guest and prints one line per
 * check, "PASS name" or "FAIL name: reason", which the host script reads back.
 * Exits with 1 when a check failed.
 */
public final class GuestRunner {
    private GuestRunner() {}

    public static void main(String[] args) throws Exception {
        GuestGroup group = group(args[0]);
        int failed = 0;
        for (Map.Entry<String, GuestGroup.Check> check : group.checks().entrySet()) {
            long start = System.nanoTime();
            try {
                check.getValue().run();
                System.out.printf("PASS %s (%.2f s)%n", check.getKey(), (System.nanoTime() - start) / 1e9);
            } catch (Throwable t) {
                failed++;
                System.out.println("FAIL " + check.getKey() + ": " + t);
                if (!(t instanceof CheckFailed)) {
                    t.printStackTrace(System.out);
                }
            }
            System.out.flush();
        }
        System.out.println(failed == 0 ? "all checks passed" : failed + " checks failed");
        System.exit(failed == 0 ? 0 : 1);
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
            default:
                throw new IllegalArgumentException("no guest group " + name);
        }
    }
}

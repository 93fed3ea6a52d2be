package kvo.vm;

import static org.junit.jupiter.api.Assertions.*;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.locks.LockSupport;
import org.junit.jupiter.api.Test;

/**
 * The guest runner on the host: a check that never ends is reported, after
 * its limit, with the place its thread waits in, and the checks after it run.
 */
class GuestRunnerTest {
    static void waitForever() {
        while (true) {
            LockSupport.park();
        }
    }

    @Test
    void aCheckThatNeverEndsIsReportedWithWhereItWaitsAndTheGroupGoesOn() throws Exception {
        GuestGroup group = new GuestGroup() {};
        group.check("never ends", GuestRunnerTest::waitForever);
        group.check("fails", () -> GuestGroup.expect(false, "as it should"));
        group.check("passes", () -> {});
        ByteArrayOutputStream text = new ByteArrayOutputStream();
        int failed = GuestRunner.runChecks(group, 1000, new PrintStream(text, true, StandardCharsets.UTF_8));
        String out = text.toString(StandardCharsets.UTF_8);
        assertEquals(2, failed, out);
        assertTrue(out.startsWith("FAIL never ends: did not end within 1 s; guest kernel "), out);
        assertTrue(out.contains("the check's thread waits in:\n    at "), out);
        assertTrue(out.contains("kvo.vm.GuestRunnerTest.waitForever("), out);
        assertTrue(out.contains("\nFAIL fails: as it should\n"), out);
        assertTrue(out.contains("\nPASS passes ("), out);
    }
}

package kvo.vm;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicReference;

import kvo.sim.Tasks;

/**
 * A USB adapter pulled out while in use, by the guest's scripted removal
 * (QMP device_del for the FTDI, a UDC unbind for the gadgets): a blocked read
 * ends with IOException, the first write and drain after the removal raise
 * it, the running monitor tells of the removal once (carrier off if it was on,
 * one data-available event, so that a reader that reads only on events reads
 * and raises), then sends nothing more, does not spin, and ends when
 * interrupted, nativeClose removes the lock file, and once the adapter is
 * back under a new name a new port object opens it.
 */
final class UnplugChecks extends GuestGroup {
    private static final long WAIT_MS = 15000;
    private static final int REPLUGS = 20;

    UnplugChecks() throws IOException {
        for (Adapter.Line line : Adapter.lines()) {
            if (line.adapter.usbId == null) {
                continue;
            }
            check(line.adapter.name + ": pulled out during a blocked read, a write, a drain and a monitor", () -> {
                String device = ttyOf(line.adapter.driver);
                String name = Path.of(device).getFileName().toString();
                GuestPort p = GuestPort.open(device);
                p.startMonitor();
                p.enableEvent(1, true);
                boolean carrier = (UartControl.modemLines(p.fd()) & 0x040) != 0;
                p.port.timeout = (int) WAIT_MS * 2;
                AtomicReference<Throwable> readEnd = new AtomicReference<>();
                AtomicReference<Integer> readerTask = new AtomicReference<>();
                Thread reader = new Thread(() -> {
                    readerTask.set(Tasks.currentId());
                    try {
                        p.port.readArray(new byte[16], 0, 16);
                        readEnd.set(new CheckFailed("the blocked read returned without an exception"));
                    } catch (Throwable t) {
                        readEnd.set(t);
                    }
                }, "reader");
                reader.start();
                awaitReadInItsWait(reader, readerTask);
                int eventsBefore = p.eventsOf(1, 2, 3, 4, 5, 6, 7, 8, 9, 10).size();
                long pulled = System.nanoTime();
                line.farEnd.unplug();
                reader.join(WAIT_MS);
                expect(!reader.isAlive(), "the blocked read still runs " + WAIT_MS + " ms after the removal");
                note(line + ": the blocked read ended " + (System.nanoTime() - pulled) / 1_000_000
                        + " ms after the removal with " + readEnd.get());
                expect(readEnd.get() instanceof IOException, "the blocked read ended with " + readEnd.get());
                p.expectEvent(1, true, WAIT_MS);
                note(line + ": event 1 came " + (System.nanoTime() - pulled) / 1_000_000 + " ms after the removal"
                        + " (carrier was " + (carrier ? "on" : "off") + ")");
                expectRaises(() -> p.port.readArray(new byte[16], 0, 16), "read on event 1");
                expectRaises(() -> p.port.writeArray(new byte[] {1, 2, 3}, 0, 3, false), "write");
                expectRaises(() -> p.port.nativeDrain(false), "drain");
                // A descriptor of a removed adapter stays readable for good: a
                // monitor that waits on it alone would spin.
                long cpuBefore = GuestPort.monitorCpuTicks();
                long windowStart = System.nanoTime();
                Thread.sleep(1000);
                double share = (GuestPort.monitorCpuTicks() - cpuBefore) / GuestPort.TICKS_PER_SECOND
                        / ((System.nanoTime() - windowStart) / 1e9);
                note(String.format("%s: the monitor's CPU after the removal: %.0f %% of one processor", line,
                        100 * share));
                expect(share < 0.5, "the monitor of a removed adapter spins: " + Math.round(100 * share) + " % CPU");
                List<String> after = p.eventsOf(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
                expectEqual(carrier ? List.of("6/false", "1/true") : List.of("1/true"),
                        after.subList(eventsBefore, after.size()), "events after the removal (carrier was "
                                + (carrier ? "on" : "off") + ")");

                line.farEnd.replug();
                String again = awaitNewTty(line.adapter.driver, device);
                note(line + ": back as " + again + " while " + device + " is still open");
                p.close();
                expect(!Files.exists(Path.of("/var/lock/LCK.." + name)), "nativeClose left the lock of " + name);
                line.farEnd.discard();
                try (GuestPort q = GuestPort.open(again)) {
                    q.port.writeArray(new byte[] {'o', 'k'}, 0, 2, false);
                    expectBytes(new byte[] {'o', 'k'}, line.farEnd.expect(2, (int) WAIT_MS),
                            "bytes through the adapter under its new name");
                }
                line.farEnd.close();
            });

            // QEMU's FTDI hands its output to the host at once (a host that
            // stopped reading would stall QEMU itself): no drain waits there,
            // and the check shows that one returns.
            check(line.adapter.name + ": a drain blocked on unsent output ends with IOException when the adapter goes",
                    () -> {
                        String device = ttyOf(line.adapter.driver);
                        GuestPort p = GuestPort.open(device);
                        int unsent = line.farEnd.holdOutput(true);
                        boolean held = unsent > 0;
                        p.port.writeArray(pattern(Math.max(unsent, 64)), 0, Math.max(unsent, 64), false);
                        AtomicReference<Throwable> drainEnd = new AtomicReference<>();
                        Thread drainer = new Thread(() -> {
                            try {
                                p.port.nativeDrain(false);
                                drainEnd.set(new CheckFailed("the drain returned without an exception"));
                            } catch (Throwable t) {
                                drainEnd.set(t);
                            }
                        }, "drainer");
                        drainer.start();
                        drainer.join(held ? 500 : WAIT_MS);
                        if (!held) {
                            expect(!drainer.isAlive(), "a drain on a far end that takes everything still waits");
                            p.close();
                            return;
                        }
                        expect(drainer.isAlive(), "the drain ended while the far end held the output: " + drainEnd.get());
                        line.farEnd.unplug();
                        drainer.join(WAIT_MS);
                        expect(!drainer.isAlive(), "the drain still waits " + WAIT_MS + " ms after the removal");
                        note(line + ": the blocked drain ended with " + drainEnd.get());
                        // The adapter's queued output can fail and empty before the kernel
                        // hangs the tty up; a drain that ends in that moment sees a line
                        // still there. The next call sees the loss.
                        boolean endedEarly = !(drainEnd.get() instanceof IOException);
                        if (endedEarly) {
                            expectRaises(() -> p.port.nativeDrain(false), "drain after one that ended before the hang-up");
                        }
                        line.farEnd.replug();
                        awaitNewTty(line.adapter.driver, device);
                        p.close();
                        line.farEnd.holdOutput(false);
                        line.farEnd.close();
                        expect(!endedEarly || drainEnd.get() instanceof CheckFailed,
                                "the blocked drain ended with " + drainEnd.get());
                    });
            if (line.farEnd instanceof FarEnd.Cp2102Program) {
                check(line.adapter.name + ": pulled out and put back " + REPLUGS
                        + " times while a monitor polls its modem lines, back each time", () -> replugAgain(line));
            }
        }
    }

    /**
     * The pull comes at any moment of the monitor's modem-line requests,
     * which the FunctionFS program answers: each time the function must take
     * the new binding and the adapter come back under a new name.
     */
    private static void replugAgain(Adapter.Line line) throws Exception {
        Random random = new Random(1);
        for (int round = 0; round < REPLUGS; round++) {
            String device = ttyOf(line.adapter.driver);
            try (GuestPort p = GuestPort.open(device)) {
                p.startMonitor();
                p.enableEvent(1, true);
                Thread.sleep(random.nextInt(50));
                line.farEnd.unplug();
                line.farEnd.replug();
                awaitNewTty(line.adapter.driver, device);
            } catch (Exception e) {
                throw new CheckFailed("round " + round + " of " + REPLUGS + ": " + e.getMessage());
            }
        }
    }

    private interface Call {
        void run() throws Exception;
    }

    private static void expectRaises(Call call, String what) throws Exception {
        try {
            call.run();
        } catch (IOException expected) {
            note("the first " + what + " after the removal: " + expected.getMessage());
            return;
        }
        throw new CheckFailed("the first " + what + " after the removal raised nothing");
    }

    /** The tty (/dev/NAME) of the first port bound to the driver. */
    private static String ttyOf(String driver) throws IOException {
        List<String> ttys = ttysOf(driver);
        expect(!ttys.isEmpty(), "no tty of " + driver);
        return ttys.get(0);
    }

    private static List<String> ttysOf(String driver) throws IOException {
        List<String> found = new ArrayList<>();
        try (DirectoryStream<Path> ttys = Files.newDirectoryStream(Path.of("/sys/class/tty"))) {
            for (Path tty : ttys) {
                if (driverOf(tty).equals(driver) && Files.exists(Path.of("/dev", tty.getFileName().toString()))) {
                    found.add("/dev/" + tty.getFileName());
                }
            }
        }
        found.sort(null);
        return found;
    }

    /** The name of the tty's driver; "" for a tty without one or one that went while it was looked at. */
    private static String driverOf(Path tty) {
        try {
            return Files.readSymbolicLink(tty.resolve("device/driver")).getFileName().toString();
        } catch (IOException noDriver) {
            return "";
        }
    }

    /** Waits until the reader's read waits for input on the adapter: the removal then cuts a read under way. */
    private static void awaitReadInItsWait(Thread reader, AtomicReference<Integer> task) {
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000;
        while (task.get() == null) {
            expect(System.nanoTime() < deadline && reader.isAlive(), "the reader did not start");
            Thread.onSpinWait();
        }
        Tasks.awaitWaitingIn(task.get(), "the blocked read", Tasks.INPUT_WAIT);
    }

    private static String awaitNewTty(String driver, String old) throws Exception {
        long deadline = System.nanoTime() + WAIT_MS * 1_000_000;
        while (System.nanoTime() < deadline) {
            for (String tty : ttysOf(driver)) {
                if (!tty.equals(old)) {
                    return tty;
                }
            }
            Thread.sleep(20);
        }
        throw new CheckFailed(driver + " did not come back within " + WAIT_MS + " ms");
    }
}

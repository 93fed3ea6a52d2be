package kvo.record;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;

import kvo.io.VELKPort;
import kvo.sim.Call;
import kvo.sim.OpenPort;
import kvo.sim.Pty;
import kvo.sim.Signals;

/**
 * What only a fresh process shows of the wake signal, whose choice is made
 * once per process. Prints its findings on standard error as "key=value"
 * lines.
 *
 * usage: WakeSignalChild reset DEVICE | two-closes DEVICE DEVICE
 */
public final class WakeSignalChild {
    private static final int FIRST_CANDIDATE = 3, LAST_CANDIDATE = 10;
    private static final long PATIENCE_MS = 10_000;
    private static final long PROMPT_CLOSE_MS = 1000;

    private WakeSignalChild() {}

    public static void main(String[] args) throws Exception {
        VELKPort.Initialize();
        switch (args[0]) {
            case "reset" -> reset(args[1]);
            case "two-closes" -> twoCloses(args[1], args[2]);
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    /** The candidates whose action is not the default: the one the library took. */
    private static List<Integer> taken() {
        List<Integer> taken = new ArrayList<>();
        for (int offset = FIRST_CANDIDATE; offset <= LAST_CANDIDATE; offset++) {
            int signal = Signals.realTimeMax() - offset;
            if (!Signals.isDefault(signal)) {
                taken.add(signal);
            }
        }
        return taken;
    }

    private static Call<Integer> reader(VELKPort port) throws InterruptedException {
        port.timeout = -1;
        Call<Integer> call = new Call<>("reader", () -> port.readArray(new byte[8], 0, 8));
        Thread.sleep(200);  // lets it enter its wait
        return call;
    }

    /** Closes a port with a reader in its wait; answers how long the close took. */
    private static long closeUnderRead(String path, List<Call<Integer>> readers) throws Exception {
        VELKPort port = OpenPort.port(path);
        readers.add(reader(port));
        long start = System.nanoTime();
        port.nativeClose(path);
        return (System.nanoTime() - start) / 1_000_000;
    }

    private static boolean allEnded(List<Call<Integer>> readers) throws InterruptedException {
        boolean ended = true;
        for (Call<Integer> reader : readers) {
            ended &= reader.ended(PATIENCE_MS);
        }
        return ended;
    }

    private static void reset(String path) throws Exception {
        List<Call<Integer>> readers = new ArrayList<>();
        try (Pty device = Pty.open(path)) {
            closeUnderRead(path, readers);
            List<Integer> chosen = taken();
            report("chosen", chosen);
            for (int signal : chosen) {
                Signals.resetToDefault(signal);
            }
            closeUnderRead(path, readers);
            report("reader-ended", allEnded(readers));
            report("signal-ours-again", taken().size() == 1);
        }
    }

    private static void twoCloses(String pathA, String pathB) throws Exception {
        try (Pty a = Pty.open(pathA); Pty b = Pty.open(pathB)) {
            VELKPort[] ports = {OpenPort.port(pathA), OpenPort.port(pathB)};
            String[] paths = {pathA, pathB};
            List<Call<Integer>> readers = new ArrayList<>();
            for (VELKPort port : ports) {
                readers.add(reader(port));
            }
            CyclicBarrier together = new CyclicBarrier(2);
            List<Call<Long>> closers = new ArrayList<>();
            for (int i = 0; i < 2; i++) {
                int which = i;
                closers.add(new Call<>("closer-" + i, () -> {
                    together.await(PATIENCE_MS, TimeUnit.MILLISECONDS);
                    long start = System.nanoTime();
                    ports[which].nativeClose(paths[which]);
                    return (System.nanoTime() - start) / 1_000_000;
                }));
            }
            boolean prompt = true;
            for (Call<Long> closer : closers) {
                prompt &= closer.ended(PATIENCE_MS) && closer.result.get() != null
                        && closer.result.get() < PROMPT_CLOSE_MS;
                report("close-ms", closer.outcome());
            }
            report("readers-ended", allEnded(readers));
            report("closes-prompt", prompt);
            report("signals-taken", taken().size());
        }
    }

    private static void report(String key, Object value) {
        System.err.println(key + "=" + value);
        System.err.flush();
    }
}

package kvo.sim;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.locks.LockSupport;

/**
 * Threads as the kernel sees them (/proc/self/task/TID): a test that needs
 * another thread to be inside a blocking call (a read in its select, a write
 * that a silent far end holds up, a drain the line keeps waiting) waits for
 * that state, not for a time that a loaded machine may not honour. Plain
 * Java without JUnit, so that the guest's checks use it as well.
 */
public final class Tasks {
    /** The waits of a read for input: select, or poll for a descriptor select cannot hold. */
    public static final String[] INPUT_WAIT = {"select", "poll"};

    private static final boolean I386 = System.getProperty("os.arch").matches("i[3-6]86|x86");
    /** System call numbers of each name a test may wait in, with every variant glibc uses (32-bit time64 ones too). */
    private static final Map<String, int[]> CALLS = I386
            ? Map.of("read", new int[] {3}, "write", new int[] {4}, "ioctl", new int[] {54},
                    "select", new int[] {82, 142, 308, 413}, "poll", new int[] {168, 309, 414},
                    "epoll_wait", new int[] {256, 319, 441}, "sleep", new int[] {162, 267, 407},
                    "futex", new int[] {240, 422})
            : Map.of("read", new int[] {0}, "write", new int[] {1}, "ioctl", new int[] {16},
                    "select", new int[] {23, 270}, "poll", new int[] {7, 271},
                    "epoll_wait", new int[] {232, 281, 441}, "sleep", new int[] {35, 230},
                    "futex", new int[] {202});

    private Tasks() {}

    /** The calling thread's task id. */
    public static int currentId() {
        try {
            String link = Files.readSymbolicLink(Path.of("/proc/thread-self")).toString();  // "PID/task/TID"
            return Integer.parseInt(link.substring(link.lastIndexOf('/') + 1));
        } catch (IOException e) {
            throw new AssertionError("no /proc/thread-self", e);
        }
    }

    /**
     * Waits until task tid of this process sleeps in one of calls (names as
     * in CALLS; "sleep" is nanosleep, "select" and "poll" include their
     * p-variants); fails after Ports.PATIENCE_MS with what the task was
     * last seen doing, or at once if the task has ended. what names the
     * call for the message ("the read").
     */
    public static void awaitWaitingIn(int tid, String what, String... calls) {
        List<Integer> numbers = numbersOf(calls);
        Deadline deadline = Deadline.afterMs(Ports.PATIENCE_MS);
        String seen;
        while (true) {
            seen = stateOf(tid);
            if (seen == null) {
                throw new AssertionError(what + " (task " + tid + ") ended before it waited in "
                        + Arrays.toString(calls));
            }
            if (isWaitingIn(seen, numbers)) {
                return;
            }
            if (!deadline.pending()) {
                throw new AssertionError(what + " (task " + tid + ") did not wait in " + Arrays.toString(calls)
                        + " within " + Ports.PATIENCE_MS + " ms; last seen: " + seen);
            }
            LockSupport.parkNanos(200_000);
        }
    }

    private static List<Integer> numbersOf(String... calls) {
        List<Integer> numbers = new ArrayList<>();
        for (String call : calls) {
            int[] known = CALLS.get(call);
            if (known == null) {
                throw new IllegalArgumentException("no system call known as " + call);
            }
            Arrays.stream(known).forEach(numbers::add);
        }
        return numbers;
    }

    /** "state S, syscall 23 ..." as the kernel shows the task now; null once it has ended. */
    private static String stateOf(int tid) {
        Path task = Path.of("/proc/self/task", Integer.toString(tid));
        try {
            String stat = Files.readString(task.resolve("stat"));
            String state = stat.substring(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
            return "state " + state + ", syscall " + Files.readString(task.resolve("syscall")).trim();
        } catch (NoSuchFileException e) {
            return null;
        } catch (IOException e) {
            throw new AssertionError("cannot read " + task, e);
        }
    }

    /** Asleep (S or D) inside one of the calls: the syscall file gives the number of the call it sleeps in. */
    private static boolean isWaitingIn(String seen, List<Integer> numbers) {
        String[] words = seen.split("[ ,]+");  // state X syscall N ...
        if (!(words[1].equals("S") || words[1].equals("D")) || words.length < 4 || words[3].equals("running")) {
            return false;
        }
        return numbers.contains(Integer.parseInt(words[3]));
    }
}

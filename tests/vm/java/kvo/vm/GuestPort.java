package kvo.vm;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * A port of the guest, opened through the library as the Java classes do
 * it: open, optionally an event monitor on a thread of its own whose events
 * are queued, and interruptEventLoop before nativeClose.
 */
final class GuestPort implements AutoCloseable {
    /** One call of sendEvent, with the thread that made it. */
    static final class Event {
        final int type;
        final boolean state;
        final Thread thread;

        Event(int type, boolean state, Thread thread) {
            this.type = type;
            this.state = state;
            this.thread = thread;
        }

        @Override
        public String toString() {
            return type + "/" + state;
        }
    }

    final VELKPort port = new VELKPort();
    final String path;
    private final LinkedBlockingQueue<Event> events = new LinkedBlockingQueue<>();
    private final List<Event> history = Collections.synchronizedList(new ArrayList<>());
    private Thread monitor;

    private GuestPort(String path) {
        this.path = path;
        port.setEventListener((type, state) -> {
            Event event = new Event(type, state, Thread.currentThread());
            history.add(event);
            events.add(event);
        });
    }

    static GuestPort open(String path) throws PortInUseException {
        VELKPort.Initialize();
        GuestPort opened = new GuestPort(path);
        opened.port.fd = opened.port.open(path);
        GuestGroup.expect(opened.port.fd > 0, "open(" + path + ") gave descriptor " + opened.port.fd);
        return opened;
    }

    int fd() {
        return port.fd;
    }

    /** Reads {@code length} bytes, fewer only when a read within the port's timeout brings none. */
    int read(byte[] into, int offset, int length) throws IOException {
        int total = 0;
        while (total < length) {
            int n = port.readArray(into, offset + total, length - total);
            if (n == 0) {
                break;
            }
            total += n;
        }
        return total;
    }

    /** Starts the event monitor and waits until it has published its record. */
    void startMonitor() throws InterruptedException {
        monitor = new Thread(port::eventLoop, "monitor " + path);
        monitor.start();
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        while (port.MonitorThreadLock && System.nanoTime() < deadline) {
            Thread.sleep(1);
        }
        GuestGroup.expect(!port.MonitorThreadLock, "the event monitor of " + path + " did not start");
    }

    void enableEvent(int type, boolean on) {
        port.nativeSetEventFlag(port.fd, type, on);
    }

    /** Waits for an event of the type with the state, dropping others; fails the check if none comes. */
    Event expectEvent(int type, boolean state, long timeoutMs) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        for (long left; (left = deadline - System.nanoTime()) > 0;) {
            Event event = events.poll(left, TimeUnit.NANOSECONDS);
            if (event != null && event.type == type && event.state == state) {
                return event;
            }
        }
        throw new CheckFailed("no event " + type + " with state " + state + " within " + timeoutMs + " ms");
    }

    /** How many events of the type the thread delivered. */
    int countEvents(int type, Thread thread) {
        synchronized (history) {
            return (int) history.stream().filter(e -> e.type == type && e.thread == thread).count();
        }
    }

    /** Every event of the given types since the port was opened, in order, as "type/state". */
    List<String> eventsOf(int... types) {
        List<String> found = new ArrayList<>();
        synchronized (history) {
            for (Event event : history) {
                if (Arrays.stream(types).anyMatch(t -> t == event.type)) {
                    found.add(event.toString());
                }
            }
        }
        return found;
    }

    @Override
    public void close() throws InterruptedException {
        if (monitor != null) {
            port.interruptEventLoop();
            monitor.join(TimeUnit.SECONDS.toMillis(20));
            GuestGroup.expect(!monitor.isAlive(), "the event monitor of " + path + " did not stop");
        }
        port.nativeClose(path);
    }

    /** The kernel's clock ticks in /proc's CPU times (USER_HZ). */
    static final double TICKS_PER_SECOND = 100;

    /** User and system CPU ticks of the monitor thread (its task's name starts "monitor "). */
    static long monitorCpuTicks() throws IOException {
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Path.of("/proc/self/task"))) {
            for (Path task : tasks) {
                try {
                    if (Files.readString(task.resolve("comm")).startsWith("monitor ")) {
                        String stat = Files.readString(task.resolve("stat"));
                        String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                        return Long.parseLong(f[11]) + Long.parseLong(f[12]);
                    }
                } catch (java.nio.file.NoSuchFileException ended) {
                    // a thread that ended while the list was read
                }
            }
        }
        throw new CheckFailed("no monitor thread among the process's tasks");
    }
}

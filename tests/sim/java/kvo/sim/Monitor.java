package kvo.sim;

import static org.junit.jupiter.api.Assertions.*;

import java.util.ArrayList;
import java.util.List;
import java.util.function.Predicate;

import kvo.io.PortInUseException;
import kvo.io.VELKPort;

/**
 * A port with its event monitor running on a thread of its own, and the
 * events the monitor (or a drain) delivered, in order, with the thread that
 * delivered each.
 */
public final class Monitor implements AutoCloseable {
    /** How long a test waits for something that should happen at once; only reached on failure. */
    public static final long PATIENCE_MS = Ports.PATIENCE_MS;

    public static final class Event {
        public final int type;
        public final boolean state;
        public final Thread thread;
        public final long atNanos;

        Event(int type, boolean state) {
            this.type = type;
            this.state = state;
            this.thread = Thread.currentThread();
            this.atNanos = System.nanoTime();
        }

        @Override
        public String toString() {
            return type + (state ? "+" : "-");
        }
    }

    /** Called on the delivering thread after an event is recorded. */
    public interface Hook {
        void onEvent(Event event) throws Exception;
    }

    public final VELKPort port;
    public final Thread thread;
    private final List<Event> events = new ArrayList<>();
    private volatile Hook hook;
    private volatile Throwable loopFailure;

    static {
        VELKPort.Initialize();
    }

    private Monitor(VELKPort port) {
        this.port = port;
        port.setEventListener(this::record);
        thread = new Thread(this::runLoop, "monitor-" + port.fd);
        thread.setDaemon(true);
    }

    /** Opens path and starts its monitor; returns once the monitor has registered. */
    public static Monitor open(String path) throws PortInUseException {
        return start(OpenPort.port(path));
    }

    public static Monitor start(VELKPort port) {
        Monitor monitor = new Monitor(port);
        Ports.startAndAwaitRegistration(port, monitor.thread);
        return monitor;
    }

    /** A monitor object for port whose thread has not been started. */
    public static Monitor unstarted(VELKPort port) {
        return new Monitor(port);
    }

    public void startThread() {
        thread.start();
    }

    private void runLoop() {
        try {
            port.eventLoop();
        } catch (Throwable t) {
            loopFailure = t;
        }
    }

    private void record(int type, boolean state) {
        Event event = new Event(type, state);
        synchronized (events) {
            events.add(event);
            events.notifyAll();
        }
        Hook h = hook;
        if (h != null) {
            try {
                h.onEvent(event);
            } catch (RuntimeException e) {
                throw e;
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        }
    }

    public void setHook(Hook hook) {
        this.hook = hook;
    }

    public void enable(int type, boolean on) {
        port.nativeSetEventFlag(port.fd, type, on);
    }

    public List<Event> events() {
        synchronized (events) {
            return new ArrayList<>(events);
        }
    }

    public void clear() {
        synchronized (events) {
            events.clear();
        }
    }

    /** The delivered events that match. */
    public List<Event> matching(Predicate<Event> which) {
        List<Event> found = new ArrayList<>();
        for (Event e : events()) {
            if (which.test(e)) {
                found.add(e);
            }
        }
        return found;
    }

    public List<Event> ofType(int type) {
        return matching(e -> e.type == type);
    }

    /** Waits until at least count delivered events match; fails after PATIENCE_MS. */
    public List<Event> await(Predicate<Event> which, int count) throws InterruptedException {
        Deadline deadline = Deadline.afterMs(PATIENCE_MS);
        synchronized (events) {
            while (true) {
                List<Event> found = new ArrayList<>();
                for (Event e : events) {
                    if (which.test(e)) {
                        found.add(e);
                    }
                }
                if (found.size() >= count) {
                    return found;
                }
                long left = deadline.leftMs();
                assertTrue(left > 0, "waited in vain for " + count + " events; got " + events);
                events.wait(left);
            }
        }
    }

    public List<Event> awaitType(int type, int count) throws InterruptedException {
        return await(e -> e.type == type, count);
    }

    /** Lets the monitor run some passes (about ms milliseconds). */
    public static void pause(long ms) throws InterruptedException {
        Thread.sleep(ms);
    }

    /** Waits for the monitor thread to end; fails if it does not. */
    public void awaitEnd() throws InterruptedException {
        thread.join(PATIENCE_MS);
        assertFalse(thread.isAlive(), "monitor did not end");
    }

    /** What eventLoop threw to its Java caller, if anything. */
    public Throwable loopFailure() {
        return loopFailure;
    }

    /** Stops the monitor (if running) and closes the port. */
    public void close(String path) throws InterruptedException {
        if (thread.isAlive()) {
            port.interruptEventLoop();
            awaitEnd();
        }
        port.nativeClose(path);
    }

    @Override
    public void close() throws InterruptedException {
        if (thread.isAlive()) {
            port.interruptEventLoop();
            awaitEnd();
        }
    }
}

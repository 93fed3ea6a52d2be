package kvo.io;

import java.util.Collections;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.Executor;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * The listeners of one line and the monitor that feeds them: the
 * library's event loop on a daemon thread of the line's own, started with
 * the first listener and ended by the line's close. Each event of the
 * library becomes one {@link LineEvent}, handed to the listeners of its
 * kind on that thread or on their executors.
 */
final class LineEvents implements VELKPort.EventListener {
    /** How long a start waits for the monitor to register with its port. */
    private static final long REGISTRATION_WAIT_NANOS = TimeUnit.SECONDS.toNanos(5);
    private static final long REGISTRATION_POLL_NANOS = TimeUnit.MICROSECONDS.toNanos(100);

    /** One listener with the kinds it was added for and where it runs. */
    private static final class Registration {
        final Set<EventKind> kinds;
        final Executor executor;
        final LineListener listener;

        Registration(Set<EventKind> kinds, Executor executor, LineListener listener) {
            this.kinds = kinds;
            this.executor = executor;
            this.listener = listener;
        }
    }

    private final SerialLine line;
    private final VELKPort port;
    private final List<Registration> registrations = new CopyOnWriteArrayList<>();
    private volatile Thread monitor;
    private boolean dataEnabled;
    private boolean outputEmptyEnabled;

    LineEvents(SerialLine line, VELKPort port) {
        this.line = line;
        this.port = port;
    }

    /** The monitor thread, or null while none was started. */
    Thread monitorThread() {
        return monitor;
    }

    synchronized void add(Set<EventKind> kinds, Executor executor, LineListener listener) {
        registrations.add(new Registration(Collections.unmodifiableSet(EnumSet.copyOf(kinds)), executor, listener));
        start();
        updateFlags();
    }

    synchronized boolean remove(LineListener listener) {
        boolean removed = false;
        for (Registration r : registrations) {
            if (r.listener == listener) {
                removed |= registrations.remove(r);
            }
        }
        if (monitor != null) {
            updateFlags();
        }
        return removed;
    }

    /** Called by the library on the monitor thread for each event. */
    @Override
    public void serialEvent(int type, boolean state) {
        EventKind kind = EventKind.of(type);
        if (kind == null) {
            return;
        }
        if (kind == EventKind.LINE_LOST) {
            line.markLost();
        }
        if (line.isClosed()) {
            return;
        }
        LineEvent event = null;
        for (Registration r : registrations) {
            if (r.kinds.contains(kind)) {
                if (event == null) {
                    event = new LineEvent(line, kind, state, System.nanoTime());
                }
                deliver(r, event);
            }
        }
    }

    private void deliver(Registration r, LineEvent event) {
        if (r.executor == null) {
            run(r.listener, event);
            return;
        }
        try {
            r.executor.execute(() -> {
                if (!line.isClosed()) {
                    run(r.listener, event);
                }
            });
        } catch (RejectedExecutionException e) {
            report(e);
        }
    }

    private static void run(LineListener listener, LineEvent event) {
        try {
            listener.onEvent(event);
        } catch (Throwable t) {
            report(t);
        }
    }

    /** A listener's failure goes to the uncaught-exception handler of the thread that ran it. */
    private static void report(Throwable t) {
        Thread thread = Thread.currentThread();
        try {
            thread.getUncaughtExceptionHandler().uncaughtException(thread, t);
        } catch (Throwable ignored) {
            // a handler that fails has nobody to tell
        }
    }

    /** Starts the monitor once, and waits until it has registered with its port. */
    private void start() {
        if (monitor != null) {
            return;
        }
        Thread thread = new Thread(port::eventLoop, "velk events " + line.path());
        thread.setDaemon(true);
        monitor = thread;
        thread.start();
        long start = System.nanoTime();
        while (port.MonitorThreadLock && thread.isAlive() && System.nanoTime() - start < REGISTRATION_WAIT_NANOS) {
            LockSupport.parkNanos(REGISTRATION_POLL_NANOS);
        }
        if (!port.MonitorThreadLock) {
            port.nativeSetEventFlag(port.fd, EventKind.LINE_LOST.code(), true);
        }
    }

    /** Data and output-empty events are enabled while a listener of their kind is added. */
    private void updateFlags() {
        if (port.MonitorThreadLock || line.isClosed()) {
            return;
        }
        boolean data = wanted(EventKind.DATA_AVAILABLE);
        boolean outputEmpty = wanted(EventKind.OUTPUT_EMPTY);
        if (data != dataEnabled) {
            port.nativeSetEventFlag(port.fd, EventKind.DATA_AVAILABLE.code(), data);
            dataEnabled = data;
        }
        if (outputEmpty != outputEmptyEnabled) {
            port.nativeSetEventFlag(port.fd, EventKind.OUTPUT_EMPTY.code(), outputEmpty);
            outputEmptyEnabled = outputEmpty;
        }
    }

    private boolean wanted(EventKind kind) {
        for (Registration r : registrations) {
            if (r.kinds.contains(kind)) {
                return true;
            }
        }
        return false;
    }
}

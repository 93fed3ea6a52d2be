package kvo.sim;

import java.util.concurrent.atomic.AtomicReference;

/** A native call made on a thread of its own, with what it returned or threw. */
public final class Call<T> {
    public interface Body<T> {
        T run() throws Exception;
    }

    public final Thread thread;
    public final AtomicReference<T> result = new AtomicReference<>();
    public final AtomicReference<Throwable> thrown = new AtomicReference<>();
    private final AtomicReference<Integer> taskId = new AtomicReference<>();

    public Call(String name, Body<T> body) {
        thread = new Thread(() -> {
            taskId.set(Tasks.currentId());
            try {
                result.set(body.run());
            } catch (Throwable t) {
                thrown.set(t);
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
    }

    public boolean ended(long ms) throws InterruptedException {
        thread.join(ms);
        return !thread.isAlive();
    }

    /**
     * Waits until the call's thread sleeps in one of the system calls
     * (Tasks.awaitWaitingIn): the call is under way, e.g. a read in its
     * wait for input. Fails with what the thread was doing instead.
     */
    public void awaitWaitingIn(String... calls) {
        Deadline deadline = Deadline.afterMs(Ports.PATIENCE_MS);
        while (taskId.get() == null) {
            if (!deadline.pending()) {
                throw new AssertionError(thread.getName() + " did not start");
            }
            Thread.onSpinWait();
        }
        try {
            Tasks.awaitWaitingIn(taskId.get(), thread.getName(), calls);
        } catch (AssertionError e) {
            throw new AssertionError(e.getMessage() + (thread.isAlive() ? "" : "; the call ended with " + outcome()));
        }
    }

    /** What the call returned, or the exception it threw. */
    public Object outcome() {
        Throwable t = thrown.get();
        return t != null ? t : result.get();
    }
}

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

    public Call(String name, Body<T> body) {
        thread = new Thread(() -> {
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

    /** What the call returned, or the exception it threw. */
    public Object outcome() {
        Throwable t = thrown.get();
        return t != null ? t : result.get();
    }
}

package kvo.reliability;

import java.util.concurrent.atomic.AtomicReference;

/** A native call made on a thread of its own, with what it returned or threw. */
final class Call<T> {
    interface Body<T> {
        T run() throws Exception;
    }

    final Thread thread;
    final AtomicReference<T> result = new AtomicReference<>();
    final AtomicReference<Throwable> thrown = new AtomicReference<>();

    Call(String name, Body<T> body) {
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

    boolean ended(long ms) throws InterruptedException {
        thread.join(ms);
        return !thread.isAlive();
    }

    /** What the call returned, or the exception it threw. */
    Object outcome() {
        Throwable t = thrown.get();
        return t != null ? t : result.get();
    }
}

package kvo.io;

/**
 * Receives a line's events of the kinds it was added for, on the line's
 * own event thread or on the {@link java.util.concurrent.Executor} it was
 * added with. A listener on the line's thread should return soon: the next
 * events wait for it. It may call any method of the line, {@link
 * SerialLine#close()} included. An exception it throws goes to the
 * uncaught-exception handler of the thread that ran it, and the events go
 * on.
 */
@FunctionalInterface
public interface LineListener {
    /**
     * Called for each event.
     *
     * @param event what happened
     */
    void onEvent(LineEvent event);
}

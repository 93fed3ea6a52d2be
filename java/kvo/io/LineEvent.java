package kvo.io;

/** One event of a line, as its listeners receive it. */
public final class LineEvent {
    private final SerialLine line;
    private final EventKind kind;
    private final boolean state;
    private final long nanos;

    LineEvent(SerialLine line, EventKind kind, boolean state, long nanos) {
        this.line = line;
        this.kind = kind;
        this.state = state;
        this.nanos = nanos;
    }

    /**
     * The line the event is about.
     *
     * @return the line
     */
    public SerialLine line() {
        return line;
    }

    /**
     * What happened.
     *
     * @return the kind of event
     */
    public EventKind kind() {
        return kind;
    }

    /**
     * For a modem-line change, the line's new level (true: high, asserted);
     * true for every other kind.
     *
     * @return the state
     */
    public boolean state() {
        return state;
    }

    /**
     * When the monitor reported the event.
     *
     * @return a reading of {@link System#nanoTime()}
     */
    public long nanoTime() {
        return nanos;
    }

    @Override
    public String toString() {
        return kind + (state ? "" : " (off)") + " on " + line.path();
    }
}

package kvo.io;

/**
 * What a line's event tells. Listeners are added per kind
 * ({@link SerialLine#addListener(EventKind, LineListener)}); the monitor
 * that reports them runs while the line has listeners.
 */
public enum EventKind {
    /**
     * Bytes have arrived and wait to be read. Sent while a listener of this
     * kind is added; bytes left unread are announced again after 20 ms.
     */
    DATA_AVAILABLE(VELKPort.DATA_AVAILABLE),
    /** The transmitter has sent everything written. Sent while a listener of this kind is added. */
    OUTPUT_EMPTY(VELKPort.OUTPUT_BUFFER_EMPTY),
    /** The CTS input changed; {@link LineEvent#state()} is its new level. */
    CTS(VELKPort.CTS),
    /** The DSR input changed; the state is its new level. */
    DSR(VELKPort.DSR),
    /** The ring indicator changed; the state is its new level. */
    RING(VELKPort.RI),
    /** Carrier detect changed; the state is its new level. */
    CARRIER(VELKPort.CD),
    /** The driver counted a receiver overrun: bytes were lost. */
    OVERRUN(VELKPort.OVERRUN_ERROR),
    /** The driver counted a character with a wrong parity bit. */
    PARITY_ERROR(VELKPort.PARITY_ERROR),
    /** The driver counted a character without its stop bit. */
    FRAMING_ERROR(VELKPort.FRAMING_ERROR),
    /** The far end held the line in the break state. */
    BREAK(VELKPort.BREAK_INTERRUPT),
    /**
     * The line is gone for good: the USB adapter was pulled out or the far
     * end of a pseudo-terminal closed. Sent once; every later operation of
     * the line raises {@link SerialException} with {@link SerialException.Reason#GONE}.
     */
    LINE_LOST(11);

    private final int code;

    EventKind(int code) {
        this.code = code;
    }

    /** The library's event code. */
    int code() {
        return code;
    }

    /** The kinds by code: a look-up per event allocates nothing. */
    private static final EventKind[] BY_CODE = new EventKind[12];

    static {
        for (EventKind kind : values()) {
            BY_CODE[kind.code] = kind;
        }
    }

    /** The kind of a library event code; null for a code that names none. */
    static EventKind of(int code) {
        return code >= 0 && code < BY_CODE.length ? BY_CODE[code] : null;
    }
}

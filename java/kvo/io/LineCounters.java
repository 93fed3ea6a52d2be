package kvo.io;

/**
 * The driver's counters of a port since its driver started: bytes moved,
 * line errors and modem-line changes, read in one request. Subtract two
 * readings to count what happened between them. Pseudo-terminals and some
 * USB drivers keep no counters: reading them then raises.
 */
public final class LineCounters {
    private final int[] counts;

    LineCounters(int[] counts) {
        this.counts = counts.clone();
    }

    /**
     * Bytes received.
     *
     * @return the count
     */
    public int received() {
        return counts[0];
    }

    /**
     * Bytes sent.
     *
     * @return the count
     */
    public int sent() {
        return counts[1];
    }

    /**
     * Characters received without their stop bit.
     *
     * @return the count
     */
    public int framingErrors() {
        return counts[2];
    }

    /**
     * Characters lost because the receiver was not read in time.
     *
     * @return the count
     */
    public int overruns() {
        return counts[3];
    }

    /**
     * Characters received with a wrong parity bit.
     *
     * @return the count
     */
    public int parityErrors() {
        return counts[4];
    }

    /**
     * Breaks received.
     *
     * @return the count
     */
    public int breaks() {
        return counts[5];
    }

    /**
     * Characters lost because the driver's buffer was full.
     *
     * @return the count
     */
    public int bufferOverruns() {
        return counts[6];
    }

    /**
     * Changes of the CTS input.
     *
     * @return the count
     */
    public int ctsChanges() {
        return counts[7];
    }

    /**
     * Changes of the DSR input.
     *
     * @return the count
     */
    public int dsrChanges() {
        return counts[8];
    }

    /**
     * Changes of the ring indicator.
     *
     * @return the count
     */
    public int ringChanges() {
        return counts[9];
    }

    /**
     * Changes of carrier detect.
     *
     * @return the count
     */
    public int carrierChanges() {
        return counts[10];
    }

    @Override
    public String toString() {
        return "received " + received() + ", sent " + sent() + ", framing " + framingErrors() + ", overrun "
                + overruns() + ", parity " + parityErrors() + ", break " + breaks() + ", buffer overrun "
                + bufferOverruns();
    }
}

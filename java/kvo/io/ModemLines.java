package kvo.io;

/** The modem control lines of a port at one moment, read in one request. */
public final class ModemLines {
    private final int word;

    ModemLines(int word) {
        this.word = word;
    }

    /**
     * Clear to send, an input.
     *
     * @return true when asserted
     */
    public boolean cts() {
        return (word & LineNatives.CTS) != 0;
    }

    /**
     * Data set ready, an input.
     *
     * @return true when asserted
     */
    public boolean dsr() {
        return (word & LineNatives.DSR) != 0;
    }

    /**
     * Ring indicator, an input.
     *
     * @return true when asserted
     */
    public boolean ring() {
        return (word & LineNatives.RI) != 0;
    }

    /**
     * Carrier detect, an input.
     *
     * @return true when asserted
     */
    public boolean carrier() {
        return (word & LineNatives.CD) != 0;
    }

    /**
     * Data terminal ready, an output.
     *
     * @return true when asserted
     */
    public boolean dtr() {
        return (word & LineNatives.DTR) != 0;
    }

    /**
     * Request to send, an output.
     *
     * @return true when asserted
     */
    public boolean rts() {
        return (word & LineNatives.RTS) != 0;
    }

    @Override
    public boolean equals(Object other) {
        return other instanceof ModemLines && ((ModemLines) other).word == word;
    }

    @Override
    public int hashCode() {
        return word;
    }

    /** The asserted lines by name, e.g. "DTR RTS CTS", or "none". */
    @Override
    public String toString() {
        StringBuilder text = new StringBuilder();
        String[] names = {"DTR", "RTS", "CTS", "DSR", "CD", "RI"};
        boolean[] on = {dtr(), rts(), cts(), dsr(), carrier(), ring()};
        for (int i = 0; i < names.length; ++i) {
            if (on[i]) {
                text.append(text.length() == 0 ? "" : " ").append(names[i]);
            }
        }
        return text.length() == 0 ? "none" : text.toString();
    }
}

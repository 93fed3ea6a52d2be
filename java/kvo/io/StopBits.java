package kvo.io;

/** The number of stop bits after each character. */
public enum StopBits {
    /** One stop bit. */
    ONE(1),
    /** Two stop bits (Modbus RTU without parity). */
    TWO(2);

    private final int count;

    StopBits(int count) {
        this.count = count;
    }

    /**
     * The number of bits.
     *
     * @return 1 or 2
     */
    public int count() {
        return count;
    }
}

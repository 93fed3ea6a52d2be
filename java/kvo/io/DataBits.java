package kvo.io;

/** The number of data bits in each character. */
public enum DataBits {
    /** Five data bits (Baudot-era teleprinters). */
    FIVE(5),
    /** Six data bits. */
    SIX(6),
    /** Seven data bits, often with even parity. */
    SEVEN(7),
    /** Eight data bits: what almost every instrument and Modbus RTU use. */
    EIGHT(8);

    private final int count;

    DataBits(int count) {
        this.count = count;
    }

    /**
     * The number of bits.
     *
     * @return 5 to 8
     */
    public int count() {
        return count;
    }
}

package kvo.io;

/** The parity bit each character carries, if any. */
public enum Parity {
    /** No parity bit. */
    NONE(0),
    /** A bit that makes the number of ones odd. */
    ODD(1),
    /** A bit that makes the number of ones even (Modbus RTU's default). */
    EVEN(2);

    private final int code;

    Parity(int code) {
        this.code = code;
    }

    /** The contract's parity code: 0 none, 1 odd, 2 even. */
    int code() {
        return code;
    }
}

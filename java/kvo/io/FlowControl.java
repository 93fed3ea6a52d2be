package kvo.io;

/** How the two ends hold each other back when one cannot take more. */
public enum FlowControl {
    /** None: each end must keep up. */
    NONE(0),
    /** Hardware handshake on the RTS and CTS lines, both ways. */
    RTS_CTS(1 | 2),
    /** Software handshake with the XON and XOFF characters, both ways. */
    XON_XOFF(4 | 8);

    private final int mode;

    FlowControl(int mode) {
        this.mode = mode;
    }

    /** The contract's flow-control mode bits. */
    int mode() {
        return mode;
    }
}

package kvo.vm;

/**
 * One entry of QEMU's trace: the line parameters a UART was programmed with
 * (baud rate from its divisor latch, parity, data bits, stop bits) or that
 * the FTDI was told (device "uart" or "ftdi"), or a
 * write of one of its registers with the host time of the write.
 */
final class UartTrace {
    static final int LINE_CONTROL_REGISTER = 3;
    static final int LCR_BREAK = 0x40;

    final String kind;
    final String device;
    final long baud;
    final char parity;
    final int dataBits;
    final int stopBits;
    final int register;
    final int value;
    final double seconds;

    private UartTrace(String kind, String device, long baud, char parity, int dataBits, int stopBits, int register, int value,
            double seconds) {
        this.kind = kind;
        this.device = device;
        this.baud = baud;
        this.parity = parity;
        this.dataBits = dataBits;
        this.stopBits = stopBits;
        this.register = register;
        this.value = value;
        this.seconds = seconds;
    }

    static UartTrace parse(String entry) {
        String[] f = entry.split(" ");
        if (f[0].equals("params")) {
            return new UartTrace(f[0], f[1], Long.parseLong(f[2]), f[3].charAt(0), Integer.parseInt(f[4]),
                    Integer.parseInt(f[5]), -1, -1, 0);
        }
        return new UartTrace(f[0], "uart", 0, ' ', 0, 0, Integer.parseInt(f[1]), Integer.parseInt(f[2]),
                Double.parseDouble(f[3]));
    }

    boolean isParameters() {
        return kind.equals("params");
    }

    /** The parameters as "BAUD PARITY DATA STOP", e.g. "500 N 8 1". */
    String parameters() {
        return baud + " " + parity + " " + dataBits + " " + stopBits;
    }

    @Override
    public String toString() {
        return isParameters() ? parameters()
                : "write " + register + "=0x" + Integer.toHexString(value) + " @" + seconds;
    }
}

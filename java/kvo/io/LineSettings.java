package kvo.io;

/**
 * The settings of a line, as one immutable value: speed in baud (any rate
 * the driver can reach, custom rates included), data bits, parity, stop
 * bits, flow control, and whether the driver's low-latency mode is used.
 * Start from {@link #of(int)} and change what differs:
 *
 * <pre>{@code
 * LineSettings modbus = LineSettings.of(19200).withParity(Parity.EVEN);
 * LineSettings odd = LineSettings.of(31250);            // a custom rate (MIDI)
 * }</pre>
 *
 * The defaults are 8 data bits, no parity, one stop bit, no flow control
 * and low latency on: an FTDI adapter then hands over received bytes after
 * 1 ms instead of its 16 ms latency timer (the driver's flag is put back at
 * close; {@code VELK_LOW_LATENCY=0} in the environment keeps the driver's
 * own latency for every port).
 */
public final class LineSettings {
    private static final int MODBUS_FIXED_SILENCE_ABOVE = 19200;
    private static final int MODBUS_FIXED_SILENCE_US = 1750;

    private final int speed;
    private final DataBits dataBits;
    private final Parity parity;
    private final StopBits stopBits;
    private final FlowControl flowControl;
    private final boolean lowLatency;

    private LineSettings(int speed, DataBits dataBits, Parity parity, StopBits stopBits, FlowControl flowControl,
            boolean lowLatency) {
        if (speed <= 0) {
            throw new IllegalArgumentException("the speed must be a positive number of baud, not " + speed);
        }
        this.speed = speed;
        this.dataBits = requireNonNull(dataBits, "dataBits");
        this.parity = requireNonNull(parity, "parity");
        this.stopBits = requireNonNull(stopBits, "stopBits");
        this.flowControl = requireNonNull(flowControl, "flowControl");
        this.lowLatency = lowLatency;
    }

    /**
     * Settings at a speed, with the defaults for the rest: 8N1, no flow
     * control, low latency.
     *
     * @param speed the rate in baud, positive; a rate outside the standard
     *              table is set through the driver's custom divisor or as an
     *              exact rate, where the driver can
     * @return the settings
     * @throws IllegalArgumentException when speed is not positive
     */
    public static LineSettings of(int speed) {
        return new LineSettings(speed, DataBits.EIGHT, Parity.NONE, StopBits.ONE, FlowControl.NONE, true);
    }

    /**
     * These settings at another speed.
     *
     * @param speed the rate in baud, positive
     * @return the changed settings
     */
    public LineSettings withSpeed(int speed) {
        return new LineSettings(speed, dataBits, parity, stopBits, flowControl, lowLatency);
    }

    /**
     * These settings with other data bits.
     *
     * @param dataBits the data bits of each character
     * @return the changed settings
     */
    public LineSettings withDataBits(DataBits dataBits) {
        return new LineSettings(speed, dataBits, parity, stopBits, flowControl, lowLatency);
    }

    /**
     * These settings with another parity.
     *
     * @param parity the parity bit of each character
     * @return the changed settings
     */
    public LineSettings withParity(Parity parity) {
        return new LineSettings(speed, dataBits, parity, stopBits, flowControl, lowLatency);
    }

    /**
     * These settings with other stop bits.
     *
     * @param stopBits the stop bits after each character
     * @return the changed settings
     */
    public LineSettings withStopBits(StopBits stopBits) {
        return new LineSettings(speed, dataBits, parity, stopBits, flowControl, lowLatency);
    }

    /**
     * These settings with another flow control.
     *
     * @param flowControl the handshake
     * @return the changed settings
     */
    public LineSettings withFlowControl(FlowControl flowControl) {
        return new LineSettings(speed, dataBits, parity, stopBits, flowControl, lowLatency);
    }

    /**
     * These settings with the driver's low-latency mode on or off.
     *
     * @param lowLatency true to ask the driver to hand over received bytes at
     *                   once (where it acts on the flag: ftdi_sio); false to
     *                   keep the driver's own latency
     * @return the changed settings
     */
    public LineSettings withLowLatency(boolean lowLatency) {
        return new LineSettings(speed, dataBits, parity, stopBits, flowControl, lowLatency);
    }

    /**
     * The speed.
     *
     * @return the rate in baud
     */
    public int speed() {
        return speed;
    }

    /**
     * The data bits.
     *
     * @return the data bits of each character
     */
    public DataBits dataBits() {
        return dataBits;
    }

    /**
     * The parity.
     *
     * @return the parity bit of each character
     */
    public Parity parity() {
        return parity;
    }

    /**
     * The stop bits.
     *
     * @return the stop bits after each character
     */
    public StopBits stopBits() {
        return stopBits;
    }

    /**
     * The flow control.
     *
     * @return the handshake
     */
    public FlowControl flowControl() {
        return flowControl;
    }

    /**
     * Whether the driver's low-latency mode is asked for.
     *
     * @return true when it is
     */
    public boolean lowLatency() {
        return lowLatency;
    }

    /**
     * The time one character takes on the line: start bit, data bits,
     * parity bit and stop bits.
     *
     * @return microseconds, rounded up
     */
    public int characterMicros() {
        int bits = 1 + dataBits.count() + (parity == Parity.NONE ? 0 : 1) + stopBits.count();
        return (int) ((bits * 1_000_000L + speed - 1) / speed);
    }

    /**
     * The silence that ends a Modbus RTU frame at these settings: 3.5
     * characters of 11 bits, and 1750 microseconds above 19200 baud, as the
     * Modbus serial line standard fixes it. Pass it to
     * {@link SerialLine#readFrame} or {@link SerialLine#exchange}.
     *
     * @return microseconds
     */
    public int rtuFrameSilenceMicros() {
        if (speed > MODBUS_FIXED_SILENCE_ABOVE) {
            return MODBUS_FIXED_SILENCE_US;
        }
        return (int) ((35L * 11 * 1_000_000 / 10 + speed - 1) / speed);
    }

    @Override
    public boolean equals(Object other) {
        if (!(other instanceof LineSettings)) {
            return false;
        }
        LineSettings o = (LineSettings) other;
        return speed == o.speed && dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits
                && flowControl == o.flowControl && lowLatency == o.lowLatency;
    }

    @Override
    public int hashCode() {
        return ((((speed * 31 + dataBits.hashCode()) * 31 + parity.hashCode()) * 31 + stopBits.hashCode()) * 31
                + flowControl.hashCode()) * 2 + (lowLatency ? 1 : 0);
    }

    /**
     * The usual short form, e.g. "9600 8N1", with the flow control and
     * "no low latency" where they differ from the defaults.
     */
    @Override
    public String toString() {
        StringBuilder text = new StringBuilder().append(speed).append(' ').append(dataBits.count())
                .append(parity.name().charAt(0)).append(stopBits.count());
        if (flowControl != FlowControl.NONE) {
            text.append(' ').append(flowControl == FlowControl.RTS_CTS ? "RTS/CTS" : "XON/XOFF");
        }
        if (!lowLatency) {
            text.append(", no low latency");
        }
        return text.toString();
    }

    private static <T> T requireNonNull(T value, String what) {
        if (value == null) {
            throw new NullPointerException(what + " is null");
        }
        return value;
    }
}

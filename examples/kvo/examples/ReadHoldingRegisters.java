package kvo.examples;

import java.time.Duration;
import kvo.io.DataBits;
import kvo.io.Frame;
import kvo.io.LineSettings;
import kvo.io.Parity;
import kvo.io.SerialLine;
import kvo.io.StopBits;

/**
 * A Modbus RTU master that reads holding registers (function 3): builds
 * the request with its CRC, sends it and reads the reply in one exchange
 * that ends at the reply's expected length, or at the t3.5 silence for a
 * shorter (exception) reply, checks the reply's CRC, and prints the
 * registers.
 *
 * <pre>
 * ReadHoldingRegisters DEVICE SPEED FRAMING SLAVE FIRST COUNT     e.g. /dev/ttyUSB0 19200 8E1 1 0 10
 * </pre>
 */
public final class ReadHoldingRegisters {
    private static final int READ_HOLDING_REGISTERS = 3;
    private static final Duration REPLY_WAIT = Duration.ofSeconds(1);

    private ReadHoldingRegisters() {
    }

    /**
     * Reads the registers and prints them, one per line, as "register N = V".
     *
     * @param args the device, speed, framing (8N1, 8E1, 8O1 or 8N2), slave
     *             address, first register and count
     * @throws Exception when the line fails or the reply is wrong
     */
    public static void main(String[] args) throws Exception {
        if (args.length != 6) {
            System.err.println("usage: ReadHoldingRegisters DEVICE SPEED FRAMING SLAVE FIRST COUNT");
            System.exit(2);
        }
        LineSettings settings = framing(LineSettings.of(Integer.parseInt(args[1])), args[2]);
        int slave = Integer.parseInt(args[3]);
        int first = Integer.parseInt(args[4]);
        int count = Integer.parseInt(args[5]);
        try (SerialLine line = SerialLine.open(args[0], settings)) {
            int[] registers = read(line, slave, first, count);
            for (int i = 0; i < count; ++i) {
                System.out.println("register " + (first + i) + " = " + registers[i]);
            }
        }
    }

    /**
     * One exchange: the request, and the reply's registers.
     *
     * @param line  the open line
     * @param slave the slave's address, 1 to 247
     * @param first the first register's address
     * @param count how many registers, 1 to 125
     * @return the registers' values
     * @throws java.io.IOException when the line fails, no reply comes, or the
     *                             reply is an exception or broken
     */
    public static int[] read(SerialLine line, int slave, int first, int count) throws java.io.IOException {
        byte[] request = withCrc(new byte[] {(byte) slave, READ_HOLDING_REGISTERS, (byte) (first >> 8),
            (byte) first, (byte) (count >> 8), (byte) count, 0, 0});
        byte[] reply = new byte[5 + 2 * count];
        line.discardInput();
        Frame frame = line.exchange(request, reply, REPLY_WAIT, line.settings().rtuFrameSilenceMicros());
        if (!frame.arrived()) {
            throw new java.io.IOException("slave " + slave + " did not answer within " + REPLY_WAIT.toMillis() + " ms");
        }
        if (crc(reply, frame.length() - 2) != ((reply[frame.length() - 2] & 0xff) | (reply[frame.length() - 1] & 0xff) << 8)) {
            throw new java.io.IOException("reply with a wrong CRC (" + frame.length() + " bytes)");
        }
        if ((reply[1] & 0x80) != 0) {
            throw new java.io.IOException("slave " + slave + " answered with exception " + (reply[2] & 0xff));
        }
        if (frame.length() != reply.length || reply[0] != (byte) slave || reply[2] != (byte) (2 * count)) {
            throw new java.io.IOException("unexpected reply of " + frame.length() + " bytes");
        }
        int[] registers = new int[count];
        for (int i = 0; i < count; ++i) {
            registers[i] = (reply[3 + 2 * i] & 0xff) << 8 | (reply[4 + 2 * i] & 0xff);
        }
        return registers;
    }

    /**
     * Stores the CRC of a frame's bytes but its last two in those two, low byte first.
     *
     * @param frame the frame, its last two bytes to be overwritten
     * @return the frame
     */
    public static byte[] withCrc(byte[] frame) {
        int crc = crc(frame, frame.length - 2);
        frame[frame.length - 2] = (byte) crc;
        frame[frame.length - 1] = (byte) (crc >> 8);
        return frame;
    }

    /**
     * The Modbus CRC-16 (polynomial 0xA001, reflected, start 0xFFFF).
     *
     * @param bytes  the bytes
     * @param length how many from the start count
     * @return the CRC, 0 to 0xFFFF
     */
    public static int crc(byte[] bytes, int length) {
        int crc = 0xffff;
        for (int i = 0; i < length; ++i) {
            crc ^= bytes[i] & 0xff;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 1) != 0 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
            }
        }
        return crc;
    }

    private static LineSettings framing(LineSettings settings, String framing) {
        if (!framing.matches("8[NEO][12]")) {
            throw new IllegalArgumentException("framing " + framing + ": use 8N1, 8E1, 8O1 or 8N2");
        }
        Parity parity = framing.charAt(1) == 'E' ? Parity.EVEN : framing.charAt(1) == 'O' ? Parity.ODD : Parity.NONE;
        return settings.withDataBits(DataBits.EIGHT).withParity(parity)
                .withStopBits(framing.charAt(2) == '2' ? StopBits.TWO : StopBits.ONE);
    }
}

package kvo.api;

import static org.junit.jupiter.api.Assertions.*;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import java.util.Arrays;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.examples.ReadHoldingRegisters;
import kvo.io.Frame;
import kvo.io.LineSettings;
import kvo.io.SerialException;
import kvo.io.SerialLine;
import kvo.sim.Namespace;
import kvo.sim.Ports;

/**
 * Modbus RTU through the public API against libmodbus on the far end of a
 * pty pair (bench/c/modbus_peer.c), both ways: the shipped example's master
 * against a libmodbus slave, and a libmodbus master against a slave made of
 * frame reads that end at the t3.5 silence.
 */
class ModbusTest {
    private static final String PEER = System.getenv("VELK_MODBUS_PEER");
    private static final String LINK = "/dev/ttyMB0";
    private Process peer;

    @AfterEach
    void endPeer() throws Exception {
        if (peer != null) {
            peer.destroy();
            peer.waitFor(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS);
        }
        assertEquals(java.util.List.of(), Namespace.lockDirEntries());
    }

    private BufferedReader start(String... arguments) throws IOException {
        String[] command = new String[arguments.length + 1];
        command[0] = PEER;
        System.arraycopy(arguments, 0, command, 1, arguments.length);
        ProcessBuilder builder = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT);
        builder.environment().remove("LD_PRELOAD");  // the simulated UART is this JVM's alone
        peer = builder.start();
        BufferedReader out = new BufferedReader(new InputStreamReader(peer.getInputStream(), StandardCharsets.US_ASCII));
        assertEquals("ready", out.readLine(), "the peer made its pty pair");
        return out;
    }

    @ParameterizedTest(name = "{0} baud")
    @ValueSource(ints = {9600, 115200})
    void ourMasterReadsALibmodbusSlave(int speed) throws Exception {
        start("slave", LINK);
        try (SerialLine line = SerialLine.open(LINK, LineSettings.of(speed))) {
            assertArrayEquals(new int[] {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009},
                    ReadHoldingRegisters.read(line, 1, 0, 10));
            assertArrayEquals(new int[] {1097, 1098, 1099}, ReadHoldingRegisters.read(line, 1, 97, 3));
            IOException refused = assertThrows(IOException.class, () -> ReadHoldingRegisters.read(line, 1, 99, 5));
            assertEquals("slave 1 answered with exception 2", refused.getMessage(), "illegal data address");
        }
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        PrintStream before = System.out;
        System.setOut(new PrintStream(printed, true, "UTF-8"));
        try {
            ReadHoldingRegisters.main(new String[] {LINK, Integer.toString(speed), "8N1", "1", "40", "2"});
        } finally {
            System.setOut(before);
        }
        assertEquals("register 40 = 1040\nregister 41 = 1041\n", printed.toString("UTF-8"), "the example as a program");
        // Last: a libmodbus slave then takes the next frame for slave 7's reply, as on a bus of several slaves.
        try (SerialLine line = SerialLine.open(LINK, LineSettings.of(speed))) {
            IOException silent = assertThrows(IOException.class, () -> ReadHoldingRegisters.read(line, 7, 0, 1));
            assertEquals("slave 7 did not answer within 1000 ms", silent.getMessage());
        }
    }

    @ParameterizedTest(name = "{0} baud")
    @ValueSource(ints = {9600, 115200})
    void aLibmodbusMasterReadsOurSlave(int speed) throws Exception {
        BufferedReader out = start("master", LINK, "20", "4");
        try (SerialLine line = SerialLine.open(LINK, LineSettings.of(speed))) {
            Slave slave = new Slave(line);
            Thread serving = new Thread(slave::serve, "our slave");
            serving.start();
            try (Writer go = new java.io.OutputStreamWriter(peer.getOutputStream(), StandardCharsets.US_ASCII)) {
                go.write("go\n");
            }
            assertEquals("read 4 registers from 20: 2020 2021 2022 2023", out.readLine());
            assertEquals("read 1 registers from 21: 4321", out.readLine());
            assertTrue(peer.waitFor(Ports.PATIENCE_MS, TimeUnit.MILLISECONDS));
            assertEquals(0, peer.exitValue());
            line.close();
            serving.join(Ports.PATIENCE_MS);
            assertNull(slave.failure, () -> "our slave failed: " + slave.failure);
            assertEquals(3, slave.served);
        }
    }

    /** Slave 1 of 100 holding registers (register i holds 2000 + i): functions 3 and 6, else exception 1. */
    private static final class Slave {
        private final SerialLine line;
        private final int[] registers = new int[100];
        volatile Throwable failure;
        volatile int served;

        Slave(SerialLine line) {
            this.line = line;
            for (int i = 0; i < registers.length; ++i) {
                registers[i] = 2000 + i;
            }
        }

        void serve() {
            byte[] request = new byte[256];
            int silence = line.settings().rtuFrameSilenceMicros();
            try {
                for (;;) {
                    Frame frame = line.readFrame(request, null, silence);
                    byte[] reply = answer(Arrays.copyOf(request, frame.length()));
                    if (reply != null) {
                        line.write(reply);
                        ++served;
                    }
                }
            } catch (SerialException e) {
                if (e.reason() != SerialException.Reason.CLOSED && e.reason() != SerialException.Reason.GONE) {
                    failure = e;  // the test closes the line, or the master's end goes first
                }
            } catch (RuntimeException | Error e) {
                failure = e;
            }
        }

        private byte[] answer(byte[] frame) {
            if (frame.length < 4 || frame[0] != 1
                    || ReadHoldingRegisters.crc(frame, frame.length - 2) != ((frame[frame.length - 2] & 0xff)
                    | (frame[frame.length - 1] & 0xff) << 8)) {
                throw new IllegalStateException("a broken request: " + Arrays.toString(frame));
            }
            int address = (frame[2] & 0xff) << 8 | (frame[3] & 0xff);
            int value = (frame[4] & 0xff) << 8 | (frame[5] & 0xff);
            switch (frame[1]) {
                case 3: {
                    byte[] reply = new byte[5 + 2 * value];
                    reply[0] = 1;
                    reply[1] = 3;
                    reply[2] = (byte) (2 * value);
                    for (int i = 0; i < value; ++i) {
                        reply[3 + 2 * i] = (byte) (registers[address + i] >> 8);
                        reply[4 + 2 * i] = (byte) registers[address + i];
                    }
                    return ReadHoldingRegisters.withCrc(reply);
                }
                case 6:
                    registers[address] = value;
                    return frame.clone();
                default:
                    return ReadHoldingRegisters.withCrc(new byte[] {1, (byte) (frame[1] | 0x80), 1, 0, 0});
            }
        }
    }
}

package kvo.vm;

import java.io.IOException;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Supplier;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The other end of a guest line: what a test does there and what it sees
 * there. The 16550's line and the FTDI end at the host peer (with QEMU's
 * trace of how the device was programmed), the CDC-ACM at the gadget's
 * ttyGS0 (with the line coding read off the bus by usbmon), the CP2102 at
 * the pty of the FunctionFS program (with the program's request log).
 */
abstract class FarEnd {
    /** Writes the bytes into the line towards the guest's port. */
    abstract void send(byte[] bytes) throws IOException;

    /** The first {@code count} bytes that came from the guest's port, fewer if the wait ran out. */
    abstract byte[] expect(int count, int timeoutMs) throws IOException, InterruptedException;

    /** Forgets what came from the guest's port so far. */
    abstract void discard() throws IOException, InterruptedException;

    /** Sends a break towards the guest's port. */
    abstract void injectBreak() throws IOException;

    /** Starts a new stretch of the far end's record of line settings and breaks. */
    abstract void mark() throws IOException;

    /** The line parameters the far end was given last since the mark, "BAUD P D S"; null if none. */
    abstract String lastParameters() throws IOException;

    /** Runs the action and answers how long the far end saw the line in break during it; -1 for no break seen. */
    abstract long breakHeldMs(GuestGroup.Check action) throws Exception;

    /**
     * Drives the modem inputs of the guest's port {@code p}: the bits of
     * {@code inputs} (TIOCM_CTS, _DSR, _RNG, _CAR) that this far end can drive
     * go up, the others down.
     */
    abstract void driveInputs(GuestPort p, int inputs) throws Exception;

    /** Ends what the far end holds open. */
    void close() {}

    /**
     * Stops (true) or resumes taking the port's output, so that it stays
     * unsent. Answers how many bytes the port must write for some to stay
     * unsent (past what the far end's buffers take) without the write itself
     * waiting; 0 when this far end always takes the output.
     */
    int holdOutput(boolean hold) throws IOException {
        return 0;
    }

    /** Takes the adapter off the bus while the guest's port may be open. */
    void unplug() throws IOException, InterruptedException {
        throw new UnsupportedOperationException("this line cannot be unplugged");
    }

    /** Puts the adapter back on the bus. */
    void replug() throws IOException, InterruptedException {
        throw new UnsupportedOperationException("this line cannot be unplugged");
    }

    /**
     * Binds a gadget to a UDC in configfs, or unbinds it ({@code udc} empty):
     * the gadget's cable put back or pulled. One write; a refusal raises with
     * the state of the gadget's side that {@code state} tells.
     */
    static void bindGadget(String gadget, String udc, Supplier<String> state) throws IOException {
        try {
            Files.writeString(Path.of("/sys/kernel/config/usb_gadget", gadget, "UDC"), udc + "\n");
        } catch (IOException refused) {
            throw new IOException("gadget " + gadget + ": " + (udc.isEmpty() ? "the unbind" : "the UDC " + udc)
                    + " refused it: " + refused.getMessage() + "\n" + state.get(), refused);
        }
    }

    static final int CTS = 0x020, CD = 0x040, RI = 0x080, DSR = 0x100;

    /** A line whose far end is the host peer: the 16550's ttyS1 ("line1", trace "uart") or the FTDI. */
    static final class HostLine extends FarEnd {
        private final String line;
        private final String traceDevice;

        HostLine(String line, String traceDevice) {
            this.line = line;
            this.traceDevice = traceDevice;
        }

        @Override
        void send(byte[] bytes) throws IOException {
            HostControl.send(line, bytes);
        }

        @Override
        byte[] expect(int count, int timeoutMs) throws IOException {
            return HostControl.expect(line, count, timeoutMs);
        }

        @Override
        void discard() throws IOException {
            HostControl.discard(line);
        }

        @Override
        void injectBreak() throws IOException {
            HostControl.injectBreak(line);
        }

        @Override
        void mark() throws IOException {
            HostControl.markTrace();
        }

        @Override
        String lastParameters() throws IOException {
            UartTrace last = HostControl.lastParameters(traceDevice);
            return last == null ? null : last.parameters();
        }

        /** The 16550's break bit in its line control register, as QEMU traces the register writes. */
        @Override
        long breakHeldMs(GuestGroup.Check action) throws Exception {
            HostControl.watchRegisterWrites(true);
            HostControl.markTrace();
            action.run();
            List<UartTrace> trace = HostControl.traceSinceMark();
            HostControl.watchRegisterWrites(false);
            if (!traceDevice.equals("uart")) {
                return -1; // QEMU's FTDI traces no break
            }
            double on = -1;
            double off = -1;
            for (UartTrace entry : trace) {
                if (!entry.isParameters() && entry.register == UartTrace.LINE_CONTROL_REGISTER) {
                    boolean breakBit = (entry.value & UartTrace.LCR_BREAK) != 0;
                    if (breakBit && on < 0) {
                        on = entry.seconds;
                    } else if (!breakBit && on >= 0 && off < 0) {
                        off = entry.seconds;
                    }
                }
            }
            return on >= 0 && off >= 0 ? Math.round((off - on) * 1000) : -1;
        }

        @Override
        void unplug() throws IOException, InterruptedException {
            HostControl.unplugFtdi();
        }

        @Override
        void replug() throws IOException, InterruptedException {
            HostControl.replugFtdi();
        }

        /** QEMU's socket chardevs drive no modem inputs. */
        @Override
        void driveInputs(GuestPort p, int inputs) {}
    }

    /** The 16550 in UART loopback: its own outputs drive its inputs (RTS-CTS, DTR-DSR, OUT1-RI, OUT2-CD). */
    static final class Loopback extends FarEnd {
        @Override
        void driveInputs(GuestPort p, int inputs) throws Exception {
            int raise = UartControl.LOOP;
            int lower = 0;
            int[][] wiring = {{CTS, 0x004}, {DSR, 0x002}, {RI, UartControl.OUT1}, {CD, UartControl.OUT2}};
            for (int[] wire : wiring) {
                if ((inputs & wire[0]) != 0) {
                    raise |= wire[1];
                } else {
                    lower |= wire[1];
                }
            }
            UartControl.changeModemLines(p.fd(), raise, lower);
        }

        @Override
        void send(byte[] bytes) {
            throw new UnsupportedOperationException("loopback");
        }

        @Override
        byte[] expect(int count, int timeoutMs) {
            throw new UnsupportedOperationException("loopback");
        }

        @Override
        void discard() {}

        @Override
        void injectBreak() {
            throw new UnsupportedOperationException("loopback");
        }

        @Override
        void mark() {}

        @Override
        String lastParameters() {
            return null;
        }

        @Override
        long breakHeldMs(GuestGroup.Check action) throws Exception {
            action.run();
            return -1;
        }
    }

    /**
     * A far end that is a tty of the guest, opened raw, read by a thread of its
     * own (so that the line never stalls on an unread far end).
     */
    abstract static class GuestTty extends FarEnd {
        private final String path;
        private final ReceivedBytes received = new ReceivedBytes();
        private int fd = -1;
        private volatile boolean stop;
        private Thread collector;

        GuestTty(String path) {
            this.path = path;
        }

        synchronized void open() throws IOException {
            if (fd >= 0) {
                return;
            }
            fd = UartControl.openFarEnd(path);
            stop = false;
            int descriptor = fd;
            collector = new Thread(() -> collect(descriptor), "far end " + path);
            collector.setDaemon(true);
            collector.start();
        }

        @Override
        synchronized void close() {
            if (fd < 0) {
                return;
            }
            stop = true;
            try {
                collector.join(5000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            UartControl.closeFarEnd(fd);
            fd = -1;
        }

        boolean isOpen() {
            return fd >= 0;
        }

        private void collect(int descriptor) {
            try {
                while (!stop) {
                    byte[] got = UartControl.readFarEnd(descriptor, 4096, 50);
                    received.add(got, got.length);
                }
            } catch (IOException e) {
                GuestGroup.note("far end " + path + ": " + e.getMessage());
            }
        }

        @Override
        void send(byte[] bytes) throws IOException {
            open();
            UartControl.writeFarEnd(fd, bytes);
        }

        @Override
        byte[] expect(int count, int timeoutMs) throws IOException, InterruptedException {
            open();
            return received.take(count, timeoutMs);
        }

        @Override
        void discard() throws IOException {
            open();
            received.discard();
        }

        @Override
        void injectBreak() throws IOException {
            open();
            UartControl.sendBreakFarEnd(fd);
        }
    }

    /** A log file the far end appends to; a mark is its length. */
    static final class Log {
        private final Path file;
        private long mark;

        Log(Path file) {
            this.file = file;
        }

        void mark() throws IOException {
            mark = Files.size(file);
        }

        List<String> linesSinceMark() throws IOException {
            byte[] since;
            try (SeekableByteChannel channel = Files.newByteChannel(file)) {
                channel.position(Math.min(mark, channel.size()));
                since = Channels.newInputStream(channel).readAllBytes();
            }
            List<String> lines = new ArrayList<>();
            for (String line : new String(since, StandardCharsets.US_ASCII).split("\n")) {
                if (!line.isEmpty()) {
                    lines.add(line);
                }
            }
            return lines;
        }
    }

    /**
     * usbmon's text stream of one bus, read from this object's creation on.
     * The kernel queues a request's line when the request is submitted, so
     * once a driver call returns, its requests are there to read.
     */
    static final class Usbmon {
        private final int fd;
        private final StringBuilder partial = new StringBuilder();

        Usbmon(int bus) throws IOException {
            fd = UartControl.openStream("/sys/kernel/debug/usb/usbmon/" + bus + "u");
        }

        /** The lines queued since the last take. */
        synchronized List<String> take() throws IOException {
            for (byte[] got; (got = UartControl.readFarEnd(fd, 65536, 0)).length > 0;) {
                partial.append(new String(got, StandardCharsets.US_ASCII));
            }
            int end = partial.lastIndexOf("\n") + 1;
            List<String> lines = new ArrayList<>(List.of(partial.substring(0, end).split("\n")));
            partial.delete(0, end);
            lines.removeIf(String::isEmpty);
            return lines;
        }
    }

    /**
     * The CDC-ACM gadget's ttyGS0. The host driver's line coding crosses the
     * bus as SET_LINE_CODING, which usbmon shows with its 7 data bytes:
     * "... s 21 20 0000 0000 0007 7 = 80250000 000008" (rate, little-endian;
     * stop-bit code; parity code; data bits). The gadget raises DSR and CD
     * while ttyGS0 is open; CTS is always up.
     */
    static final class AcmGadget extends GuestTty {
        private static final String PARITY_LETTERS = "NOEMS";
        private static final String[] STOP_BITS = {"1", "1.5", "2"};
        private final Usbmon usbmon;

        AcmGadget(String tty, int bus) throws IOException {
            super(tty);
            usbmon = new Usbmon(bus);
        }

        @Override
        void mark() throws IOException {
            usbmon.take();
        }

        @Override
        String lastParameters() throws IOException {
            String last = null;
            for (String line : usbmon.take()) {
                int at = line.indexOf(" s 21 20 ");
                int data = line.indexOf(" = ");
                if (at < 0 || data < 0) {
                    continue;
                }
                byte[] coding = Hex.decode(line.substring(data + 3).replace(" ", ""));
                if (coding.length < 7) {
                    continue;
                }
                long rate = (coding[0] & 0xff) | (coding[1] & 0xff) << 8 | (coding[2] & 0xff) << 16
                        | (long) (coding[3] & 0xff) << 24;
                last = rate + " " + PARITY_LETTERS.charAt(coding[5]) + " " + coding[6] + " " + STOP_BITS[coding[4]];
            }
            return last;
        }

        /** The gadget's function sends no break to the bus (the host driver's break request returns at once). */
        @Override
        long breakHeldMs(GuestGroup.Check action) throws Exception {
            action.run();
            return -1;
        }

        /**
         * With its tty closed the gadget fills its queued requests (16 of a
         * high-speed packet) and takes no more; cdc_acm's own write buffers
         * hold far more than 64 KiB.
         */
        @Override
        int holdOutput(boolean hold) throws IOException {
            if (hold) {
                close();
            } else {
                open();
            }
            return 65536;
        }

        @Override
        void unplug() throws IOException {
            bindGadget("acm", "", () -> GuestState.kernelLog(20));
        }

        @Override
        void replug() throws IOException {
            bindGadget("acm", "dummy_udc.0", () -> GuestState.kernelLog(20));
        }

        /** DSR and CD follow whether ttyGS0 is open; they move together. */
        @Override
        void driveInputs(GuestPort p, int inputs) throws IOException {
            if ((inputs & (DSR | CD)) != 0) {
                open();
            } else {
                close();
            }
        }
    }

    /**
     * The CP2102 of the FunctionFS program: its pty, its request log (with
     * "params BAUD P D S" and "break on|off SECONDS" lines) and its modem
     * inputs file.
     */
    static final class Cp2102Program extends GuestTty {
        private static final Path INPUTS = Path.of("/tmp/cp-inputs");
        private static final Path FUNCTIONFS = Path.of("/dev/ffs-cp");
        private static final long READY_MS = 15000;
        private final Log log;
        private final Log sinceUnplug;

        Cp2102Program(String pty, Path requestLog) {
            super(pty);
            log = new Log(requestLog);
            sinceUnplug = new Log(requestLog);
        }

        @Override
        void mark() throws IOException {
            log.mark();
        }

        @Override
        String lastParameters() throws IOException {
            String last = null;
            for (String line : log.linesSinceMark()) {
                if (line.startsWith("params ")) {
                    last = line.substring("params ".length());
                }
            }
            return last;
        }

        @Override
        long breakHeldMs(GuestGroup.Check action) throws Exception {
            log.mark();
            action.run();
            double on = -1;
            double off = -1;
            for (String line : log.linesSinceMark()) {
                String[] f = line.split(" ");
                if (f[0].equals("break") && f[1].equals("on") && on < 0) {
                    on = Double.parseDouble(f[2]);
                } else if (f[0].equals("break") && f[1].equals("off") && on >= 0 && off < 0) {
                    off = Double.parseDouble(f[2]);
                }
            }
            return on >= 0 && off >= 0 ? Math.round((off - on) * 1000) : -1;
        }

        /**
         * While /tmp/cp-hold exists the program reads nothing from the bus
         * past its read under way (one packet); the driver's write buffer
         * holds 4 KiB.
         */
        @Override
        int holdOutput(boolean hold) throws IOException {
            Path flag = Path.of("/tmp/cp-hold");
            if (hold) {
                Files.writeString(flag, "");
            } else {
                Files.deleteIfExists(flag);
            }
            return 2048;
        }

        /** The unbind; the program's log from here on tells when it has handled it. */
        @Override
        void unplug() throws IOException {
            sinceUnplug.mark();
            bindGadget("cp", "", this::state);
        }

        /**
         * The bind, once the program has said "FFS ready" after the unbind:
         * it has handled the old binding's events and holds ep0 with its
         * descriptors, which is what f_fs needs to take the function into a
         * new binding.
         */
        @Override
        void replug() throws IOException, InterruptedException {
            long deadline = System.nanoTime() + READY_MS * 1_000_000;
            while (!sinceUnplug.linesSinceMark().contains("FFS ready")) {
                if (System.nanoTime() - deadline > 0) {
                    throw new IOException("the CP2102 program did not say \"FFS ready\" within " + READY_MS
                            + " ms of the unbind\n" + state());
                }
                Thread.sleep(10);
            }
            bindGadget("cp", "dummy_udc.1", this::state);
        }

        /** The program's processes and tasks, f_fs's files, the ends of the program's log and of the kernel's. */
        private String state() {
            String files;
            try (Stream<Path> list = Files.list(FUNCTIONFS)) {
                files = list.map(f -> f.getFileName().toString()).sorted().collect(Collectors.joining(" "));
            } catch (IOException e) {
                files = "? (" + e + ")";
            }
            List<String> log;
            try {
                log = sinceUnplug.linesSinceMark();
            } catch (IOException e) {
                log = List.of("? (" + e + ")");
            }
            return GuestState.program("ffs-cp210x") + "\nf_fs " + FUNCTIONFS + " has " + files
                    + " (ep1 and ep2 while the descriptors are in force)\nthe program's log since the unbind ends:\n"
                    + GuestState.indent(log.subList(Math.max(0, log.size() - 20), log.size())) + "\n"
                    + GuestState.kernelLog(20);
        }

        /**
         * The chip's modem status bits: 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD,
         * written to a new file that replaces the old one, so that the program
         * never reads half a file.
         */
        @Override
        void driveInputs(GuestPort p, int inputs) throws IOException {
            int status = ((inputs & CTS) != 0 ? 0x10 : 0) | ((inputs & DSR) != 0 ? 0x20 : 0)
                    | ((inputs & RI) != 0 ? 0x40 : 0) | ((inputs & CD) != 0 ? 0x80 : 0);
            Path next = Path.of("/tmp/cp-inputs.new");
            Files.writeString(next, Integer.toHexString(status) + "\n");
            Files.move(next, INPUTS, StandardCopyOption.ATOMIC_MOVE);
        }
    }
}

package kvo.tools;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.stream.Stream;
import kvo.io.VELKCommDriver;
import kvo.io.VELKPort;

/**
 * velk demo: the library at work on a virtual null-modem cable. One end is
 * opened through the library, the other is played through a socat that opens
 * it without becoming its controlling terminal (Peer); each
 * step prints what it checked and whether it held.
 */
final class Demo {
    private static final int EVENT_WAIT_MS = 3000;
    private static final int TIMED_READ_MS = 300;

    private final PrintStream out;
    private final Report report;
    private final long self = ProcessHandle.current().pid();
    private final String name = "ttyVELK" + self;
    private final List<Event> events = new ArrayList<>();
    private NullModem pair;
    private Path portTerminal;
    private Peer peer;
    private OpenPort port;
    private long eventsSince;

    /** One call of sendEvent, as the listener saw it. */
    private record Event(int type, boolean state, long at, String thread) {
    }

    Demo(PrintStream out) {
        this.out = out;
        this.report = new Report(out);
    }

    int run() throws IOException, InterruptedException {
        NullModem.requireSocat();
        out.println("velk demo: the serial port library on a virtual null-modem cable (no hardware is touched)");
        out.printf("library %s (%s), Java %s on %s%n", VELKPort.LIBRARY, VELKCommDriver.nativeGetVersion(),
                System.getProperty("java.version"), System.getProperty("os.arch"));
        Thread cleanUpOnInterrupt = new Thread(this::interrupted, "velk-demo-cleanup");
        Runtime.getRuntime().addShutdownHook(cleanUpOnInterrupt);
        try {
            report.step("Null-modem pair made by socat", this::makePair);
            report.step("open takes the lock file", this::openTakesLock);
            report.step("Line settings applied and read back", this::lineSettings);
            report.step("Bytes both ways, and a timed read that expires", this::bytesBothWays);
            report.step("Event monitor: data available", this::dataAvailableEvent);
            report.step("Event monitor: output empty after a drain", this::outputEmptyEvent);
            report.step("Close removes the lock file", this::closeRemovesLock);
            report.step("Preparation by name, taken over by open", this::preparedByName);
            report.step("Close after the take-over; nothing left behind", this::nothingLeftBehind);
        } finally {
            cleanUp();
            try {
                Runtime.getRuntime().removeShutdownHook(cleanUpOnInterrupt);
            } catch (IllegalStateException shuttingDown) {
                // interrupted: the hook is running and finds everything cleaned up
            }
        }
        return report.summary();
    }

    private void makePair() throws IOException, InterruptedException {
        pair = NullModem.start(name);
        report.note("%s", pair.command());
        portTerminal = pair.portEnd.toRealPath();
        Path peerTerminal = pair.peerEnd.toRealPath();
        report.check(Device.isCharacterDevice(portTerminal) && Device.isCharacterDevice(peerTerminal),
                "%s -> %s and %s -> %s are terminals", pair.portEnd, portTerminal, pair.peerEnd, peerTerminal);
        peer = new Peer(pair.peerEnd);
        report.note("the library opens %s; the demo plays the far end through socat, opened with O_NOCTTY",
                pair.portEnd.getFileName());
    }

    private void openTakesLock() throws IOException {
        needPair();
        port = OpenPort.open(pair.portEnd.toString());
        report.check(port.fd() > 0, "open(\"%s\") returned descriptor %d", pair.portEnd, port.fd());
        report.check(port.port.pid == self, "open recorded this process, %d, in the port's field \"pid\"", port.port.pid);
        Path lock = LockFile.of(port.device);
        String text = Files.exists(lock) ? Files.readString(lock, StandardCharsets.US_ASCII) : null;
        if (!report.check(text != null, "the lock file %s exists", lock)) {
            return;
        }
        report.check(text.equals(LockFile.textFor(self)), "it holds \"%s\": process %d (%s), this demo",
                text.replace("\n", "\\n"), self, LockFile.commandOf(self));
        String mode = PosixFilePermissions.toString(Files.getPosixFilePermissions(lock));
        report.check(mode.equals("r--r--r--"), "it is read-only for everyone (%s)", mode);
    }

    private void lineSettings() throws IOException, InterruptedException {
        needPort();
        VELKPort p = port.port;
        Stty opened = Stty.read(portTerminal);
        report.check(opened.speed() == 9600 && opened.has("cs8", "-cstopb", "-parenb"),
                "open left the line at 9600 baud, 8 data bits, 1 stop bit, no parity (stty: %s)", opened.line());
        boolean failed = p.nativeSetSerialPortParams(19200, 8, 2, 0);
        report.check(!failed, "nativeSetSerialPortParams applied 19200 baud, 8 data bits, 2 stop bits, no parity");
        Stty applied = Stty.read(portTerminal);
        report.check(applied.speed() == 19200 && applied.has("cs8", "cstopb", "-parenb"),
                "the kernel holds them (stty: %s)", applied.line());
        int parity = p.nativeGetParity(p.fd);
        report.check(parity == 0, "the library reads the parity back as none (%d)", parity);
        report.note("a pseudo-terminal keeps 8 data bits and no parity whatever is asked; a UART takes all codes");
        boolean refused = p.nativeSetSerialPortParams(19200, 9, 1, 0);
        report.check(refused, "9 data bits are refused");
        Stty after = Stty.read(portTerminal);
        report.check(after.speed() == 19200 && after.has("cstopb"), "the refused setting left the line as it was (%s)",
                after.line());
        boolean customFailed = p.nativeSetSerialPortParams(500, 8, 1, 0);
        report.check(!customFailed, "500 baud, a rate without a speed code, is set as the exact rate (termios2): "
                + "a pseudo-terminal has no UART divisor");
        int baudBase = p.nativeGetBaudBase();
        report.note(baudBase > 0 ? "baud base " + baudBase + ", custom divisor " + p.nativeGetDivisor()
                : "no baud base or divisor: a pseudo-terminal has no UART behind it");
    }

    private void bytesBothWays() throws IOException, InterruptedException {
        needPort();
        byte[] ping = ascii("ping from the port");
        port.write(ping);
        byte[] atPeer = peer.read(ping.length, EVENT_WAIT_MS);
        report.check(Arrays.equals(atPeer, ping), "the peer received \"%s\" (%d bytes) written by writeArray",
                text(atPeer), atPeer.length);
        byte[] pong = ascii("pong from the peer");
        peer.write(pong);
        byte[] atPort = port.read(pong.length, 1000);
        report.check(Arrays.equals(atPort, pong), "readArray with a 1000 ms limit read \"%s\" (%d bytes)",
                text(atPort), atPort.length);
        long start = System.nanoTime();
        byte[] none = port.read(16, TIMED_READ_MS);
        long took = (System.nanoTime() - start) / 1_000_000;
        report.check(none.length == 0 && took >= TIMED_READ_MS - 50,
                "with nothing sent, a read of 16 bytes with a %d ms limit returned %d bytes after %d ms",
                TIMED_READ_MS, none.length, took);
    }

    private void dataAvailableEvent() throws Exception {
        needPort();
        port.startMonitor(this::onEvent);
        report.check(port.port.eis != 0 && !port.port.MonitorThreadLock,
                "eventLoop runs on thread velk-monitor and has published its record (\"eis\" %d)", port.port.eis);
        port.enable(VELKPort.DATA_AVAILABLE, true);
        byte[] ring = ascii("ring ring");
        long wrote = markEvents();
        peer.write(ring);
        Event first = awaitEvent(VELKPort.DATA_AVAILABLE);
        if (!report.check(first != null, "a data-available event came after the peer wrote %d bytes%s", ring.length,
                first == null ? "" : ", " + (first.at - wrote) + " ms later, on thread " + first.thread)) {
            return;
        }
        byte[] got = port.read(ring.length, 1000);
        int announced = countEvents(VELKPort.DATA_AVAILABLE);
        report.check(Arrays.equals(got, ring), "the port read the announced \"%s\"", text(got));
        report.note("%d data-available event(s) while the bytes waited: one per monitor pass", announced);
        Thread.sleep(100);
        markEvents();
        Thread.sleep(300);
        report.check(countEvents(VELKPort.DATA_AVAILABLE) == 0,
                "no data-available events once nothing waits (300 ms watched)");
    }

    private void outputEmptyEvent() throws Exception {
        needPort();
        if (!port.monitorRunning()) {
            throw new VelkException("the event monitor is not running");
        }
        port.enable(VELKPort.OUTPUT_BUFFER_EMPTY, true);
        byte[] bye = ascii("all sent?");
        markEvents();
        port.write(bye);
        port.port.nativeDrain(false);
        Event empty = awaitEvent(VELKPort.OUTPUT_BUFFER_EMPTY);
        port.enable(VELKPort.OUTPUT_BUFFER_EMPTY, false);
        report.check(empty != null, "an output-empty event came after writeArray and nativeDrain%s",
                empty == null ? "" : ", on thread " + empty.thread
                        + (empty.thread.equals(Thread.currentThread().getName()) ? " (sent by the drain)" : ""));
        byte[] atPeer = peer.read(bye.length, EVENT_WAIT_MS);
        report.check(Arrays.equals(atPeer, bye), "the peer received \"%s\"", text(atPeer));
        report.check(port.stopMonitor(), "the monitor ended when asked (interruptEventLoop)");
    }

    private void closeRemovesLock() throws IOException {
        needPort();
        closePortAndCheck();
    }

    private void preparedByName() throws Exception {
        needPair();
        OpenPort.initialise();
        String device = pair.portEnd.toString();
        Set<Integer> before = Descriptors.to(portTerminal);
        VELKPort.nativeStaticSetSerialPortParams(device, 38400, 8, 1, 0);
        Set<Integer> prepared = Descriptors.to(portTerminal);
        prepared.removeAll(before);
        report.check(prepared.size() == 1, "nativeStaticSetSerialPortParams(38400, 8N1) left descriptor %s open",
                prepared);
        report.check(!Files.exists(LockFile.of(device)), "and holds no lock file until a port opens it");
        int speed = VELKPort.nativeStaticGetBaudRate(device);
        int dataBits = VELKPort.nativeStaticGetDataBits(device);
        int stopBits = VELKPort.nativeStaticGetStopBits(device);
        int parity = VELKPort.nativeStaticGetParity(device);
        report.check(speed == 38400 && dataBits == 8 && stopBits == 1 && parity == 0,
                "the by-name queries read %d baud, %d data bits, %d stop bit, parity %d", speed, dataBits, stopBits,
                parity);
        port = OpenPort.open(device);
        VELKPort p = port.port;
        report.check(prepared.contains(port.fd()), "open took descriptor %d over instead of opening the device again",
                port.fd());
        report.check(p.speed == 38400 && p.dataBits == 8 && p.stopBits == 1 && p.parity == 0,
                "open filled the port's fields from the prepared line: speed %d, dataBits %d, stopBits %d, parity %d",
                p.speed, p.dataBits, p.stopBits, p.parity);
        LockFile.Owner owner = LockFile.owner(device);
        report.check(owner != null && owner.pid() == self, "open took the lock file %s for this process",
                LockFile.of(device));
        report.check(VELKPort.nativeStaticGetBaudRate(device) == -1, "the descriptor is no longer offered by name");
        Stty kernel = Stty.read(portTerminal);
        report.check(kernel.speed() == 38400 && kernel.has("cs8", "-cstopb", "-parenb"),
                "the settings made by name are the port's (stty: %s)", kernel.line());
    }

    private void nothingLeftBehind() throws IOException, InterruptedException {
        needPair();
        if (port != null) {
            closePortAndCheck();
        }
        Path directory = pair.directory;
        peer.close();
        peer = null;
        pair.close();
        pair = null;
        report.check(!Files.exists(directory), "socat stopped and %s is gone", directory);
        try (Stream<Path> locks = Files.list(LockFile.DIRECTORY)) {
            List<Path> left = locks.filter(f -> f.getFileName().toString().contains(name)).toList();
            report.check(left.isEmpty(), "no lock file of the demo is left in %s%s", LockFile.DIRECTORY,
                    left.isEmpty() ? "" : ": " + left);
        }
    }

    private void closePortAndCheck() {
        int fd = port.fd();
        Path lock = LockFile.of(port.device);
        port.close();
        port = null;
        report.check(!Files.exists(lock), "nativeClose removed the lock file %s", lock);
        report.check(!Descriptors.isOpenOn(fd, portTerminal), "and closed descriptor %d", fd);
    }

    private void onEvent(int type, boolean state) {
        Event event = new Event(type, state, System.currentTimeMillis(), Thread.currentThread().getName());
        boolean first;
        synchronized (events) {
            first = events.stream().noneMatch(e -> e.at >= eventsSince && e.type == type);
            events.add(event);
            events.notifyAll();
        }
        if (first) {
            out.printf("   event %-18s state %-5s thread %s%n", OpenPort.eventName(type), state, event.thread);
        }
    }

    /** Starts a new watch period for events; returns its start time. */
    private long markEvents() {
        synchronized (events) {
            eventsSince = System.currentTimeMillis();
            events.clear();
            return eventsSince;
        }
    }

    private Event awaitEvent(int type) throws InterruptedException {
        long deadline = System.currentTimeMillis() + EVENT_WAIT_MS;
        synchronized (events) {
            for (long left; (left = deadline - System.currentTimeMillis()) > 0;) {
                for (Event e : events) {
                    if (e.type == type) {
                        return e;
                    }
                }
                events.wait(left);
            }
        }
        return null;
    }

    private int countEvents(int type) {
        synchronized (events) {
            return (int) events.stream().filter(e -> e.type == type).count();
        }
    }

    private void needPair() {
        if (pair == null) {
            throw new VelkException("there is no null-modem pair");
        }
    }

    private void needPort() {
        if (port == null) {
            throw new VelkException("the port is not open");
        }
    }

    private void interrupted() {
        report.stop();
        cleanUp();
        out.printf("%nvelk demo: interrupted; the port is closed, its lock file removed and socat stopped%n");
    }

    /** Leaves nothing behind, also when the demo is interrupted: port, lock, socat and its directory. */
    private synchronized void cleanUp() {
        try {
            if (port != null) {
                port.close();
                port = null;
            }
            if (peer != null) {
                peer.close();
                peer = null;
            }
            if (pair != null) {
                pair.close();
                pair = null;
            }
        } catch (IOException | InterruptedException e) {
            System.err.println("velk: cleaning up the demo: " + e.getMessage());
        }
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static String text(byte[] bytes) {
        return new String(bytes, StandardCharsets.US_ASCII);
    }
}

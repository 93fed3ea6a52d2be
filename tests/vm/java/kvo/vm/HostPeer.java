package kvo.vm;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The host's end of the test guest's serial lines. QEMU connects three chardevs
 * to the unix sockets this program listens on: the data line of the guest's
 * ttyS1, the control line of its ttyS3, and QMP. Over the control line the
 * guest asks, one request per line, and gets one answer line ("ok ..." or
 * "error ..."):
 *
 * <pre>
 * send HEX        write the bytes to ttyS1's line
 * expect N MS     wait up to MS ms for N bytes from ttyS1's line; "ok HEX" with what came
 * discard         drop every byte received from ttyS1 so far
 * break           inject a break into ttyS1 (QMP chardev-send-break)
 * mark            remember the end of QEMU's UART trace
 * watch-writes B  turn QEMU's trace of UART register writes on (1) or off (0)
 * trace           "ok E;E;..." with the UART trace entries since the mark, each
 *                 "params BAUD PARITY DATA STOP" or "write REG VALUE SECONDS"
 * </pre>
 *
 * Usage: HostPeer RUNDIR. Listens on RUNDIR/line1.sock, control.sock and qmp.sock,
 * reads the trace RUNDIR/uart-trace.log, and creates RUNDIR/peer.ready once
 * QEMU may start. Ends when QEMU closes the control line.
 */
public final class HostPeer {
    private static final String LINE_CHARDEV = "line1";

    private final Path traceFile;
    private final ByteArrayOutputStream received = new ByteArrayOutputStream();
    // Read on the collector thread while the control loop writes: the channel's
    // own read and write, since its stream adapters share one lock.
    private SocketChannel line;
    private Qmp qmp;
    private long traceMark;

    private HostPeer(Path runDir) {
        traceFile = runDir.resolve("uart-trace.log");
    }

    public static void main(String[] args) throws Exception {
        Path runDir = Path.of(args[0]);
        ServerSocketChannel lineServer = listen(runDir.resolve("line1.sock"));
        ServerSocketChannel controlServer = listen(runDir.resolve("control.sock"));
        ServerSocketChannel qmpServer = listen(runDir.resolve("qmp.sock"));
        Files.createFile(runDir.resolve("peer.ready"));

        HostPeer peer = new HostPeer(runDir);
        SocketChannel lineChannel = lineServer.accept();
        SocketChannel controlChannel = controlServer.accept();
        SocketChannel qmpChannel = qmpServer.accept();
        peer.line = lineChannel;
        peer.qmp = new Qmp(qmpChannel);
        peer.startCollecting();
        peer.serve(Channels.newInputStream(controlChannel), Channels.newOutputStream(controlChannel));
        System.exit(0);
    }

    private static ServerSocketChannel listen(Path path) throws IOException {
        Files.deleteIfExists(path);
        ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(path));
        return server;
    }

    private void startCollecting() {
        Thread collector = new Thread(() -> {
            ByteBuffer chunk = ByteBuffer.allocate(4096);
            try {
                while (line.read(chunk.clear()) > 0) {
                    synchronized (received) {
                        received.write(chunk.array(), 0, chunk.position());
                        received.notifyAll();
                    }
                }
            } catch (IOException endOfLine) {
                // QEMU went away; the control line ends too.
            }
        }, "line1-collector");
        collector.setDaemon(true);
        collector.start();
    }

    private void serve(InputStream controlIn, OutputStream controlOut) throws IOException {
        BufferedReader requests = new BufferedReader(new InputStreamReader(controlIn, StandardCharsets.US_ASCII));
        for (String request; (request = requests.readLine()) != null;) {
            String answer;
            try {
                answer = "ok" + answer(request.trim().split(" "));
            } catch (Exception e) {
                answer = "error " + e;
            }
            controlOut.write((answer.replace('\n', ' ') + "\n").getBytes(StandardCharsets.US_ASCII));
            controlOut.flush();
        }
    }

    private String answer(String[] words) throws Exception {
        switch (words[0]) {
            case "send":
                for (ByteBuffer bytes = ByteBuffer.wrap(Hex.decode(words[1])); bytes.hasRemaining();) {
                    line.write(bytes);
                }
                return "";
            case "expect":
                return " " + Hex.encode(take(Integer.parseInt(words[1]), Integer.parseInt(words[2])));
            case "discard":
                synchronized (received) {
                    received.reset();
                }
                return "";
            case "break":
                qmp.execute("chardev-send-break", "{\"id\":\"" + LINE_CHARDEV + "\"}");
                return "";
            case "mark":
                traceMark = Files.size(traceFile);
                return "";
            case "watch-writes":
                qmp.execute("trace-event-set-state",
                        "{\"name\":\"serial_write\",\"enable\":" + words[1].equals("1") + "}");
                return "";
            case "trace":
                return " " + String.join(";", traceSinceMark());
            default:
                throw new IllegalArgumentException("unknown request " + words[0]);
        }
    }

    private byte[] take(int count, int timeoutMs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutMs * 1_000_000L;
        synchronized (received) {
            for (long left; received.size() < count && (left = deadline - System.nanoTime()) > 0;) {
                received.wait(Math.max(1, left / 1_000_000L));
            }
            byte[] all = received.toByteArray();
            int n = Math.min(count, all.length);
            received.reset();
            received.write(all, n, all.length - n);
            byte[] taken = new byte[n];
            System.arraycopy(all, 0, taken, 0, n);
            return taken;
        }
    }

    // QEMU's log lines, with -msg timestamp=on:
    //   PID@SEC.USEC:serial_update_parameters baudrate=500 parity='N' data=8 stop=1
    //   PID@SEC.USEC:serial_write write addr 0x03 val 0x43
    private List<String> traceSinceMark() throws IOException {
        byte[] all = Files.readAllBytes(traceFile);
        String text = new String(all, (int) traceMark, all.length - (int) traceMark, StandardCharsets.US_ASCII);
        List<String> entries = new ArrayList<>();
        for (String entry : text.split("\n")) {
            int at = entry.indexOf('@');
            int colon = entry.indexOf(':', at + 1);
            if (at < 0 || colon < 0) {
                continue;
            }
            String seconds = entry.substring(at + 1, colon);
            String[] fields = entry.substring(colon + 1).split(" ");
            if (fields[0].equals("serial_update_parameters")) {
                entries.add("params " + value(fields[1]) + " " + value(fields[2]).replace("'", "") + " "
                        + value(fields[3]) + " " + value(fields[4]));
            } else if (fields[0].equals("serial_write")) {
                entries.add("write " + Integer.decode(fields[3]) + " " + Integer.decode(fields[5]) + " " + seconds);
            }
        }
        return entries;
    }

    private static String value(String assignment) {
        return assignment.substring(assignment.indexOf('=') + 1);
    }

    /** A QMP session, one command at a time; asynchronous events are skipped. */
    private static final class Qmp {
        private final BufferedReader in;
        private final OutputStream out;

        Qmp(SocketChannel channel) throws IOException {
            in = new BufferedReader(new InputStreamReader(Channels.newInputStream(channel), StandardCharsets.UTF_8));
            out = Channels.newOutputStream(channel);
            in.readLine(); // greeting
            execute("qmp_capabilities", "{}");
        }

        void execute(String command, String arguments) throws IOException {
            String request = "{\"execute\":\"" + command + "\",\"arguments\":" + arguments + "}\n";
            out.write(request.getBytes(StandardCharsets.UTF_8));
            out.flush();
            for (String reply; (reply = in.readLine()) != null;) {
                if (reply.startsWith("{\"return\"")) {
                    return;
                }
                if (reply.startsWith("{\"error\"")) {
                    throw new IOException(command + ": " + reply);
                }
            }
            throw new IOException("QMP closed during " + command);
        }
    }
}

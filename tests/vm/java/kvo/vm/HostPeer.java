package kvo.vm;

import java.io.BufferedReader;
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
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The host's end of the test guest's serial lines. QEMU connects four chardevs
 * to the unix sockets this program listens on: the data lines of the guest's
 * ttyS1 ("line1") and of its emulated FTDI ("ftdi"), the control line of its
 * ttyS3, and QMP. Over the control line the guest asks, one request per line,
 * and gets one answer line ("ok ..." or "error ..."):
 *
 * <pre>
 * send LINE HEX     write the bytes to the line
 * expect LINE N MS  wait up to MS ms for N bytes from the line; "ok HEX" with what came
 * discard LINE      drop every byte received from the line so far
 * break LINE        inject a break into the line (QMP chardev-send-break)
 * mark              remember the end of QEMU's trace
 * unplug            take the FTDI off the bus (QMP device_del)
 * replug            put it back on the bus (QMP device_add, the same chardev)
 * watch-writes B    turn QEMU's trace of UART register writes on (1) or off (0)
 * trace             "ok E;E;..." with the trace entries since the mark, each
 *                   "params LINE BAUD PARITY DATA STOP" (LINE uart: a 16550,
 *                   ftdi: the FTDI) or "write REG VALUE SECONDS"
 * </pre>
 *
 * Usage: HostPeer RUNDIR. Listens on RUNDIR/line1.sock, ftdi.sock, control.sock and qmp.sock,
 * reads the trace RUNDIR/uart-trace.log, and creates RUNDIR/peer.ready once
 * QEMU may start. Ends when QEMU closes the control line.
 */
public final class HostPeer {
    private static final List<String> LINES = List.of("line1", "ftdi");

    private final Path traceFile;
    private final Map<String, DataLine> lines = new HashMap<>();
    private Qmp qmp;
    private long traceMark;

    private HostPeer(Path runDir) {
        traceFile = runDir.resolve("uart-trace.log");
    }

    public static void main(String[] args) throws Exception {
        Path runDir = Path.of(args[0]);
        List<ServerSocketChannel> lineServers = new ArrayList<>();
        for (String name : LINES) {
            lineServers.add(listen(runDir.resolve(name + ".sock")));
        }
        ServerSocketChannel controlServer = listen(runDir.resolve("control.sock"));
        ServerSocketChannel qmpServer = listen(runDir.resolve("qmp.sock"));
        Files.createFile(runDir.resolve("peer.ready"));

        HostPeer peer = new HostPeer(runDir);
        // QEMU connects its chardevs in the order of its command line.
        for (int i = 0; i < LINES.size(); i++) {
            peer.lines.put(LINES.get(i), new DataLine(lineServers.get(i).accept()));
        }
        SocketChannel controlChannel = controlServer.accept();
        SocketChannel qmpChannel = qmpServer.accept();
        peer.qmp = new Qmp(qmpChannel);
        peer.serve(Channels.newInputStream(controlChannel), Channels.newOutputStream(controlChannel));
        System.exit(0);
    }

    private static ServerSocketChannel listen(Path path) throws IOException {
        Files.deleteIfExists(path);
        ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(path));
        return server;
    }

    /** One data line: what the guest sent on it, collected by a thread of its own. */
    private static final class DataLine {
        // Read on the collector thread while the control loop writes: the
        // channel's own read and write, since its stream adapters share one lock.
        final SocketChannel channel;
        final ReceivedBytes received = new ReceivedBytes();

        DataLine(SocketChannel channel) {
            this.channel = channel;
            Thread collector = new Thread(this::collect, "collector");
            collector.setDaemon(true);
            collector.start();
        }

        private void collect() {
            ByteBuffer chunk = ByteBuffer.allocate(4096);
            try {
                while (channel.read(chunk.clear()) > 0) {
                    received.add(chunk.array(), chunk.position());
                }
            } catch (IOException endOfLine) {
                // QEMU went away; the control line ends too.
            }
        }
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
                for (ByteBuffer bytes = ByteBuffer.wrap(Hex.decode(words[2])); bytes.hasRemaining();) {
                    line(words[1]).channel.write(bytes);
                }
                return "";
            case "expect":
                return " " + Hex.encode(line(words[1]).received.take(Integer.parseInt(words[2]), Integer.parseInt(words[3])));
            case "discard":
                line(words[1]).received.discard();
                return "";
            case "break":
                line(words[1]);
                qmp.execute("chardev-send-break", "{\"id\":\"" + words[1] + "\"}");
                return "";
            case "unplug":
                qmp.execute("device_del", "{\"id\":\"ftdi0\"}");
                return "";
            case "replug":
                qmp.execute("device_add",
                        "{\"driver\":\"usb-serial\",\"id\":\"ftdi0\",\"bus\":\"usb.0\",\"chardev\":\"ftdi\"}");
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

    private DataLine line(String name) {
        DataLine line = lines.get(name);
        if (line == null) {
            throw new IllegalArgumentException("no line " + name);
        }
        return line;
    }

    // QEMU's log lines, with -msg timestamp=on:
    //   PID@SEC.USEC:serial_update_parameters baudrate=500 parity='N' data=8 stop=1
    //   PID@SEC.USEC:serial_write write addr 0x03 val 0x43
    //   PID@SEC.USEC:usb_serial_set_baud dev 1:1 baud rate 9600
    //   PID@SEC.USEC:usb_serial_set_data dev 1:1 parity N, data bits 8, stop bits 1
    // The FTDI's rate and its character format come in separate requests;
    // each entry carries both, the other one as the trace last gave it.
    private List<String> traceSinceMark() throws IOException {
        byte[] all = Files.readAllBytes(traceFile);
        String text = new String(all, (int) traceMark, all.length - (int) traceMark, StandardCharsets.US_ASCII);
        List<String> entries = new ArrayList<>();
        String ftdiBaud = "?";
        String ftdiFormat = "? ? ?";
        for (String entry : new String(all, 0, (int) traceMark, StandardCharsets.US_ASCII).split("\n")) {
            if (entry.contains(":usb_serial_set_baud ")) {
                ftdiBaud = lastWord(entry);
            } else if (entry.contains(":usb_serial_set_data ")) {
                ftdiFormat = ftdiFormat(entry);
            }
        }
        for (String entry : text.split("\n")) {
            int at = entry.indexOf('@');
            int colon = entry.indexOf(':', at + 1);
            if (at < 0 || colon < 0) {
                continue;
            }
            String seconds = entry.substring(at + 1, colon);
            String[] fields = entry.substring(colon + 1).split(" ");
            if (fields[0].equals("usb_serial_set_baud")) {
                ftdiBaud = lastWord(entry);
                entries.add("params ftdi " + ftdiBaud + " " + ftdiFormat);
            } else if (fields[0].equals("usb_serial_set_data")) {
                ftdiFormat = ftdiFormat(entry);
                entries.add("params ftdi " + ftdiBaud + " " + ftdiFormat);
            } else if (fields[0].equals("serial_update_parameters")) {
                entries.add("params uart " + value(fields[1]) + " " + value(fields[2]).replace("'", "") + " "
                        + value(fields[3]) + " " + value(fields[4]));
            } else if (fields[0].equals("serial_write")) {
                entries.add("write " + Integer.decode(fields[3]) + " " + Integer.decode(fields[5]) + " " + seconds);
            }
        }
        return entries;
    }

    private static String lastWord(String entry) {
        return entry.substring(entry.lastIndexOf(' ') + 1).trim();
    }

    /** "PARITY DATA STOP" from a usb_serial_set_data entry. */
    private static String ftdiFormat(String entry) {
        String[] f = entry.substring(entry.indexOf("parity")).replace(",", "").split(" +");
        return f[1] + " " + f[4] + " " + f[7].trim();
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

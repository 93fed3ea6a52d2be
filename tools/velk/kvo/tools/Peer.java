package kvo.tools;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

/**
 * The far end of the null-modem cable, played without the library: a socat
 * opens the far terminal with O_NOCTTY and passes its bytes through pipes.
 * A JVM cannot open a terminal with O_NOCTTY itself, and a JVM that leads a
 * session without a controlling terminal (setsid, su -c, ssh) would make
 * the first terminal it opens its own and be hung up when socat ends.
 */
final class Peer implements AutoCloseable {
    private static final long POLL_MS = 5;
    private static final long START_MS = 5000;

    private final Process relay;
    private final InputStream in;
    private final OutputStream out;

    Peer(Path end) throws IOException, InterruptedException {
        Path terminal = end.toRealPath();
        ProcessBuilder builder = Programs.of("socat", "-b", "4096", "STDIO", "OPEN:" + terminal + ",noctty");
        relay = builder.redirectErrorStream(false).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        in = relay.getInputStream();
        out = relay.getOutputStream();
        awaitOpen(terminal);
    }

    /** Waits until the relay holds the terminal open, so that no byte written before is lost. */
    private void awaitOpen(Path terminal) throws IOException, InterruptedException {
        long deadline = System.currentTimeMillis() + START_MS;
        Path descriptors = Path.of("/proc", Long.toString(relay.pid()), "fd");
        while (System.currentTimeMillis() < deadline && relay.isAlive()) {
            try (var fds = Files.list(descriptors)) {
                if (fds.anyMatch(fd -> terminal.equals(target(fd)))) {
                    return;
                }
            } catch (IOException gone) {
                // the relay is just starting or has ended
            }
            Thread.sleep(POLL_MS);
        }
        close();
        throw new VelkException("socat did not open the far end " + terminal);
    }

    private static Path target(Path fd) {
        try {
            return Files.readSymbolicLink(fd);
        } catch (IOException e) {
            return null;
        }
    }

    void write(byte[] bytes) throws IOException {
        out.write(bytes);
        out.flush();
    }

    /** Reads until {@code length} bytes came or {@code timeoutMs} passed. */
    byte[] read(int length, long timeoutMs) throws IOException, InterruptedException {
        ByteArrayOutputStream got = new ByteArrayOutputStream();
        long deadline = System.currentTimeMillis() + timeoutMs;
        while (got.size() < length && System.currentTimeMillis() < deadline) {
            int waiting = in.available();
            if (waiting == 0) {
                Thread.sleep(POLL_MS);
                continue;
            }
            byte[] buffer = new byte[Math.min(waiting, length - got.size())];
            got.write(buffer, 0, in.read(buffer));
        }
        return got.toByteArray();
    }

    @Override
    public void close() throws IOException, InterruptedException {
        try (in; out) {
            relay.destroy();
            if (!relay.waitFor(START_MS, TimeUnit.MILLISECONDS)) {
                relay.destroyForcibly().waitFor();
            }
        }
    }
}

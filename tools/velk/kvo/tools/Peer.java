package kvo.tools;

import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.file.Path;

/** The far end of the null-modem cable, played with plain file I/O, not through the library. */
final class Peer implements AutoCloseable {
    private static final long POLL_MS = 5;

    private final FileInputStream in;
    private final FileOutputStream out;

    Peer(Path end) throws IOException {
        in = new FileInputStream(end.toFile());
        out = new FileOutputStream(end.toFile());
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
    public void close() throws IOException {
        try (in; out) {
            // both streams closed
        }
    }
}

package kvo.vm;

import java.io.ByteArrayOutputStream;
import java.util.Arrays;

/** What a collector thread received from a line, taken by a check as it arrives. */
final class ReceivedBytes {
    private final ByteArrayOutputStream bytes = new ByteArrayOutputStream();

    synchronized void add(byte[] data, int length) {
        bytes.write(data, 0, length);
        notifyAll();
    }

    /** Up to count bytes, waiting at most timeoutMs for them; what is beyond stays for the next take. */
    synchronized byte[] take(int count, int timeoutMs) throws InterruptedException {
        long deadline = System.nanoTime() + timeoutMs * 1_000_000L;
        for (long left; bytes.size() < count && (left = deadline - System.nanoTime()) > 0;) {
            wait(Math.max(1, left / 1_000_000L));
        }
        byte[] all = bytes.toByteArray();
        int n = Math.min(count, all.length);
        bytes.reset();
        bytes.write(all, n, all.length - n);
        return Arrays.copyOf(all, n);
    }

    synchronized void discard() {
        bytes.reset();
    }
}

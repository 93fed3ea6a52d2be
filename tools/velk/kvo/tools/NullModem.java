package kvo.tools;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

/**
 * A virtual null-modem cable: two pseudo-terminals joined by socat, each
 * reached through a symbolic link in a directory of its own. What one end
 * writes the other reads.
 */
final class NullModem implements AutoCloseable {
    private static final long START_MS = 5000;

    final Path directory;
    final Path portEnd;
    final Path peerEnd;
    private final Process socat;
    private final StringBuilder log = new StringBuilder();

    private NullModem(Path directory, String name) throws IOException {
        this.directory = directory;
        this.portEnd = directory.resolve(name);
        this.peerEnd = directory.resolve(name + "-peer");
        socat = Programs.of("socat", "-d", "-d", end(portEnd), end(peerEnd)).start();
        Thread drain = new Thread(this::collectLog, "velk-socat-log");
        drain.setDaemon(true);
        drain.start();
    }

    /** Refuses, with the line that says how to get it, when socat is not on the PATH. */
    static void requireSocat() {
        String path = System.getenv().getOrDefault("PATH", "");
        for (String directory : path.split(":")) {
            if (!directory.isEmpty() && Files.isExecutable(Path.of(directory, "socat"))) {
                return;
            }
        }
        throw new VelkException("the demo needs socat for its null-modem pair (apt-get install socat)");
    }

    /** Starts socat and waits until both ends exist. */
    static NullModem start(String name) throws IOException, InterruptedException {
        NullModem pair = new NullModem(newDirectory(name), name);
        long deadline = System.currentTimeMillis() + START_MS;
        while (!(Files.exists(pair.portEnd) && Files.exists(pair.peerEnd))) {
            if (!pair.socat.isAlive() || System.currentTimeMillis() > deadline) {
                String why = pair.log();
                pair.close();
                throw new VelkException("socat made no null-modem pair: " + why);
            }
            Thread.sleep(10);
        }
        return pair;
    }

    /** A new directory of this process's own for the links: /tmp/velk-NAME, or a random name if that is taken. */
    private static Path newDirectory(String name) throws IOException {
        try {
            return Files.createDirectory(Path.of(System.getProperty("java.io.tmpdir"), "velk-" + name));
        } catch (java.nio.file.FileAlreadyExistsException taken) {
            return Files.createTempDirectory("velk-" + name);
        }
    }

    String command() {
        return "socat -d -d " + end(portEnd) + " " + end(peerEnd) + " (process " + socat.pid() + ")";
    }

    synchronized String log() {
        return log.toString().strip().replace('\n', ';');
    }

    /** Stops socat, which removes its links, then removes the directory. */
    @Override
    public void close() throws IOException, InterruptedException {
        socat.destroy();
        if (!socat.waitFor(START_MS, TimeUnit.MILLISECONDS)) {
            socat.destroyForcibly().waitFor();
        }
        try (Stream<Path> left = Files.walk(directory)) {
            for (Path p : (Iterable<Path>) left.sorted(Comparator.reverseOrder())::iterator) {
                Files.deleteIfExists(p);
            }
        } catch (java.nio.file.NoSuchFileException gone) {
            // already removed
        }
    }

    private static String end(Path link) {
        return "pty,raw,echo=0,link=" + link;
    }

    private void collectLog() {
        try (InputStream in = socat.getInputStream()) {
            byte[] buffer = new byte[512];
            for (int n; (n = in.read(buffer)) > 0;) {
                synchronized (this) {
                    log.append(new String(buffer, 0, n, StandardCharsets.UTF_8));
                }
            }
        } catch (IOException e) {
            // socat has gone; its log is complete
        }
    }
}

package kvo.sim;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;

/**
 * This process's open descriptors as the kernel lists them
 * (/proc/self/fd): what each is open on, and how many are open on a path,
 * for checks that the library leaves none behind. No JUnit, so that any
 * program of the tests may use it.
 */
public final class Descriptors {
    private Descriptors() {}

    /** Each open descriptor's number and the path it is open on; one closed while listed is left out. */
    public static Map<Integer, String> open() {
        Map<Integer, String> open = new TreeMap<>();
        try (Stream<Path> entries = Files.list(Path.of("/proc/self/fd"))) {
            entries.forEach(fd -> {
                try {
                    open.put(Integer.parseInt(fd.getFileName().toString()), Files.readSymbolicLink(fd).toString());
                } catch (IOException closedMeanwhile) {
                    // the listing's own descriptor, or one another thread closed
                }
            });
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return open;
    }

    /** How many descriptors of this process are open on path. */
    public static long on(String path) {
        return open().values().stream().filter(path::equals).count();
    }

    /** The number of a descriptor open on path, or -1. */
    public static int anyOn(String path) {
        return open().entrySet().stream().filter(e -> e.getValue().equals(path)).mapToInt(Map.Entry::getKey)
                .findFirst().orElse(-1);
    }
}

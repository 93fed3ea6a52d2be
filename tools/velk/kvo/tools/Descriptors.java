package kvo.tools;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;

/** This process's open descriptors, as /proc/self/fd shows them. */
final class Descriptors {
    private static final Path FDS = Path.of("/proc/self/fd");

    private Descriptors() {
    }

    /** The descriptors that refer to {@code target}. */
    static Set<Integer> to(Path target) throws IOException {
        Set<Integer> found = new TreeSet<>();
        try (Stream<Path> entries = Files.list(FDS)) {
            for (Path entry : (Iterable<Path>) entries::iterator) {
                if (refersTo(entry, target)) {
                    found.add(Integer.parseInt(entry.getFileName().toString()));
                }
            }
        }
        return found;
    }

    static boolean isOpenOn(int fd, Path target) {
        return refersTo(FDS.resolve(Integer.toString(fd)), target);
    }

    private static boolean refersTo(Path entry, Path target) {
        try {
            return Files.readSymbolicLink(entry).equals(target);
        } catch (IOException e) {
            return false; // closed meanwhile, or not a link
        }
    }
}

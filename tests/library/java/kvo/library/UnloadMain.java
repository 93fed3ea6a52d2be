package kvo.library;

import java.io.IOException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Loads the port class through a class loader of its own (the jar given as
 * argument, which is not on the class path), drops the loader and collects
 * it, so that the JVM unloads the library. Exits 0 once the library is no
 * longer mapped, 3 if it stays mapped for 30 s.
 */
public final class UnloadMain {
    private static final String LIBRARY = System.mapLibraryName("velkSerial-2.1-7pre19");

    private UnloadMain() {}

    public static void main(String[] args) throws Exception {
        loadInOwnLoader(args[0]);
        System.err.println("mapped=" + mapped());
        long end = System.nanoTime() + 30_000_000_000L;
        while (mapped() && System.nanoTime() < end) {
            System.gc();
            Thread.sleep(50);
        }
        System.err.println("unmapped=" + !mapped());
        System.exit(mapped() ? 3 : 0);
    }

    private static void loadInOwnLoader(String jar) throws Exception {
        try (URLClassLoader loader = new URLClassLoader(new URL[] {Path.of(jar).toUri().toURL()},
                UnloadMain.class.getClassLoader())) {
            Class.forName("kvo.io.VELKPort", true, loader).getMethod("Initialize").invoke(null);
        }
    }

    private static boolean mapped() throws IOException {
        return Files.readString(Path.of("/proc/self/maps")).contains(LIBRARY);
    }
}

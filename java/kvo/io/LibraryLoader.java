package kvo.io;

import java.io.File;
import java.net.URISyntaxException;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * Loads the native library once per class loader: by name from
 * {@code java.library.path} first (Debian's JVMs search its JNI directory by
 * default), then from the directories the package installs it in, found from
 * the place of this jar and from Debian's multiarch layout. When every try
 * fails, the error names each place tried and why, so that a JVM whose
 * library path lacks Debian's directory (a JDK unpacked by hand) still
 * loads the installed library without flags.
 */
final class LibraryLoader {
    private static boolean loaded;

    private LibraryLoader() {
    }

    /** Loads the library named {@code name} (without "lib" and ".so"); throws UnsatisfiedLinkError when none loads. */
    static synchronized void load(String name) {
        if (loaded) {
            return;
        }
        List<String> tried = new ArrayList<>();
        try {
            System.loadLibrary(name);
            loaded = true;
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add("java.library.path (" + System.getProperty("java.library.path") + "): " + e.getMessage());
        }
        String file = System.mapLibraryName(name);
        for (File directory : installedDirectories()) {
            File candidate = new File(directory, file);
            if (!candidate.isFile()) {
                tried.add(candidate + ": no such file");
                continue;
            }
            try {
                System.load(candidate.getPath());
                loaded = true;
                return;
            } catch (UnsatisfiedLinkError e) {
                tried.add(candidate + ": " + e.getMessage());
            }
        }
        throw new UnsatisfiedLinkError("the native library " + file + " was not found; tried "
                + String.join("; ", tried));
    }

    /**
     * Where an installed tree keeps the library: PREFIX/lib/TRIPLET/jni beside
     * PREFIX/share/java that holds this jar (a per-user install under
     * ~/.local included), then /usr/lib/TRIPLET/jni and /usr/lib/jni.
     */
    static List<File> installedDirectories() {
        Set<File> directories = new LinkedHashSet<>();
        String triplet = triplet(System.getProperty("os.arch", ""));
        File prefix = installPrefixOfJar();
        if (prefix != null) {
            directories.add(new File(prefix, "lib/" + triplet + "/jni"));
            directories.add(new File(prefix, "lib/jni"));
        }
        directories.add(new File("/usr/lib/" + triplet + "/jni"));
        directories.add(new File("/usr/lib/jni"));
        return new ArrayList<>(directories);
    }

    /** Debian's multiarch triplet of the JVM's architecture. */
    static String triplet(String arch) {
        String a = arch.toLowerCase(Locale.ROOT);
        if (a.equals("amd64") || a.equals("x86_64")) {
            return "x86_64-linux-gnu";
        }
        if (a.equals("x86") || a.matches("i[3-6]86")) {
            return "i386-linux-gnu";
        }
        if (a.equals("aarch64") || a.equals("arm64")) {
            return "aarch64-linux-gnu";
        }
        if (a.equals("arm")) {
            return "arm-linux-gnueabihf";
        }
        return a + "-linux-gnu";
    }

    /** PREFIX when this class comes from a jar in PREFIX/share/java; else null. */
    private static File installPrefixOfJar() {
        try {
            CodeSource source = LibraryLoader.class.getProtectionDomain().getCodeSource();
            if (source == null || source.getLocation() == null) {
                return null;
            }
            File jar = new File(source.getLocation().toURI()).getCanonicalFile();
            File java = jar.getParentFile();
            File share = java == null ? null : java.getParentFile();
            if (java == null || share == null || !java.getName().equals("java") || !share.getName().equals("share")) {
                return null;
            }
            return share.getParentFile();
        } catch (URISyntaxException | java.io.IOException | SecurityException | IllegalArgumentException e) {
            return null;
        }
    }
}

package kvo.sim;

import java.util.ArrayList;
import java.util.List;

/**
 * Hooks at the opens of this process, which the preloaded simulator sees
 * before libc: a symbolic link retargeted at the moment a path is opened (as
 * another user who may write to the link's directory can do at the worst
 * moment, here at a point the test chooses), and the opens made under a path
 * prefix, with their flags.
 */
public final class Opens {
    static {
        TestNative.load();
    }

    /** O_CLOEXEC of Linux, the same on x86_64 and i386. */
    public static final int O_CLOEXEC = 02000000;

    /** One open: its path and flags. */
    public record Open(String path, int flags) {
        public boolean closesOnExec() {
            return (flags & O_CLOEXEC) != 0;
        }

        @Override
        public String toString() {
            return "open(\"" + path + "\", 0" + Integer.toOctalString(flags) + ")";
        }
    }

    private Opens() {}

    /** At the next open of opened (the path exactly as given to open), link is made to lead to newTarget first. */
    public static native void swapLinkAt(String opened, String link, String newTarget);

    /** Records every open whose path starts with prefix, from now until {@link #stopRecording}. */
    public static native void startRecording(String prefix);

    /** The opens recorded since {@link #startRecording}, in their order; recording ends. */
    public static List<Open> stopRecording() {
        List<Open> opens = new ArrayList<>();
        for (String record : stopRecording0()) {
            int space = record.indexOf(' ');
            opens.add(new Open(record.substring(space + 1), Integer.parseUnsignedInt(record.substring(0, space), 16)));
        }
        return opens;
    }

    private static native String[] stopRecording0();
}

package kvo.sim;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * stty on a terminal: its settings seen and set with the system's own tool,
 * a second view of the line, independent of the library's.
 */
public final class Stty {
    private Stty() {}

    /** stty -F path arguments...; its output, or IOException when it fails. */
    public static String run(String path, String... arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("stty", "-F", path));
        command.addAll(Arrays.asList(arguments));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        // The JVM's preloads are built for its own architecture, which stty need not share.
        builder.environment().remove("LD_PRELOAD");
        Process process = builder.start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IOException("stty " + command + " failed: " + output);
        }
        return output;
    }

    /** True when stty's listing (-a) shows the flag set (as "ixon", not "-ixon"). */
    public static boolean shows(String listing, String flag) {
        for (String word : listing.split("[\\s;]+")) {
            if (word.equals(flag)) {
                return true;
            }
            if (word.equals("-" + flag)) {
                return false;
            }
        }
        throw new AssertionError("stty does not list " + flag + ": " + listing);
    }
}

package kvo.sim;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Runs stty on a terminal, to see its settings with the system's own tool. */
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
}

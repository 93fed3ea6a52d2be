package kvo.bench;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/** A far-end process (velk-bench-far) holding pty pairs and playing one role. */
final class FarEnd implements AutoCloseable {
    private final Process process;
    private final BufferedReader out;
    private final List<String> slaves = new ArrayList<>();

    private FarEnd(Process process) throws IOException {
        this.process = process;
        this.out = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        for (String line; (line = out.readLine()) != null && !line.equals("READY");) {
            if (line.startsWith("SLAVE ")) {
                slaves.add(line.substring(6));
            }
        }
        if (slaves.isEmpty()) {
            throw new IOException("the far end made no pty pair (its error is above)");
        }
    }

    static FarEnd start(List<String> prefix, String binary, Object... roleAndArgs) throws IOException {
        List<String> command = new ArrayList<>(prefix);
        command.add(binary);
        for (Object arg : roleAndArgs) {
            command.add(String.valueOf(arg));
        }
        return new FarEnd(NativeHelpers.child(command).redirectError(ProcessBuilder.Redirect.INHERIT).start());
    }

    String slave() {
        return slaves.get(0);
    }

    String[] slaves() {
        return slaves.toArray(new String[0]);
    }

    /** The next line the far end prints (e.g. "DONE misses=0"), or null at its end. */
    String nextLine() throws IOException {
        return out.readLine();
    }

    @Override
    public void close() throws Exception {
        process.getOutputStream().close();
        if (!process.waitFor(5, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
        }
    }
}

package kvo.settings;

import static org.junit.jupiter.api.Assertions.*;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A JVM that ends without closing its port leaves the driver record as the
 * library found it: the custom divisor and the low-latency flag it set are
 * undone at exit. The simulated device reports its record after every exit
 * hook of the library has run (VELK_SIM_EXIT_REPORT).
 */
class ExitHookTest {
    @ParameterizedTest
    @ValueSource(strings = {"exit", "return", "wait"})
    void theDriverRecordIsAsFoundAfterTheJvmEnds(String end) throws Exception {
        Path report = Files.createTempFile("velk-exit", ".report");
        try {
            // This JVM's java, library path, test library and class path; the preload comes
            // with the environment.
            List<String> command = List.of(ProcessHandle.current().info().command().orElseThrow(), "-Xcheck:jni",
                    "-XX:-UsePerfData", "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-Dvelk.testlib=" + System.getProperty("velk.testlib"),
                    "-cp", System.getProperty("java.class.path"), PortLeftOpen.class.getName(), "/dev/ttyUSB_exit", end);
            ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
            builder.environment().put("VELK_SIM_EXIT_REPORT", report.toString());
            Process child = builder.start();
            List<String> output = new ArrayList<>();
            try (BufferedReader out = new BufferedReader(new InputStreamReader(child.getInputStream(),
                    StandardCharsets.UTF_8))) {
                for (String line; (line = out.readLine()) != null;) {
                    System.out.println("child: " + line);
                    output.add(line);
                    if (line.startsWith("open ") && end.equals("wait")) {
                        child.toHandle().destroy();  // SIGTERM
                    }
                }
            }
            assertTrue(child.waitFor(30, TimeUnit.SECONDS), "child did not end");
            assertEquals(end.equals("wait") ? 143 : 0, child.exitValue(), output.toString());
            assertEquals(List.of(String.format("flags=0x%x divisor=0", PortLeftOpen.ASYNC_SKIP_TEST)),
                    Files.readAllLines(report), "driver record after the JVM ended (" + end + "); child: " + output);
            // While open: the custom divisor, the custom flag and the low-latency flag.
            assertTrue(output.contains("open flags=0x2070 divisor=230"), output.toString());
        } finally {
            Files.delete(report);
        }
    }
}

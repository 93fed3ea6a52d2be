package kvo.library;

import static org.junit.jupiter.api.Assertions.*;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.regex.Pattern;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

import kvo.io.VELKPort;
import kvo.sim.ChildJvm;
import kvo.sim.ChildMain;
import kvo.sim.ExpectedTexts;

/** Load and unload lines and the SIGIO set-up, each in a fresh JVM. */
class LoadHooksTest {
    private static final String LOAD_LINE = ExpectedTexts.of("load_line");
    private static final String UNLOAD_LINE = ExpectedTexts.of("unload_line");

    @Test
    void loadWritesOneLineToStandardOutput() throws Exception {
        try (ChildJvm child = ChildJvm.start("load")) {
            assertEquals(0, child.waitFor(), child.stderr());
            assertEquals(LOAD_LINE, child.stdout());
        }
    }

    @Test
    void unloadWritesOneLineAfterTheLoadLine() throws Exception {
        // The class literal loads the class without initializing it: no library load here.
        String jar = Path.of(VELKPort.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
        String withoutJar = String.join(File.pathSeparator, List.of(
                System.getProperty("java.class.path").split(File.pathSeparator)).stream()
                .filter(entry -> !entry.equals(jar)).toList());
        try (ChildJvm child = ChildJvm.of(UnloadMain.class).classPath(withoutJar).start(jar)) {
            assertEquals(0, child.waitFor(), child.stderr());
            assertEquals(LOAD_LINE + UNLOAD_LINE, child.stdout());
        }
    }

    /**
     * VELK_TRACE switches the trace channels on, read at load: 1 for report,
     * 2 for report_verbose too, each text on standard error after the
     * calling function's name. Standard output stays as it is at every level.
     */
    @Test
    void theTraceSwitchSendsTheTraceChannelsToStandardError() throws Exception {
        String composed = ExpectedTexts.of("trace_unknown_port_type", "code", 99);
        String constant = ExpectedTexts.of("trace_buffer_size_not_implemented");
        Pattern verbose = Pattern.compile("(?m)^velk trace: drain_output: trying tcdrain$");
        record Level(String setting, boolean report, boolean verbose) {}
        for (Level level : List.of(new Level(null, false, false), new Level("0", false, false),
                new Level("yes", false, false), new Level("1", true, false), new Level("2", true, true))) {
            try (ChildJvm child = ChildJvm.of(ChildMain.class).env("VELK_TRACE", level.setting())
                    .start("trace", "/dev/ttyUSB0")) {
                String what = "VELK_TRACE=" + level.setting() + ": ";
                assertEquals(0, child.waitFor(), what + child.stderr());
                assertEquals(LOAD_LINE, child.stdout(), what);
                String err = child.stderr();
                assertTrue(err.endsWith("done=true\n"), what + err);
                assertEquals(level.report(), err.contains(composed), what + err);
                assertEquals(level.report(), err.contains(constant), what + err);
                assertEquals(level.verbose(), verbose.matcher(err).find(), what + err);
                if (!level.report()) {
                    assertEquals("done=true\n", err, what);
                }
            }
        }
    }

    @Test
    void initializeIgnoresSigioAtItsDefault() throws Exception {
        try (ChildJvm child = ChildJvm.start("sigio")) {
            assertEquals(0, child.waitFor(), child.stderr());
            assertEquals("before=default\nafter=ignored\nagain=ignored\n", child.stderr());
        }
    }

    @Test
    void initializeKeepsAHandlerAndOpenPortsRaiseSigio() throws Exception {
        try (ChildJvm child = ChildJvm.start("sigio-handler", "/dev/ttyUSB0")) {
            assertEquals(0, child.waitFor(), child.stderr());
            assertEquals("before=caught\nafter=caught\nraised=true\n", child.stderr());
        }
    }

    /** A port set up without Initialize, by name or by open, makes SIGIO harmless itself. */
    @ParameterizedTest
    @ValueSource(strings = {"by-name", "open"})
    void firstPortWithoutInitializeSurvivesSigio(String how) throws Exception {
        try (ChildJvm child = ChildJvm.start("sigio-uninitialized", "/dev/ttyUSB0", how)) {
            int exit = child.waitFor();
            if (exit != 0) {
                // The lock of a child killed while it held the port would trouble the next test.
                Files.deleteIfExists(Path.of("/var/lock/LCK..ttyUSB0"));
            }
            String expected = "before=default\n" + (how.equals("by-name") ? "prepared=true\n" : "")
                    + "set-up=ignored\nread=x\n";
            assertEquals(expected, child.stderr(), "exit " + exit);
            assertEquals(0, exit);
        }
    }
}

package kvo.tools;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** A terminal's settings as stty reads them from the kernel: a second opinion beside the library's. */
record Stty(int speed, Set<String> flags) {
    private static final Pattern SPEED = Pattern.compile("speed (\\d+) baud");

    static Stty read(Path terminal) throws IOException, InterruptedException {
        String text = run(terminal, "-a");
        Matcher speed = SPEED.matcher(text);
        return new Stty(speed.find() ? Integer.parseInt(speed.group(1)) : -1,
                new HashSet<>(Arrays.asList(text.split("[\\s;]+"))));
    }

    /** All of the terminal's settings in stty's own form (stty -g), for {@link #restore}. */
    static String save(Path terminal) throws IOException, InterruptedException {
        return run(terminal, "-g").strip();
    }

    /**
     * Puts back the settings that {@link #save} gave, and checks that the
     * terminal holds them. stty's own verdict is not taken: on a
     * pseudo-terminal it reports "unable to perform all requested
     * operations" for settings that it did put back in full.
     */
    static void restore(Path terminal, String saved) throws IOException, InterruptedException {
        String said = stty(terminal, saved).text();
        if (!save(terminal).equals(saved)) {
            throw new IOException("its settings could not be put back (" + said.strip() + ")");
        }
    }

    private record Result(int status, String text) {
    }

    /** stty -F terminal with arguments; its output, or an IOException with what it said. */
    private static String run(Path terminal, String arguments) throws IOException, InterruptedException {
        Result result = stty(terminal, arguments);
        if (result.status() != 0) {
            throw new IOException("its settings cannot be read: " + result.text().strip());
        }
        return result.text();
    }

    /** stty in the C locale: its words ("speed 4800 baud") are read here, and other languages translate them. */
    private static Result stty(Path terminal, String arguments) throws IOException, InterruptedException {
        ProcessBuilder builder = Programs.of("stty", "-F", terminal.toString(), arguments);
        builder.environment().put("LC_ALL", "C");
        Process stty = builder.start();
        String text = new String(stty.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!stty.waitFor(5, TimeUnit.SECONDS)) {
            stty.destroyForcibly();
            throw new IOException("stty did not end");
        }
        return new Result(stty.exitValue(), text);
    }

    /** Data bits, from the character size flag; -1 when stty showed none. */
    int dataBits() {
        for (int bits = 5; bits <= 8; bits++) {
            if (flags.contains("cs" + bits)) {
                return bits;
            }
        }
        return -1;
    }

    boolean has(String... wanted) {
        return flags.containsAll(Arrays.asList(wanted));
    }

    /** The line as stty shows it: speed, character size, stop bits and parity, e.g. "19200 baud cs8 cstopb -parenb". */
    String line() {
        StringBuilder shown = new StringBuilder(speed + " baud");
        for (String size : new String[] {"cs5", "cs6", "cs7", "cs8"}) {
            if (flags.contains(size)) {
                shown.append(' ').append(size);
            }
        }
        for (String flag : new String[] {"cstopb", "parenb", "parodd"}) {
            shown.append(' ').append(flags.contains(flag) ? flag : "-" + flag);
        }
        return shown.toString();
    }
}

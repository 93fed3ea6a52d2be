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
        Process stty = Programs.of("stty", "-F", terminal.toString(), "-a").start();
        String text = new String(stty.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!stty.waitFor(5, TimeUnit.SECONDS) || stty.exitValue() != 0) {
            throw new IOException("stty could not read " + terminal + ": " + text.strip());
        }
        Matcher speed = SPEED.matcher(text);
        return new Stty(speed.find() ? Integer.parseInt(speed.group(1)) : -1,
                new HashSet<>(Arrays.asList(text.split("[\\s;]+"))));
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

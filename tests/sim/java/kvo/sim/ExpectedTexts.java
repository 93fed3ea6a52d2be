package kvo.sim;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The library's texts as the whole suite expects them, read from
 * tests/expected-texts (its path in the system property
 * "velk.expected_texts", which every JVM test gets): the same file the C++
 * and shell tests read. No JUnit, so that any program of the tests may use it.
 */
public final class ExpectedTexts {
    private static final Pattern LINE = Pattern.compile("([a-z_]+): (.*)");
    private static final Pattern KEY = Pattern.compile("\\{([a-z_]+)(?::([0-9]+))?\\}");
    private static final Map<String, String> TEXTS = read();

    private ExpectedTexts() {}

    /**
     * The text called name, its keys filled from keysAndValues ("path",
     * "/var/lock/LCK..ttyUSB0", ...). A key the text has and the call does not
     * give, or one the call gives and the text does not have, is a mistake of
     * the test: IllegalArgumentException.
     */
    public static String of(String name, Object... keysAndValues) {
        String text = TEXTS.get(name);
        if (text == null) {
            throw new IllegalArgumentException("no text \"" + name + "\" in " + file());
        }
        Map<String, String> values = pairs(name, keysAndValues);
        Set<String> used = new HashSet<>();
        Matcher key = KEY.matcher(text);
        StringBuilder filled = new StringBuilder();
        while (key.find()) {
            String value = values.get(key.group(1));
            if (value == null) {
                throw new IllegalArgumentException("text \"" + name + "\" needs a value for " + key.group(1));
            }
            used.add(key.group(1));
            String shown = key.group(2) == null ? value : String.format("%" + key.group(2) + "s", value);
            key.appendReplacement(filled, Matcher.quoteReplacement(shown));
        }
        key.appendTail(filled);
        if (!used.equals(values.keySet())) {
            throw new IllegalArgumentException("text \"" + name + "\" has no key of " + values.keySet());
        }
        return filled.toString();
    }

    private static Map<String, String> pairs(String name, Object... keysAndValues) {
        if (keysAndValues.length % 2 != 0) {
            throw new IllegalArgumentException("text \"" + name + "\": keys and values go in pairs");
        }
        Map<String, String> values = new HashMap<>();
        for (int i = 0; i < keysAndValues.length; i += 2) {
            values.put(keysAndValues[i].toString(), String.valueOf(keysAndValues[i + 1]));
        }
        return values;
    }

    private static Path file() {
        String path = System.getProperty("velk.expected_texts");
        if (path == null) {
            throw new IllegalStateException("no system property velk.expected_texts (tests/CMakeLists.txt sets it)");
        }
        return Path.of(path);
    }

    private static Map<String, String> read() {
        Map<String, String> texts = new HashMap<>();
        try {
            for (String line : Files.readAllLines(file(), StandardCharsets.UTF_8)) {
                if (line.isEmpty() || line.startsWith("#")) {
                    continue;
                }
                Matcher m = LINE.matcher(line);
                if (!m.matches()) {
                    throw new IllegalStateException("not \"NAME: TEXT\" in " + file() + ": " + line);
                }
                texts.put(m.group(1), unescaped(m.group(2)));
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return texts;
    }

    /** \n, \t and \\ as the characters they stand for; any other backslash is a mistake in the file. */
    private static String unescaped(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c != '\\') {
                out.append(c);
                continue;
            }
            char next = i + 1 < text.length() ? text.charAt(++i) : ' ';
            switch (next) {
                case 'n' -> out.append('\n');
                case 't' -> out.append('\t');
                case '\\' -> out.append('\\');
                default -> throw new IllegalStateException("unknown escape \\" + next + " in " + file() + ": " + text);
            }
        }
        return out.toString();
    }
}

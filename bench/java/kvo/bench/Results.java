package kvo.bench;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * The figures of one run: per row (figure and metric) the value of each
 * contender in each repetition. Prints the table of medians with their spread
 * and the ratios of the library to the others, each ratio taken within a
 * repetition (so the machine's drift between repetitions cancels), and writes
 * the same as JSON.
 */
final class Results {
    static final String LIB = "velk", REF = "C", PEER = "jSSC";
    private static final List<String> COLUMNS = List.of(LIB, REF, PEER);

    /**
     * A goal: the library's value at most max times that of against, in the
     * same repetition; for a goal made by atLeast, at least that many times.
     */
    static final class Goal {
        final String against;
        final double max;
        final boolean atLeast;

        Goal(String against, double max) {
            this(against, max, false);
        }

        private Goal(String against, double bound, boolean atLeast) {
            this.against = against;
            this.max = bound;
            this.atLeast = atLeast;
        }

        /** The library's value at least min times that of against (a throughput). */
        static Goal atLeast(String against, double min) {
            return new Goal(against, min, true);
        }

        boolean met(double ratio) {
            return atLeast ? ratio >= max : ratio <= max;
        }
    }

    static final class Row {
        final String figure, metric;
        final List<Goal> goals = new ArrayList<>();
        /** contender -> value per repetition (NaN where that repetition failed). */
        final Map<String, List<Double>> values = new LinkedHashMap<>();

        Row(String figure, String metric) {
            this.figure = figure;
            this.metric = metric;
        }

        void add(String contender, int rep, double value) {
            List<Double> list = values.computeIfAbsent(contender, k -> new ArrayList<>());
            while (list.size() <= rep) {
                list.add(Double.NaN);
            }
            list.set(rep, value);
        }

        double[] of(String contender) {
            List<Double> list = values.getOrDefault(contender, List.of());
            return list.stream().mapToDouble(Double::doubleValue).filter(v -> !Double.isNaN(v)).toArray();
        }

        /** Library ÷ other, repetition by repetition. */
        double[] ratios(String other) {
            List<Double> a = values.getOrDefault(LIB, List.of()), b = values.getOrDefault(other, List.of());
            List<Double> r = new ArrayList<>();
            for (int i = 0; i < Math.min(a.size(), b.size()); ++i) {
                if (!a.get(i).isNaN() && !b.get(i).isNaN() && b.get(i) != 0) {
                    r.add(a.get(i) / b.get(i));
                }
            }
            return r.stream().mapToDouble(Double::doubleValue).toArray();
        }
    }

    private final Map<String, Row> rows = new LinkedHashMap<>();
    private final Map<String, String> meta = new LinkedHashMap<>();

    Row row(String figure, String metric, Goal... goals) {
        return rows.computeIfAbsent(figure + "\u0000" + metric, k -> {
            Row row = new Row(figure, metric);
            row.goals.addAll(Arrays.asList(goals));
            return row;
        });
    }

    void meta(String key, String value) {
        meta.put(key, value);
    }

    static double median(double[] v) {
        if (v.length == 0) {
            return Double.NaN;
        }
        double[] s = v.clone();
        Arrays.sort(s);
        return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
    }

    static double percentile(long[] samples, double p) {
        long[] s = samples.clone();
        Arrays.sort(s);
        int index = (int) Math.ceil(p / 100.0 * s.length) - 1;
        return s[Math.max(0, Math.min(s.length - 1, index))];
    }

    private static double min(double[] v) {
        return Arrays.stream(v).min().orElse(Double.NaN);
    }

    private static double max(double[] v) {
        return Arrays.stream(v).max().orElse(Double.NaN);
    }

    private static String num(double v) {
        if (Double.isNaN(v)) {
            return "-";
        }
        double a = Math.abs(v);
        String f = a >= 1000 ? "%.0f" : a >= 100 ? "%.1f" : a >= 10 ? "%.2f" : a >= 1 ? "%.3f" : a == 0 ? "%.0f" : "%.3g";
        return String.format(Locale.ROOT, f, v);
    }

    private static String spread(double[] v) {
        if (v.length == 0) {
            return "n/a";
        }
        if (v.length == 1) {
            return num(v[0]);
        }
        return num(median(v)) + " [" + num(min(v)) + "–" + num(max(v)) + "]";
    }

    private static String ratio(double[] r) {
        return r.length == 0 ? "-" : String.format(Locale.ROOT, "%.2f×", median(r));
    }

    private static String verdicts(Row row) {
        List<String> parts = new ArrayList<>();
        for (Goal g : row.goals) {
            double[] r = row.ratios(g.against);
            String state = r.length == 0 ? "n/a" : g.met(median(r)) ? "meets" : "misses";
            parts.add(String.format(Locale.ROOT, "%s%.2f× %s %s", g.atLeast ? "≥" : "≤", g.max, g.against, state));
        }
        return String.join(", ", parts);
    }

    /** The rows, those of one figure together, figures in the order they were first measured. */
    private List<Row> byFigure() {
        Map<String, List<Row>> figures = new LinkedHashMap<>();
        for (Row row : rows.values()) {
            figures.computeIfAbsent(row.figure, k -> new ArrayList<>()).add(row);
        }
        List<Row> ordered = new ArrayList<>();
        figures.values().forEach(ordered::addAll);
        return ordered;
    }

    /** Set when the peer could not be loaded: its columns say so instead of a figure. */
    String peerAbsent;

    private String peerSpread(Row row) {
        return peerAbsent != null ? peerAbsent : spread(row.of(PEER));
    }

    private String peerRatio(Row row) {
        return peerAbsent != null ? peerAbsent : ratio(row.ratios(PEER));
    }

    void printTable(PrintStream out) {
        String[] header = {"figure", "metric", "velk median [min–max]", "C reference", "jSSC", "velk/C", "velk/jSSC",
                "goal"};
        List<String[]> lines = new ArrayList<>();
        lines.add(header);
        String lastFigure = null;
        for (Row row : byFigure()) {
            lines.add(new String[] {row.figure.equals(lastFigure) ? "" : row.figure, row.metric, spread(row.of(LIB)),
                    spread(row.of(REF)), peerSpread(row), ratio(row.ratios(REF)), peerRatio(row),
                    verdicts(row)});
            lastFigure = row.figure;
        }
        printAligned(lines, out);
    }

    /** Lines of cells in left-aligned columns, the first line a header underlined with dashes. */
    static void printAligned(List<String[]> lines, PrintStream out) {
        int columns = lines.get(0).length;
        int[] width = new int[columns];
        Arrays.fill(width, 1);
        for (String[] line : lines) {
            for (int i = 0; i < line.length; ++i) {
                width[i] = Math.max(width[i], line[i].length());
            }
        }
        for (int l = 0; l < lines.size(); ++l) {
            StringBuilder b = new StringBuilder();
            for (int i = 0; i < columns; ++i) {
                b.append(String.format("%-" + width[i] + "s", lines.get(l)[i])).append(i + 1 < columns ? "  " : "");
            }
            out.println(b.toString().stripTrailing());
            if (l == 0) {
                out.println("-".repeat(b.length()));
            }
        }
    }

    // ---- JSON ------------------------------------------------------------

    private static String quote(String s) {
        StringBuilder b = new StringBuilder("\"");
        for (char c : s.toCharArray()) {
            if (c == '"' || c == '\\') {
                b.append('\\').append(c);
            } else if (c < 0x20) {
                b.append(String.format("\\u%04x", (int) c));
            } else {
                b.append(c);
            }
        }
        return b.append('"').toString();
    }

    private static String jnum(double v) {
        return Double.isNaN(v) || Double.isInfinite(v) ? "null" : String.format(Locale.ROOT, "%.6g", v);
    }

    private static String stats(double[] v) {
        StringBuilder b = new StringBuilder("{\"median\": " + jnum(median(v)) + ", \"min\": " + jnum(min(v))
                + ", \"max\": " + jnum(max(v)) + ", \"values\": [");
        for (int i = 0; i < v.length; ++i) {
            b.append(i > 0 ? ", " : "").append(jnum(v[i]));
        }
        return b.append("]}").toString();
    }

    void writeJson(Path file) throws IOException {
        StringBuilder b = new StringBuilder("{\n  \"meta\": {");
        int m = 0;
        for (Map.Entry<String, String> e : meta.entrySet()) {
            b.append(m++ > 0 ? ", " : "").append(quote(e.getKey())).append(": ").append(quote(e.getValue()));
        }
        b.append("},\n  \"rows\": [");
        int r = 0;
        for (Row row : byFigure()) {
            b.append(r++ > 0 ? "," : "").append("\n    {\"figure\": ").append(quote(row.figure))
                    .append(", \"metric\": ").append(quote(row.metric)).append(",\n     \"contenders\": {");
            int c = 0;
            for (String name : COLUMNS) {
                if (row.values.containsKey(name)) {
                    b.append(c++ > 0 ? ", " : "").append(quote(name)).append(": ").append(stats(row.of(name)));
                }
            }
            b.append("},\n     \"ratios\": {");
            int q = 0;
            for (String other : List.of(REF, PEER)) {
                double[] ratios = row.ratios(other);
                if (ratios.length > 0) {
                    b.append(q++ > 0 ? ", " : "").append(quote(LIB + "/" + other)).append(": ").append(stats(ratios));
                }
            }
            b.append("},\n     \"goals\": [");
            for (int g = 0; g < row.goals.size(); ++g) {
                Goal goal = row.goals.get(g);
                double med = median(row.ratios(goal.against));
                b.append(g > 0 ? ", " : "").append("{\"against\": ").append(quote(goal.against))
                        .append(goal.atLeast ? ", \"min_ratio\": " : ", \"max_ratio\": ").append(jnum(goal.max))
                        .append(", \"met\": ").append(Double.isNaN(med) ? "null" : String.valueOf(goal.met(med)))
                        .append("}");
            }
            b.append("]}");
        }
        b.append("\n  ]\n}\n");
        Files.write(file, b.toString().getBytes(StandardCharsets.UTF_8));
    }
}

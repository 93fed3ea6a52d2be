package kvo.bench;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

/**
 * Two runs of the benchmark side by side: for every row, the library's ratio
 * to each other contender in the old run and now, and how much it moved. A
 * ratio more than {@value #WORSE_PERCENT} % worse than before is marked: each
 * ratio is taken within a repetition, so the machine's drift between the two
 * runs cancels and a marked row is a finding until it is measured again. Rows
 * with no other contender compare the library's own figure.
 *
 * <pre>
 * java kvo.bench.Compare OLD.json NEW.json
 * </pre>
 */
public final class Compare {
    static final int WORSE_PERCENT = 20;
    private static final String MARK = "WORSE";

    private Compare() {}

    /** One row of a run: its figure, metric, and the medians of its ratios (or of the library's figure alone). */
    private static final class Row {
        final String figure, metric;
        final Map<String, Double> medians = new LinkedHashMap<>();

        Row(String figure, String metric) {
            this.figure = figure;
            this.metric = metric;
        }

        String key() {
            return figure + "\u0000" + metric;
        }
    }

    /** Throughputs and rates of work done are better higher; times, costs and counts of calls better lower. */
    static boolean higherIsBetter(String metric) {
        return metric.contains("MB/s") || metric.startsWith("cycles/s");
    }

    /** How much worse now is than old, in percent (negative: better); NaN when either is missing. */
    static double percentWorse(String metric, double old, double now) {
        if (Double.isNaN(old) || Double.isNaN(now)) {
            return Double.NaN;
        }
        if (old == 0) {
            return now == 0 ? 0 : (higherIsBetter(metric) ? -1 : 1) * Math.signum(now) * Double.POSITIVE_INFINITY;
        }
        double change = (now - old) / Math.abs(old) * 100;
        return higherIsBetter(metric) ? -change : change;
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Row> rowsOf(Path file) throws IOException {
        Object parsed = new Json(new String(Files.readAllBytes(file), StandardCharsets.UTF_8)).value();
        Map<String, Row> rows = new LinkedHashMap<>();
        for (Object o : (List<Object>) ((Map<String, Object>) parsed).get("rows")) {
            Map<String, Object> r = (Map<String, Object>) o;
            Row row = new Row((String) r.get("figure"), (String) r.get("metric"));
            Map<String, Object> ratios = (Map<String, Object>) r.get("ratios");
            for (Map.Entry<String, Object> e : ratios.entrySet()) {
                row.medians.put(e.getKey(), median(e.getValue()));
            }
            Map<String, Object> contenders = (Map<String, Object>) r.get("contenders");
            if (row.medians.isEmpty() && contenders.containsKey(Results.LIB)) {
                row.medians.put(Results.LIB, median(contenders.get(Results.LIB)));
            }
            rows.put(row.key(), row);
        }
        return rows;
    }

    @SuppressWarnings("unchecked")
    private static double median(Object stats) {
        Object m = ((Map<String, Object>) stats).get("median");
        return m instanceof Double ? (Double) m : Double.NaN;
    }

    private static String num(double v) {
        return Double.isNaN(v) ? "-" : String.format(Locale.ROOT, v >= 100 ? "%.1f" : v >= 10 ? "%.2f" : "%.3f", v);
    }

    /** The rows of now, in its order, then those only the old run has. */
    private static List<Row> rowOrder(Map<String, Row> before, Map<String, Row> now) {
        List<Row> order = new ArrayList<>(now.values());
        for (Row old : before.values()) {
            if (!now.containsKey(old.key())) {
                order.add(old);
            }
        }
        return order;
    }

    /** The ratios of a row in either run. */
    private static List<String> ratiosOf(Row old, Row current) {
        List<String> ratios = new ArrayList<>();
        for (Row run : new Row[] {current, old}) {
            if (run != null) {
                run.medians.keySet().stream().filter(k -> !ratios.contains(k)).forEach(ratios::add);
            }
        }
        return ratios;
    }

    private static String change(Row old, Row current, double worse) {
        if (old == null || current == null) {
            return old == null ? "new row" : "not measured now";
        }
        if (Double.isNaN(worse) || Double.isInfinite(worse)) {
            return Double.isNaN(worse) ? "-" : worse > 0 ? "was 0" : "from 0";
        }
        long rounded = Math.round(worse);
        return rounded == 0 ? "0 %" : String.format(Locale.ROOT, "%+d %%", -rounded);
    }

    /** The table of the comparison; answers the number of marked ratios. */
    static int print(Path oldFile, Path newFile, PrintStream out) throws IOException {
        Map<String, Row> before = rowsOf(oldFile), now = rowsOf(newFile);
        List<String[]> lines = new ArrayList<>();
        lines.add(new String[] {"figure", "metric", "ratio", "old", "now", "change", ""});
        int marked = 0;
        String lastFigure = null, lastMetric = null;
        for (Row row : rowOrder(before, now)) {
            Row old = before.get(row.key()), current = now.get(row.key());
            for (String ratio : ratiosOf(old, current)) {
                double o = old != null ? old.medians.getOrDefault(ratio, Double.NaN) : Double.NaN;
                double n = current != null ? current.medians.getOrDefault(ratio, Double.NaN) : Double.NaN;
                if (Double.isNaN(o) && Double.isNaN(n)) {
                    continue;  // measured in neither run (a counter the machine lacks)
                }
                double worse = percentWorse(row.metric, o, n);
                boolean isWorse = worse > WORSE_PERCENT;
                marked += isWorse ? 1 : 0;
                boolean sameFigure = row.figure.equals(lastFigure);
                lines.add(new String[] {sameFigure ? "" : row.figure,
                        sameFigure && row.metric.equals(lastMetric) ? "" : row.metric,
                        ratio.equals(Results.LIB) ? "velk alone" : ratio, num(o), num(n), change(old, current, worse),
                        isWorse ? MARK : ""});
                lastFigure = row.figure;
                lastMetric = row.metric;
            }
        }
        out.println("Compared with " + oldFile + " (change: + better, - worse; " + MARK + ": more than "
                + WORSE_PERCENT + " % worse)");
        Results.printAligned(lines, out);
        out.println(marked == 0 ? "No ratio got more than " + WORSE_PERCENT + " % worse."
                                : marked + (marked == 1 ? " ratio" : " ratios") + " got more than " + WORSE_PERCENT + " % worse.");
        return marked;
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 2) {
            System.err.println("usage: java kvo.bench.Compare OLD.json NEW.json");
            System.exit(2);
        }
        print(Paths.get(args[0]), Paths.get(args[1]), System.out);
    }

    /** Just enough JSON for the benchmark's own files: objects, arrays, strings, numbers, true, false, null. */
    static final class Json {
        private final String text;
        private int at;

        Json(String text) {
            this.text = text;
        }

        Object value() {
            skipBlanks();
            char c = text.charAt(at);
            switch (c) {
            case '{': return object();
            case '[': return array();
            case '"': return string();
            default: return word();
            }
        }

        private Map<String, Object> object() {
            Map<String, Object> map = new LinkedHashMap<>();
            expect('{');
            if (next() == '}') {
                ++at;
                return map;
            }
            do {
                skipBlanks();
                String key = string();
                expect(':');
                map.put(key, value());
            } while (comma());
            expect('}');
            return map;
        }

        private List<Object> array() {
            List<Object> list = new ArrayList<>();
            expect('[');
            if (next() == ']') {
                ++at;
                return list;
            }
            do {
                list.add(value());
            } while (comma());
            expect(']');
            return list;
        }

        private String string() {
            expect('"');
            StringBuilder b = new StringBuilder();
            for (char c; (c = text.charAt(at++)) != '"';) {
                if (c != '\\') {
                    b.append(c);
                    continue;
                }
                char e = text.charAt(at++);
                switch (e) {
                case 'u': b.append((char) Integer.parseInt(text.substring(at, at + 4), 16)); at += 4; break;
                case 'n': b.append('\n'); break;
                case 't': b.append('\t'); break;
                case 'r': b.append('\r'); break;
                case 'b': b.append('\b'); break;
                case 'f': b.append('\f'); break;
                default: b.append(e);
                }
            }
            return b.toString();
        }

        /** A number (as a Double), true, false or null. */
        private Object word() {
            int start = at;
            while (at < text.length() && ",}] \n\r\t".indexOf(text.charAt(at)) < 0) {
                ++at;
            }
            String w = text.substring(start, at);
            switch (w) {
            case "null": return null;
            case "true": return Boolean.TRUE;
            case "false": return Boolean.FALSE;
            default: return Double.parseDouble(w);
            }
        }

        private char next() {
            skipBlanks();
            return text.charAt(at);
        }

        private boolean comma() {
            if (next() != ',') {
                return false;
            }
            ++at;
            return true;
        }

        private void expect(char c) {
            if (next() != c) {
                throw new IllegalArgumentException("JSON: '" + c + "' expected at " + at);
            }
            ++at;
        }

        private void skipBlanks() {
            while (at < text.length() && Character.isWhitespace(text.charAt(at))) {
                ++at;
            }
        }
    }
}

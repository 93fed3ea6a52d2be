package kvo.vm;

import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Objects;

/** A named list of guest checks, run in order, with the assertions they use. */
abstract class GuestGroup {
    interface Check {
        void run() throws Exception;
    }

    interface LineCheck {
        void run(Adapter.Line line) throws Exception;
    }

    private final Map<String, Check> checks = new LinkedHashMap<>();

    final Map<String, Check> checks() {
        return checks;
    }

    final void check(String name, Check body) {
        checks.put(name, body);
    }

    /** The check once per adapter of the guest, named "ADAPTER: name". */
    final void checkEach(String name, LineCheck body) throws java.io.IOException {
        for (Adapter.Line line : Adapter.lines()) {
            checks.put(line.adapter.name + ": " + name, () -> body.run(line));
        }
    }

    static void expect(boolean condition, String what) {
        if (!condition) {
            throw new CheckFailed(what);
        }
    }

    static void expectEqual(Object expected, Object actual, String what) {
        if (!Objects.equals(expected, actual)) {
            throw new CheckFailed(what + ": expected " + expected + ", got " + actual);
        }
    }

    /** A figure for the test log, read by people rather than checked. */
    static void note(String text) {
        System.out.println("NOTE " + text);
    }

    static void expectBytes(byte[] expected, byte[] actual, String what) {
        int differ = Arrays.mismatch(expected, actual);
        if (differ >= 0) {
            throw new CheckFailed(what + ": expected " + expected.length + " bytes, got " + actual.length
                    + ", first difference at byte " + differ);
        }
    }

    /** Every byte value once, then the values again in another order: shows that no byte is altered. */
    static byte[] pattern(int length) {
        byte[] bytes = new byte[length];
        for (int i = 0; i < length; i++) {
            bytes[i] = (byte) (i < 256 ? i : i * 7 + i / 256);
        }
        return bytes;
    }
}

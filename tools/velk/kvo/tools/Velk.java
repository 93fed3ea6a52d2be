package kvo.tools;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * velk: the serial port library at work.
 * <ul>
 * <li>velk [demo]: the library on a virtual null-modem pair, step by step;</li>
 * <li>velk ports: the serial ports under /dev, whether they open, who holds their lock;</li>
 * <li>velk info [--force] DEVICE: line settings, modem lines, baud base and
 * divisor, with the line left as it was found; a system console only with --force;</li>
 * <li>velk monitor [--trace] DEVICE [SPEED]: every event of a port, until
 * Ctrl-C; with the library's trace on standard error (VELK_TRACE, which the
 * launcher sets for --trace).</li>
 * </ul>
 * Every failure is one line on standard error and a non-zero exit status.
 */
public final class Velk {
    static final String USAGE = "usage: velk [demo] | ports | info [--force] DEVICE | monitor [--trace] DEVICE [SPEED]";
    private static final int DEFAULT_SPEED = 9600;
    private static final int UNEXPECTED = 70;

    private Velk() {
    }

    public static void main(String[] args) {
        int status;
        try {
            status = run(args);
        } catch (VelkException e) {
            System.err.println("velk: " + e.getMessage());
            status = e.status;
        } catch (UnsatisfiedLinkError e) {
            System.err.println("velk: the library cannot be used: " + e.getMessage());
            status = VelkException.FAILED;
        } catch (Exception | Error e) {
            System.err.println("velk: unexpected " + e.getClass().getName() + ": " + e.getMessage());
            status = UNEXPECTED;
        }
        System.out.flush();
        System.exit(status);
    }

    private static int run(String[] given) throws Exception {
        String command = given.length == 0 ? "demo" : given[0];
        List<String> arguments = new ArrayList<>(Arrays.asList(given));
        boolean force = command.equals("info") && arguments.remove("--force");
        boolean trace = command.equals("monitor") && arguments.remove("--trace");
        String[] args = arguments.toArray(new String[0]);
        switch (command) {
            case "demo":
                expectArguments(args, 0, 0);
                return new Demo(System.out).run();
            case "ports":
                expectArguments(args, 0, 0);
                return Ports.run(System.out);
            case "info":
                expectArguments(args, 1, 1);
                return Info.run(System.out, args[1], force);
            case "monitor":
                expectArguments(args, 1, 2);
                return Monitor.run(System.out, args[1], args.length > 2 ? speed(args[2]) : DEFAULT_SPEED, trace);
            case "help":
            case "-h":
            case "--help":
                System.out.println(USAGE);
                return 0;
            default:
                throw VelkException.usage("unknown command: " + command);
        }
    }

    private static void expectArguments(String[] args, int least, int most) {
        int given = args.length - 1;
        if (given < least || given > most) {
            throw VelkException.usage(args[0] + (given < least ? ": DEVICE is missing" : ": too many arguments"));
        }
    }

    private static int speed(String text) {
        try {
            int speed = Integer.parseInt(text);
            if (speed > 0) {
                return speed;
            }
        } catch (NumberFormatException e) {
            // reported below
        }
        throw VelkException.usage("SPEED must be a positive number of bits per second, not " + text);
    }
}

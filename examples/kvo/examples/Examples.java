package kvo.examples;

import java.util.Arrays;

/**
 * The examples of the kvo.io serial line API, run by name:
 *
 * <pre>
 * java -jar velk-examples.jar ask DEVICE [SPEED] [QUESTION]
 * java -jar velk-examples.jar read-registers DEVICE SPEED FRAMING SLAVE FIRST COUNT
 * java -jar velk-examples.jar watch-lines DEVICE [SECONDS]
 * </pre>
 *
 * The jar's manifest opts in to native access (Enable-Native-Access), which
 * JDK 24 and later ask of a program that loads a native library.
 */
public final class Examples {
    private Examples() {
    }

    /**
     * Runs the example named by the first argument with the others.
     *
     * @param args the example's name and its arguments
     * @throws Exception what the example raises
     */
    public static void main(String[] args) throws Exception {
        String name = args.length > 0 ? args[0] : "";
        String[] rest = args.length > 0 ? Arrays.copyOfRange(args, 1, args.length) : args;
        switch (name) {
            case "ask":
                AskInstrument.main(rest);
                break;
            case "read-registers":
                ReadHoldingRegisters.main(rest);
                break;
            case "watch-lines":
                WatchModemLines.main(rest);
                break;
            default:
                System.err.println("usage: velk-examples ask|read-registers|watch-lines DEVICE ...");
                System.exit(2);
        }
    }
}

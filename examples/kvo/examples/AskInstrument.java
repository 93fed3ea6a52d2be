package kvo.examples;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.time.Duration;
import kvo.io.LineSettings;
import kvo.io.LineTimeoutException;
import kvo.io.SerialLine;
import kvo.io.TimeoutMode;

/**
 * A request/response exchange with a line-oriented instrument (SCPI and
 * many others): sends a question ending in CR LF and prints the line it
 * answers, through the line's streams, giving up after 2 seconds.
 *
 * <pre>
 * AskInstrument DEVICE [SPEED] [QUESTION]      e.g. /dev/ttyUSB0 9600 "*IDN?"
 * </pre>
 */
public final class AskInstrument {
    private AskInstrument() {
    }

    /**
     * Asks and prints the answer.
     *
     * @param args the device, the speed (9600) and the question ("*IDN?")
     * @throws Exception when the line fails or the instrument stays silent
     */
    public static void main(String[] args) throws Exception {
        String device = args.length > 0 ? args[0] : "/dev/ttyUSB0";
        int speed = args.length > 1 ? Integer.parseInt(args[1]) : 9600;
        String question = args.length > 2 ? args[2] : "*IDN?";
        try (SerialLine line = SerialLine.open(device, LineSettings.of(speed))) {
            line.discardInput();  // nothing left over from before
            OutputStream out = line.outputStream();
            out.write((question + "\r\n").getBytes(StandardCharsets.US_ASCII));
            BufferedReader in = new BufferedReader(new InputStreamReader(
                    line.inputStream(TimeoutMode.FIRST_BYTE, Duration.ofSeconds(2)), StandardCharsets.US_ASCII));
            try {
                System.out.println(question + " -> " + in.readLine());
            } catch (LineTimeoutException e) {
                System.out.println(question + " -> no answer within 2 s");
                System.exit(1);
            }
        }
    }
}

package kvo.vm;

import java.nio.file.Files;
import java.nio.file.Path;

import kvo.io.VELKPort;

/**
 * A program that opens a port, sets a speed and ends without closing it, as
 * Java programs do: {@code exit} calls System.exit, {@code wait} waits for
 * the signal that ends it (SIGTERM from its parent). It prints "ready", with
 * the FTDI's latency timer while the port is open when a sysfs path is given.
 *
 * usage: EndWithoutClose DEVICE SPEED exit|wait [LATENCY_TIMER_PATH]
 */
public final class EndWithoutClose {
    private EndWithoutClose() {}

    public static void main(String[] args) throws Exception {
        VELKPort.Initialize();
        VELKPort port = new VELKPort();
        port.fd = port.open(args[0]);
        if (port.nativeSetSerialPortParams(Integer.parseInt(args[1]), 8, 1, 0)) {
            System.out.println("speed " + args[1] + " refused");
            System.exit(2);
        }
        String latency = args.length > 3 ? " latency_timer " + Files.readString(Path.of(args[3])).trim() : "";
        System.out.println("ready" + latency);
        System.out.flush();
        if (args[2].equals("exit")) {
            System.exit(0);
        }
        Thread.sleep(Long.MAX_VALUE);
    }
}

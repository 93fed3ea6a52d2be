package kvo.settings;

import kvo.io.VELKPort;
import kvo.sim.OpenPort;
import kvo.sim.SimUart;

/**
 * A program that ends with its port open, on a simulated ftdi_sio without
 * exact rates: the library sets the low-latency flag at open and a custom
 * divisor for 500 baud. It prints "open flags=0xHEX divisor=N" and then ends:
 * {@code exit} by System.exit, {@code return} from main, {@code wait} by the
 * SIGTERM its parent sends.
 *
 * usage: PortLeftOpen DEVICE exit|return|wait
 */
public final class PortLeftOpen {
    static final int ASYNC_SKIP_TEST = 0x40;

    private PortLeftOpen() {}

    public static void main(String[] args) throws Exception {
        SimUart uart = SimUart.open(args[0]);
        uart.setDriver("ftdi_sio");
        uart.setCustomSpeeds(SimUart.CustomSpeeds.DIVISOR_ONLY);
        uart.setSerialFlags(ASYNC_SKIP_TEST);
        VELKPort port = OpenPort.port(args[0]);
        if (port.nativeSetSerialPortParams(500, 8, 1, 0)) {
            throw new IllegalStateException("500 baud refused");
        }
        System.out.printf("open flags=0x%x divisor=%d%n", uart.serialFlags(), uart.customDivisor());
        System.out.flush();
        switch (args[1]) {
            case "exit":
                System.exit(0);
                break;
            case "wait":
                Thread.sleep(Long.MAX_VALUE);
                break;
            default:
                break;  // main returns
        }
    }
}

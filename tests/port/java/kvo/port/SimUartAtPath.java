package kvo.port;

import static kvo.sim.Ports.lockFile;
import static org.junit.jupiter.api.Assertions.assertFalse;

import java.nio.file.Files;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

import kvo.sim.Ports;
import kvo.sim.SimUart;

/** A simulated UART at PATH for each test; what is left prepared there is discarded afterwards. */
abstract class SimUartAtPath {
    static final String PATH = "/dev/ttyUSB0";
    SimUart uart;

    @BeforeEach
    void createDevice() {
        uart = SimUart.open(PATH);
    }

    @AfterEach
    void removeDevice() {
        Ports.discardPrepared(PATH);
        uart.close();
        assertFalse(Files.exists(lockFile(PATH)));
    }
}

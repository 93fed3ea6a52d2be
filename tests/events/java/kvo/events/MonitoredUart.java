package kvo.events;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;

import kvo.sim.SimUart;
import kvo.sim.Monitor;

/** A simulated UART for each test, and the monitor a test may start on it; both closed after the test. */
abstract class MonitoredUart {
    private final String path;
    SimUart uart;
    Monitor monitor;

    MonitoredUart(String path) {
        this.path = path;
    }

    @BeforeEach
    void openUart() {
        uart = SimUart.open(path);
    }

    @AfterEach
    void closeAll() throws InterruptedException {
        if (monitor != null) {
            monitor.close(path);
        }
        uart.close();
    }
}

package kvo.transfer;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Arrays;

import org.junit.jupiter.api.Test;

import kvo.io.VELKPort;
import kvo.sim.Call;
import kvo.sim.OpenPort;
import kvo.sim.Pty;

/** A large write on a plain pseudo-terminal arrives whole and in order. */
class LargeWriteTest {
    @Test
    void aLargeWriteIsReceivedIntact() throws Exception {
        byte[] data = new byte[1 << 20];
        new java.util.Random(7).nextBytes(data);
        try (OpenPort<Pty> open = OpenPort.pty(null)) {
            VELKPort port = open.port;
            byte[][] received = new byte[1][];
            Thread reader = new Thread(() -> received[0] = open.device.readFully(data.length - 5, 5000));
            reader.start();
            try {
                port.writeArray(data, 5, data.length - 5, false);
                port.nativeDrain(false);
            } finally {
                reader.join(20_000);
            }
            assertArrayEquals(Arrays.copyOfRange(data, 5, data.length), received[0]);
        }
    }

    // A write only reads the array: what another thread stores into the
    // array while the write waits for the line must survive the write.
    @Test
    void aBlockedWriteLeavesOtherPartsOfTheArrayAlone() throws Exception {
        int slice = 256 * 1024;
        byte[] data = new byte[slice + 1];
        try (OpenPort<Pty> open = OpenPort.pty(null)) {
            VELKPort port = open.port;
            Call<Void> writer = new Call<>("writer", () -> {
                port.writeArray(data, 0, slice, false);
                return null;
            });
            // Nobody reads yet: the write fills the pty and blocks.
            writer.awaitWaitingIn("write");
            data[slice] = 42;
            assertEquals(slice, open.device.readFully(slice, 5000).length);
            assertTrue(writer.ended(20_000), "the write did not end");
            assertNull(writer.thrown.get(), "the write raised");
            assertEquals(42, data[slice]);
        }
    }
}

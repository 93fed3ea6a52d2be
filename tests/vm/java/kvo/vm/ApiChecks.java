package kvo.vm;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Arrays;
import java.util.Optional;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

import kvo.io.EventKind;
import kvo.io.Frame;
import kvo.io.LineEvent;
import kvo.io.LineSettings;
import kvo.io.PortInfo;
import kvo.io.SerialException;
import kvo.io.SerialLine;
import kvo.io.SerialPorts;
import kvo.io.TimeoutMode;
import kvo.io.UsbDevice;

/**
 * The public Java API on the guest's real drivers: the port list against
 * the guest's devices (driver, USB ids and strings from the adapter table,
 * a /dev/serial/by-id name made as udev names it), the streams, frame reads
 * and a data listener through each adapter, and, last, the line lost when a
 * USB adapter is pulled out.
 */
final class ApiChecks extends GuestGroup {
    private static final long WAIT_MS = 15000;
    private static final Duration WAIT = Duration.ofMillis(WAIT_MS);
    /** Frame silence and the gap between two frames, wide for the bursts of USB adapters. */
    private static final int SILENCE_US = 30_000;
    private static final long FRAME_GAP_MS = 150;

    ApiChecks() throws IOException {
        checkEach("the port list shows the port's driver, USB identity and by-id name", line -> {
            String byId = byIdName(line);
            if (byId != null) {
                Files.createDirectories(Path.of("/dev/serial/by-id"));
                Files.deleteIfExists(Path.of("/dev/serial/by-id", byId));
                Files.createSymbolicLink(Path.of("/dev/serial/by-id", byId), Path.of(line.device));
            }
            Optional<PortInfo> listed = SerialPorts.list().stream().filter(p -> p.path().equals(line.device))
                    .findFirst();
            expect(listed.isPresent(), "the port list lacks " + line.device + ": " + SerialPorts.list());
            PortInfo port = listed.get();
            note(line + ": " + port + ", by-id " + port.byIdNames());
            expectEqual(Optional.of(line.adapter.driver), port.driver(), "driver");
            expectEqual(Path.of(line.device).getFileName().toString(), port.kernelName(), "kernel name");
            expect(port.hasUart() && !port.isConsole(), line.device + " is listed as a console or without a UART");
            if (line.adapter.usbId == null) {
                expectEqual(Optional.empty(), port.usb(), "USB device of the 16550");
                return;
            }
            UsbDevice usb = port.usb().orElseThrow(() -> new CheckFailed("no USB device for " + line.device));
            expectEqual(line.adapter.usbId, String.format("%04x:%04x", usb.vendorId(), usb.productId()), "USB ids");
            expect(line.adapter.usbStrings.startsWith(quoted(usb.manufacturer())), "manufacturer " + usb.manufacturer()
                    + ", expected the start of " + line.adapter.usbStrings);
            expectEqual(java.util.List.of(byId), port.byIdNames(), "by-id names");
            expectEqual(port.kernelName(), SerialPorts.describe("/dev/serial/by-id/" + byId).orElseThrow().kernelName(),
                    "the by-id name's port");
        });

        checkEach("streams, frame reads and a data listener", line -> {
            line.farEnd.discard();
            try (SerialLine serial = SerialLine.open(line.device, LineSettings.of(115200))) {
                byte[] sent = pattern(512);
                serial.outputStream().write(sent);
                serial.drain();
                expectBytes(sent, line.farEnd.expect(sent.length, (int) WAIT_MS), "bytes of the output stream");

                InputStream in = serial.inputStream(TimeoutMode.WHOLE_READ, WAIT);
                line.farEnd.send(sent);
                byte[] read = new byte[sent.length];
                int got = 0;
                while (got < read.length) {
                    got += in.read(read, got, read.length - got);
                }
                expectBytes(sent, read, "bytes of the input stream");

                byte[] first = Arrays.copyOf(pattern(40), 24), second = Arrays.copyOfRange(pattern(40), 24, 40);
                Thread sender = new Thread(() -> {
                    try {
                        line.farEnd.send(first);
                        Thread.sleep(FRAME_GAP_MS);
                        line.farEnd.send(second);
                    } catch (IOException | InterruptedException e) {
                        throw new IllegalStateException(e);
                    }
                }, "frame sender");
                sender.start();
                byte[] buffer = new byte[64];
                Frame one = serial.readFrame(buffer, WAIT, SILENCE_US);
                expectBytes(first, Arrays.copyOf(buffer, one.length()), "the first frame");
                Frame two = serial.readFrame(buffer, WAIT, SILENCE_US);
                expectBytes(second, Arrays.copyOf(buffer, two.length()), "the second frame");
                sender.join(WAIT_MS);
                long apart = TimeUnit.NANOSECONDS.toMillis(two.firstByteNanos() - one.firstByteNanos());
                note(line + ": frames " + one.length() + " and " + two.length() + " bytes, first bytes " + apart
                        + " ms apart");
                expect(apart >= FRAME_GAP_MS / 2, "the frames' first bytes came " + apart + " ms apart");

                LinkedBlockingQueue<LineEvent> data = new LinkedBlockingQueue<>();
                serial.addListener(EventKind.DATA_AVAILABLE, data::add);
                line.farEnd.send(new byte[] {42});
                LineEvent event = data.poll(WAIT_MS, TimeUnit.MILLISECONDS);
                expect(event != null, "no data event");
                expectEqual(1, serial.readAvailable(buffer, 0, buffer.length), "bytes read on the data event");
            }
        });

        for (Adapter.Line line : Adapter.lines()) {
            if (line.adapter.usbId == null) {
                continue;
            }
            check(line.adapter.name + ": pulled out, the line is lost once and its reads raise GONE", () -> {
                SerialLine serial = SerialLine.open(line.device, LineSettings.of(115200));
                LinkedBlockingQueue<LineEvent> lost = new LinkedBlockingQueue<>();
                serial.addListener(EventKind.LINE_LOST, lost::add);
                long pulled = System.nanoTime();
                line.farEnd.unplug();
                LineEvent event = lost.poll(WAIT_MS, TimeUnit.MILLISECONDS);
                expect(event != null, "no line-lost event within " + WAIT_MS + " ms of the removal");
                note(line + ": line lost " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - pulled)
                        + " ms after the removal");
                expect(!serial.isOpen(), "the lost line says it is open");
                try {
                    serial.read(new byte[4], 0, 4, WAIT);
                    throw new CheckFailed("a read of the lost line returned");
                } catch (SerialException e) {
                    expectEqual(SerialException.Reason.GONE, e.reason(), "reason of " + e.getMessage());
                }
                serial.close();
                String name = Path.of(line.device).getFileName().toString();
                expect(!Files.exists(Path.of("/var/lock/LCK.." + name)), "close left the lock of " + name);
                expect(lost.isEmpty(), "the loss was told twice");
            });
        }
    }

    /** The name udev gives an adapter under /dev/serial/by-id; null for the 16550, which has none. */
    private static String byIdName(Adapter.Line line) {
        if (line.adapter.usbId == null) {
            return null;
        }
        String strings = line.adapter.usbStrings.replaceAll("(manufacturer|product|serial) ", "")
                .replace("\"", "").replace(", ", "_").replace(' ', '_');
        return "usb-" + strings + "-if00" + (line.device.contains("ttyUSB") ? "-port0" : "");
    }

    private static String quoted(Optional<String> value) {
        return value.map(v -> "\"" + v + "\"").orElse("-");
    }
}

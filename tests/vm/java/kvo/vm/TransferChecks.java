package kvo.vm;

/** Data, events, drain and break on ttyS1, whose other end is the host peer. */
final class TransferChecks extends GuestGroup {
    private static final String LINE = "/dev/ttyS1";

    TransferChecks() {
        check("bytes reach the host intact", () -> {
            try (GuestPort p = GuestPort.open(LINE)) {
                HostControl.discard();
                byte[] sent = pattern(1024);
                p.port.writeArray(sent, 0, sent.length, false);
                expectBytes(sent, HostControl.expect(sent.length, 10000), "bytes at the host");
            }
        });
    }
}

package kvo.io;

import java.util.Optional;

/**
 * The USB device behind a port, as the kernel describes it in sysfs: its
 * ids, the strings it reports, and its place on the bus.
 */
public final class UsbDevice {
    private final int vendorId;
    private final int productId;
    private final String manufacturer;
    private final String product;
    private final String serialNumber;
    private final String busPath;

    UsbDevice(int vendorId, int productId, String manufacturer, String product, String serialNumber,
            String busPath) {
        this.vendorId = vendorId;
        this.productId = productId;
        this.manufacturer = manufacturer;
        this.product = product;
        this.serialNumber = serialNumber;
        this.busPath = busPath;
    }

    /**
     * The vendor id (idVendor), e.g. 0x0403.
     *
     * @return 0 to 0xffff
     */
    public int vendorId() {
        return vendorId;
    }

    /**
     * The product id (idProduct), e.g. 0x6001.
     *
     * @return 0 to 0xffff
     */
    public int productId() {
        return productId;
    }

    /**
     * The manufacturer string the device reports.
     *
     * @return the string; empty when it reports none
     */
    public Optional<String> manufacturer() {
        return Optional.ofNullable(manufacturer);
    }

    /**
     * The product string the device reports.
     *
     * @return the string; empty when it reports none
     */
    public Optional<String> product() {
        return Optional.ofNullable(product);
    }

    /**
     * The serial number the device reports: what tells two adapters of one
     * kind apart.
     *
     * @return the string; empty when it reports none
     */
    public Optional<String> serialNumber() {
        return Optional.ofNullable(serialNumber);
    }

    /**
     * Where the port sits on the bus: the USB interface's name (e.g.
     * "1-1.2:1.0"), or the device's when the port hangs off the device itself.
     * It stays the same while the adapter stays in the same socket.
     *
     * @return the name
     */
    public String busPath() {
        return busPath;
    }

    /** "USB vvvv:pppp" with the strings that are known. */
    @Override
    public String toString() {
        return String.format("USB %04x:%04x", vendorId, productId) + manufacturer().map(m -> " " + m).orElse("")
                + product().map(p -> " " + p).orElse("") + serialNumber().map(s -> " serial " + s).orElse("");
    }
}

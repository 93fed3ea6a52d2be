package kvo.bridge;

/** A port class without the fields the library uses; its natives are bound to VELKPort's. */
class FieldlessPort {
    static {
        BridgeProbe.bindPortNatives(FieldlessPort.class, BridgeProbe.shippedLibrary());
    }

    native int open(String path);

    native void nativeClose(String path);
}

package kvo.io;

import java.io.IOException;
import java.io.OutputStream;

/** Writes to a line; nothing is buffered here, so flush has nothing to do. */
final class LineOutputStream extends OutputStream {
    private final SerialLine line;

    LineOutputStream(SerialLine line) {
        this.line = line;
    }

    @Override
    public void write(int value) throws IOException {
        line.writeByte(value);
    }

    @Override
    public void write(byte[] data, int offset, int length) throws IOException {
        line.write(data, offset, length);
    }
}

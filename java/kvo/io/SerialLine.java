package kvo.io;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.time.Duration;
import java.util.EnumSet;
import java.util.Set;
import java.util.concurrent.Executor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.locks.ReentrantLock;

/**
 * An open serial line: the one type a program needs to talk to an
 * instrument. Open it with its settings, use it, close it (it is
 * {@link AutoCloseable}):
 *
 * <pre>{@code
 * try (SerialLine line = SerialLine.open("/dev/ttyUSB0", LineSettings.of(9600))) {
 *     line.write("*IDN?\r\n".getBytes(StandardCharsets.US_ASCII));
 *     byte[] answer = new byte[256];
 *     Frame reply = line.readFrame(answer, Duration.ofSeconds(2), 20_000);
 *     System.out.println(new String(answer, 0, reply.length(), StandardCharsets.US_ASCII));
 * }
 * }</pre>
 *
 * <p>Opening takes the device's lock file in /var/lock, so other programs
 * that honour it (minicom, cu, other Java programs) leave the device alone,
 * and a device another program holds is refused with
 * {@link SerialException.Reason#BUSY} and the holder's process id.
 *
 * <p>Reads come in the forms protocols need: what has arrived now
 * ({@link #readAvailable}), up to a number of bytes with an overall deadline
 * ({@link #read(byte[], int, int, Duration)}), and a frame that ends after a
 * silence between characters given in microseconds ({@link #readFrame}), with
 * the time its first byte came; {@link #exchange} writes a request and reads
 * its reply frame in one call into the library. {@link #inputStream()} and
 * {@link #outputStream()} give the line to code that takes streams.
 *
 * <p>Events (bytes arrived, modem-line changes, line errors, the line lost)
 * go to listeners added by kind, on a thread the line owns or on an
 * {@link Executor} of the caller's.
 *
 * <p>Threads: any thread may call any method at any moment; one reader at
 * a time is served (other readers wait for it), and a write may run beside a
 * read. {@link #close()} may come from any thread, a listener included: it
 * stops the monitor, wakes every read, write and drain in progress (they
 * raise {@link SerialException.Reason#CLOSED}) and releases the device and
 * its lock; a second close does nothing. A line that is not closed is
 * closed, and its driver put back as it was found, when the JVM exits.
 *
 * <p>Failures raise {@link SerialException}, whose {@link
 * SerialException#reason()} a program can test and whose message is the
 * library's text.
 */
public final class SerialLine implements AutoCloseable {
    private static final long MONITOR_STOP_WAIT_MS = 2000;
    private static final AtomicBoolean INITIALIZED = new AtomicBoolean();

    private final String path;
    private final VELKPort port;
    private final LineEvents events;
    private final AtomicBoolean closed = new AtomicBoolean();
    private final ReentrantLock readLock = new ReentrantLock();
    private volatile boolean lost;
    private volatile LineSettings settings;
    private boolean lowLatencyOn = true;

    private SerialLine(String path, VELKPort port) {
        this.path = path;
        this.port = port;
        this.events = new LineEvents(this, port);
        port.setEventListener(events);
    }

    /**
     * Opens a serial line and sets it up.
     *
     * @param path     the device, e.g. "/dev/ttyUSB0" or a stable name under
     *                 /dev/serial/by-id (its lock then covers the device's own
     *                 name too)
     * @param settings speed, framing, flow control and latency
     * @return the open line
     * @throws SerialException when the device cannot be opened ({@link
     *                         SerialException.Reason#BUSY}, {@code PERMISSION},
     *                         {@code NO_SUCH_DEVICE}, {@code NOT_A_SERIAL_DEVICE})
     *                         or refuses a setting ({@code REFUSED}); nothing
     *                         stays open or locked then
     */
    public static SerialLine open(String path, LineSettings settings) throws SerialException {
        if (path == null || settings == null) {
            throw new NullPointerException(path == null ? "path is null" : "settings is null");
        }
        if (INITIALIZED.compareAndSet(false, true)) {
            VELKPort.Initialize();
        }
        VELKPort port = new VELKPort();
        try {
            port.fd = port.open(path);
        } catch (PortInUseException e) {
            throw openFailure(path, e);
        }
        SerialLine line = new SerialLine(path, port);
        try {
            line.configure(settings);
        } catch (SerialException | RuntimeException e) {
            line.close();
            throw e;
        }
        return line;
    }

    /**
     * The path the line was opened with.
     *
     * @return the device path
     */
    public String path() {
        return path;
    }

    /**
     * The settings last applied.
     *
     * @return the settings
     */
    public LineSettings settings() {
        return settings;
    }

    /**
     * Whether the line is open: neither closed nor lost.
     *
     * @return false once {@link #close()} began or the line was lost
     */
    public boolean isOpen() {
        return !closed.get() && !lost;
    }

    /**
     * Applies other settings to the open line. Bytes on their way are not
     * waited for: {@link #drain()} first to change the speed between two
     * messages.
     *
     * @param settings the new settings
     * @throws SerialException {@code REFUSED} when the port or its driver
     *                         refuses them (the line then keeps the settings
     *                         it could take); {@code CLOSED} or {@code GONE}
     */
    public synchronized void configure(LineSettings settings) throws SerialException {
        if (settings == null) {
            throw new NullPointerException("settings is null");
        }
        checkOpen("configure");
        if (port.nativeSetSerialPortParams(settings.speed(), settings.dataBits().count(),
                settings.stopBits().count(), settings.parity().code())) {
            checkOpen("nativeSetSerialPortParams");
            throw new SerialException(SerialException.Reason.REFUSED,
                    path + " cannot be set to " + settings.speed() + " " + settings.dataBits().count()
                            + settings.parity().name().charAt(0) + settings.stopBits().count()
                            + " in nativeSetSerialPortParams");
        }
        try {
            port.setflowcontrol(settings.flowControl().mode());
        } catch (UnsupportedCommOperationException e) {
            throw new SerialException(SerialException.Reason.REFUSED, e.getMessage(), -1, e);
        }
        if (settings.lowLatency() != lowLatencyOn) {
            try {
                LineNatives.setLowLatency(port, settings.lowLatency());
            } catch (IOException e) {
                throw failure(e);
            }
            lowLatencyOn = settings.lowLatency();
        }
        this.settings = settings;
    }

    // ---- reading ---------------------------------------------------------------------------

    /**
     * Reads what has arrived, without waiting.
     *
     * @param buffer where the bytes go
     * @param offset the first position to fill
     * @param length the most bytes to read
     * @return the bytes read, 0 when none has come
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public int readAvailable(byte[] buffer, int offset, int length) throws SerialException {
        readLock.lock();
        try {
            return LineNatives.readNow(port, buffer, offset, length);
        } catch (IOException e) {
            throw failure(e);
        } finally {
            readLock.unlock();
        }
    }

    /**
     * Reads until {@code length} bytes have come or the deadline has passed,
     * whichever is first.
     *
     * @param buffer   where the bytes go
     * @param offset   the first position to fill
     * @param length   the bytes wanted
     * @param deadline the longest the whole read takes, from now
     * @return the bytes read: {@code length}, or fewer when the deadline
     *         passed (0 when nothing came)
     * @throws SerialException {@code GONE} (the bytes read before are in the
     *                         buffer, and the next read raises), {@code CLOSED},
     *                         or another failure
     */
    public int read(byte[] buffer, int offset, int length, Duration deadline) throws SerialException {
        long end = System.nanoTime() + nanos(deadline);
        readLock.lock();
        try {
            return readUntil(buffer, offset, length, end);
        } catch (IOException e) {
            throw failure(e);
        } finally {
            readLock.unlock();
        }
    }

    private int readUntil(byte[] buffer, int offset, int length, long endNanos) throws IOException {
        checkSlice(buffer, offset, length);
        int total = 0;
        while (total < length) {
            long left = endNanos - System.nanoTime();
            if (left <= 0) {
                break;
            }
            port.timeout = millisRoundedUp(left);
            total += port.readArray(buffer, offset + total, length - total);
        }
        return total;
    }

    /**
     * Reads a frame: waits up to {@code firstByteWait} for its first byte,
     * then reads until the line has been silent for {@code silenceMicros}
     * since the latest bytes came, or the buffer is full. For Modbus RTU the
     * silence is {@link LineSettings#rtuFrameSilenceMicros()}; a buffer of
     * the reply's expected length ends the read as soon as the reply is in.
     * The silence is seen as the computer sees it: a UART's FIFO or a USB
     * adapter's latency timer hands bytes over in bursts, so a silence
     * shorter than such a burst's spacing ends frames early.
     *
     * @param buffer        where the frame goes
     * @param offset        the first position to fill
     * @param length        the most bytes the frame may have
     * @param firstByteWait how long to wait for the first byte; null for no limit
     * @param silenceMicros the silence that ends the frame, in microseconds
     * @return the frame: its length (0 when no byte came in time) and the
     *         time its first byte came
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public Frame readFrame(byte[] buffer, int offset, int length, Duration firstByteWait, int silenceMicros)
            throws SerialException {
        long[] first = new long[1];
        readLock.lock();
        try {
            int got = LineNatives.readFrame(port, buffer, offset, length, waitMillis(firstByteWait),
                    silenceMicros, first);
            return new Frame(got, first[0], got == length);
        } catch (IOException e) {
            throw failure(e);
        } finally {
            readLock.unlock();
        }
    }

    /**
     * Reads a frame into the whole buffer, as
     * {@link #readFrame(byte[], int, int, Duration, int)} does.
     *
     * @param buffer        where the frame goes
     * @param firstByteWait how long to wait for the first byte; null for no limit
     * @param silenceMicros the silence that ends the frame, in microseconds
     * @return the frame
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public Frame readFrame(byte[] buffer, Duration firstByteWait, int silenceMicros) throws SerialException {
        return readFrame(buffer, 0, buffer.length, firstByteWait, silenceMicros);
    }

    /**
     * Writes a request and reads its reply frame, in one call into the
     * library: what a master of a request/response protocol does for each
     * exchange. The reply is read as {@link #readFrame} reads it; give the
     * reply's expected length to end the read as soon as it is in.
     *
     * @param request       the request's bytes
     * @param requestOffset the first byte to send
     * @param requestLength the bytes to send
     * @param reply         where the reply goes
     * @param offset        the first position to fill
     * @param length        the most bytes the reply may have
     * @param replyWait     how long to wait for the reply's first byte,
     *                      counted once the request was handed to the driver; null for no limit
     * @param silenceMicros the silence that ends the reply, in microseconds
     * @return the reply frame
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public Frame exchange(byte[] request, int requestOffset, int requestLength, byte[] reply, int offset, int length,
            Duration replyWait, int silenceMicros) throws SerialException {
        long[] first = new long[1];
        readLock.lock();
        try {
            int got = LineNatives.exchange(port, request, requestOffset, requestLength, reply, offset, length,
                    waitMillis(replyWait), silenceMicros, first);
            return new Frame(got, first[0], got == length);
        } catch (IOException e) {
            throw failure(e);
        } finally {
            readLock.unlock();
        }
    }

    /**
     * Writes the whole request and reads the reply into the whole buffer, as
     * {@link #exchange(byte[], int, int, byte[], int, int, Duration, int)} does.
     *
     * @param request       the request
     * @param reply         where the reply goes; its length is the most the reply may have
     * @param replyWait     how long to wait for the reply's first byte; null for no limit
     * @param silenceMicros the silence that ends the reply, in microseconds
     * @return the reply frame
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public Frame exchange(byte[] request, byte[] reply, Duration replyWait, int silenceMicros)
            throws SerialException {
        return exchange(request, 0, request.length, reply, 0, reply.length, replyWait, silenceMicros);
    }

    /**
     * The bytes received and not read yet.
     *
     * @return the count the driver reports
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public int available() throws SerialException {
        try {
            return port.nativeavailable();
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * Drops the bytes received and not read: before a request whose reply
     * must not be mixed with a late answer to an earlier one.
     *
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public void discardInput() throws SerialException {
        discard(true, false);
    }

    /**
     * Drops the bytes written and not sent yet.
     *
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public void discardOutput() throws SerialException {
        discard(false, true);
    }

    private void discard(boolean input, boolean output) throws SerialException {
        try {
            LineNatives.discard(port, input, output);
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * A stream of the line's bytes whose reads wait for their first byte
     * without a limit, for code that takes an {@link InputStream}. A serial
     * line has no end of stream: a line lost or closed raises
     * {@link SerialException} rather than answering -1.
     *
     * @return the stream; closing it leaves the line open
     */
    public InputStream inputStream() {
        return new LineInputStream(this, TimeoutMode.BLOCKING, null);
    }

    /**
     * A stream of the line's bytes whose reads wait as the mode says.
     *
     * @param mode  how a read waits
     * @param limit the time of {@link TimeoutMode#FIRST_BYTE} and
     *              {@link TimeoutMode#WHOLE_READ}; ignored for {@link TimeoutMode#BLOCKING}
     * @return the stream; closing it leaves the line open
     */
    public InputStream inputStream(TimeoutMode mode, Duration limit) {
        if (mode == null || (mode != TimeoutMode.BLOCKING && limit == null)) {
            throw new NullPointerException(mode == null ? "mode is null" : "limit is null");
        }
        return new LineInputStream(this, mode, limit);
    }

    /** The stream's reads: the first byte within firstByteNanos (negative: no limit), then what has come. */
    int readSome(byte[] buffer, int offset, int length, long firstByteNanos) throws SerialException {
        long[] first = new long[1];
        readLock.lock();
        try {
            int ms = firstByteNanos < 0 ? -1 : millisRoundedUp(firstByteNanos);
            int got;
            do {
                got = LineNatives.readFrame(port, buffer, offset, length, ms, 0, first);
            } while (got == 0 && ms < 0);
            return got;
        } catch (IOException e) {
            throw failure(e);
        } finally {
            readLock.unlock();
        }
    }

    // ---- writing ---------------------------------------------------------------------------

    /**
     * Writes bytes: returns once the driver has taken them all (they may
     * still be on their way; {@link #drain()} waits for that).
     *
     * @param data   the bytes
     * @param offset the first byte to send
     * @param length the bytes to send
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public void write(byte[] data, int offset, int length) throws SerialException {
        try {
            port.writeArray(data, offset, length, false);
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * Writes all of an array's bytes, as {@link #write(byte[], int, int)} does.
     *
     * @param data the bytes
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public void write(byte[] data) throws SerialException {
        write(data, 0, data.length);
    }

    /** One byte, for the output stream. */
    void writeByte(int value) throws SerialException {
        try {
            port.writeByte(value, false);
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * A stream that writes to the line, for code that takes an
     * {@link OutputStream}; it buffers nothing, so its flush has nothing to do.
     *
     * @return the stream; closing it leaves the line open
     */
    public OutputStream outputStream() {
        return new LineOutputStream(this);
    }

    /**
     * Waits until every byte written has left the port.
     *
     * @throws SerialException {@code GONE} (the bytes never left),
     *                         {@code CLOSED} or another failure
     */
    public void drain() throws SerialException {
        try {
            port.nativeDrain(true);
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * Holds the line in the break state (a continuous space) for a time.
     *
     * @param millis the break's length in milliseconds
     * @throws SerialException {@code GONE}, {@code CLOSED} or another failure
     */
    public void sendBreak(int millis) throws SerialException {
        if (millis < 0) {
            throw new IllegalArgumentException("a break cannot last " + millis + " ms");
        }
        try {
            LineNatives.sendBreak(port, millis);
        } catch (IOException e) {
            throw failure(e);
        }
    }

    // ---- modem lines and counters ---------------------------------------------------------

    /**
     * The modem lines now, in one request to the driver.
     *
     * @return the lines
     * @throws SerialException when the driver has no modem lines (a
     *                         pseudo-terminal: {@code NOT_A_SERIAL_DEVICE}),
     *                         {@code GONE}, {@code CLOSED}
     */
    public ModemLines modemLines() throws SerialException {
        try {
            return new ModemLines(LineNatives.modemLines(port));
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * Sets the DTR output.
     *
     * @param on true to assert it
     * @throws SerialException as {@link #modemLines()}
     */
    public void setDtr(boolean on) throws SerialException {
        setModemLines(LineNatives.DTR, on);
    }

    /**
     * Sets the RTS output.
     *
     * @param on true to assert it
     * @throws SerialException as {@link #modemLines()}
     */
    public void setRts(boolean on) throws SerialException {
        setModemLines(LineNatives.RTS, on);
    }

    private void setModemLines(int bit, boolean on) throws SerialException {
        try {
            LineNatives.setModemLines(port, bit, on ? bit : 0);
        } catch (IOException e) {
            throw failure(e);
        }
    }

    /**
     * The driver's counters of bytes, line errors and modem-line changes.
     *
     * @return the counters now
     * @throws SerialException when the driver keeps none (a pseudo-terminal:
     *                         {@code NOT_A_SERIAL_DEVICE}), {@code GONE}, {@code CLOSED}
     */
    public LineCounters counters() throws SerialException {
        int[] counts = new int[LineNatives.COUNTER_SLOTS];
        try {
            LineNatives.counters(port, counts);
        } catch (IOException e) {
            throw failure(e);
        }
        return new LineCounters(counts);
    }

    // ---- events ----------------------------------------------------------------------------

    /**
     * Adds a listener for one kind of event, called on the line's own event
     * thread. Adding a listener of {@link EventKind#DATA_AVAILABLE} or
     * {@link EventKind#OUTPUT_EMPTY} enables that event; the other kinds
     * always come.
     *
     * @param kind     the kind of event
     * @param listener what to call
     */
    public void addListener(EventKind kind, LineListener listener) {
        addListener(EnumSet.of(kind), null, listener);
    }

    /**
     * Adds a listener for one kind of event, called on the executor.
     *
     * @param kind     the kind of event
     * @param executor where the listener runs
     * @param listener what to call
     */
    public void addListener(EventKind kind, Executor executor, LineListener listener) {
        addListener(EnumSet.of(kind), requireExecutor(executor), listener);
    }

    /**
     * Adds a listener for several kinds of event.
     *
     * @param kinds    the kinds of event, at least one
     * @param executor where the listener runs; null for the line's own event thread
     * @param listener what to call
     * @throws IllegalArgumentException when kinds is empty
     */
    public void addListener(Set<EventKind> kinds, Executor executor, LineListener listener) {
        if (kinds == null || listener == null) {
            throw new NullPointerException(kinds == null ? "kinds is null" : "listener is null");
        }
        if (kinds.isEmpty()) {
            throw new IllegalArgumentException("no kind of event given");
        }
        events.add(kinds, executor, listener);
    }

    /**
     * Removes a listener from every kind it was added for. Events already
     * handed to its executor still reach it.
     *
     * @param listener the listener
     * @return true when it was added before
     */
    public boolean removeListener(LineListener listener) {
        return events.remove(listener);
    }

    private static Executor requireExecutor(Executor executor) {
        if (executor == null) {
            throw new NullPointerException("executor is null");
        }
        return executor;
    }

    // ---- closing ---------------------------------------------------------------------------

    /**
     * Closes the line: stops its event monitor, ends the reads, writes and
     * drains in progress, puts back what the library changed in the driver
     * and releases the device and its lock. No event is delivered once it
     * has begun. A second close does nothing; a close from a listener works.
     */
    @Override
    public void close() {
        if (!closed.compareAndSet(false, true)) {
            return;
        }
        Thread monitor = events.monitorThread();
        if (monitor != null) {
            port.interruptEventLoop();
            if (monitor != Thread.currentThread()) {
                awaitEnd(monitor);
            }
        }
        port.nativeClose(path);
    }

    /** Waits a bounded time for the monitor: one held in a listener that does not return is left to end later. */
    private static void awaitEnd(Thread monitor) {
        boolean interrupted = false;
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(MONITOR_STOP_WAIT_MS);
        while (monitor.isAlive()) {
            long left = end - System.nanoTime();
            if (left <= 0) {
                break;
            }
            try {
                monitor.join(Math.max(1, TimeUnit.NANOSECONDS.toMillis(left)));
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    @Override
    public String toString() {
        return "SerialLine " + path + " (" + settings + (closed.get() ? ", closed" : lost ? ", lost" : "") + ")";
    }

    // ---- failures --------------------------------------------------------------------------

    /** Whether close began. */
    boolean isClosed() {
        return closed.get();
    }

    void markLost() {
        lost = true;
    }

    private void checkOpen(String operation) throws SerialException {
        if (closed.get()) {
            throw new SerialException(SerialException.Reason.CLOSED, "Bad file descriptor in " + operation);
        }
        if (lost) {
            throw new SerialException(SerialException.Reason.GONE, "Input/output error in " + operation);
        }
    }

    /** A failure of a native method as the line's exception: closed and lost lines say so. */
    SerialException failure(IOException e) {
        if (e instanceof SerialException) {
            return (SerialException) e;
        }
        SerialException.Reason reason = closed.get() ? SerialException.Reason.CLOSED
                : SerialException.reasonOf(e.getMessage());
        if (reason == SerialException.Reason.GONE) {
            lost = true;
        }
        return new SerialException(reason, e.getMessage(), -1, e);
    }

    private static SerialException openFailure(String path, PortInUseException e) {
        long holder = LockHolder.of(path);
        SerialException.Reason reason = holder > 0 ? SerialException.Reason.BUSY
                : SerialException.reasonOf(e.getMessage());
        return new SerialException(reason, e.getMessage(), holder, e);
    }

    // ---- time ------------------------------------------------------------------------------

    private static long nanos(Duration time) {
        if (time == null) {
            throw new NullPointerException("the time is null");
        }
        if (time.isNegative()) {
            throw new IllegalArgumentException("a negative time: " + time);
        }
        return time.compareTo(Duration.ofDays(365)) > 0 ? TimeUnit.DAYS.toNanos(365) : time.toNanos();
    }

    /** Whole milliseconds, rounded up so that a wait never ends early; -1 for no limit (null). */
    private static int waitMillis(Duration wait) {
        return wait == null ? -1 : millisRoundedUp(nanos(wait));
    }

    private static int millisRoundedUp(long nanos) {
        long ms = (nanos + 999_999) / 1_000_000;
        return ms > Integer.MAX_VALUE ? Integer.MAX_VALUE : (int) ms;
    }

    private static void checkSlice(byte[] buffer, int offset, int length) {
        if (buffer == null) {
            throw new NullPointerException("buffer is null");
        }
        if (offset < 0 || length < 0 || offset > buffer.length - length) {
            throw new IndexOutOfBoundsException("offset " + offset + ", length " + length + " in an array of "
                    + buffer.length);
        }
    }
}

package kvo.sim;

import java.util.concurrent.locks.LockSupport;

/**
 * A pseudo-terminal that answers like a UART. The preloaded test library
 * interposes the serial library's calls on descriptors opened on this
 * device's path: modem-line, driver-record, counter and line-status
 * requests, termios bits a pty would drop, and injected failures. All other
 * descriptors pass through untouched.
 */
public class SimUart extends Pty {
    // Modem-line bits, as the kernel's TIOCM_* values.
    public static final int DTR = 0x002, RTS = 0x004, CTS = 0x020, CD = 0x040, RI = 0x080, DSR = 0x100;

    /** How the driver treats custom speeds, as the drivers of real adapters do. */
    public enum CustomSpeeds {
        /** The 8250: honours the custom divisor; a BOTHER rate above its baud base keeps the old rate. */
        UART,
        /** baud_base 0; TIOCSSERIAL fails with ENOTTY; BOTHER rates are taken exactly. */
        REFUSES_RECORD,
        /** baud_base 0; TIOCSSERIAL succeeds and changes nothing (as cdc_acm); BOTHER rates exact. */
        IGNORES_RECORD,
        /** As IGNORES_RECORD, but a BOTHER rate goes up to the chip's rate table (as cp210x: 31250 runs at 38400). */
        ROUNDS_RATES,
        /** Honours the custom divisor as UART does; a BOTHER rate keeps the old rate (a driver without termios2 rates). */
        DIVISOR_ONLY
    }

    private SimUart(int master, String slave, String link) {
        super(master, slave, link);
    }

    /** A new simulated UART: baud_base 115200, custom_divisor 0, lines low, counters 0, LSR 1 (empty). */
    public static SimUart open(String linkPath) {
        String[] made = new String[1];
        int m = openPair(linkPath, made, true);
        return new SimUart(m, made[0], linkPath);
    }

    /** Sets the input lines the port reads (any of CTS, DSR, RI, CD; other bits are dropped). Each line that changes counts in TIOCGICOUNT's cts, dsr, rng or dcd. */
    public void setInputLines(int bits) { setInputLines(master, bits); }

    /** The whole modem-line word as TIOCMGET answers it: the output lines (DTR, RTS) as the library last wrote them with TIOCMSET, merged with the input lines. */
    public int lines() { return lines(master); }

    /**
     * The word the library last passed to TIOCMSET, unfiltered (lines() keeps only the
     * output lines of it, as a UART driver does, so a DSR bit sent by setDSR shows here only).
     */
    public int writtenLines() { return writtenLines(master); }

    /** How the UART's driver treats custom speeds; REFUSES_RECORD, IGNORES_RECORD and ROUNDS_RATES report a baud base of 0. */
    public void setCustomSpeeds(CustomSpeeds kind) { setCustomSpeeds(master, kind.ordinal()); }

    public void setBaudBase(int baudBase) { setBaudBase(master, baudBase); }

    /** Sets the driver record's divisor, as an administrator's setserial would. */
    public void setCustomDivisor(int divisor) { setCustomDivisor(master, divisor); }

    public int baudBase() { return baudBase(master); }

    public int customDivisor() { return customDivisor(master); }

    /** The driver record's flags as last written (ASYNC_SPD_* bits included). */
    public int serialFlags() { return serialFlags(master); }

    public void setSerialFlags(int flags) { setSerialFlags(master, flags); }

    /** The c_cflag the library last applied, with the CSIZE/PARENB/PARODD/CSTOPB bits a pty drops. */
    public int cflag() { return cflag(master); }

    /** Makes a request or call fail with errnoValue (one of Errno) until allowed again; name is e.g. "TIOCGSERIAL", "TIOCMGET", "tcgetattr". */
    public void refuse(String request, int errnoValue) { refuse(master, request, errnoValue); }

    public void allow(String request) { refuse(master, request, 0); }

    /** Adds to the driver's line-error counters. */
    public void addErrors(int frame, int overrun, int parity, int brk) { addErrors(master, frame, overrun, parity, brk); }

    /** Sets the driver's line-error counters outright (lower values simulate a counter reset). */
    public void setErrors(int frame, int overrun, int parity, int brk) { setErrors(master, frame, overrun, parity, brk); }

    /** The value TIOCSERGETLSR answers (non-zero: transmitter empty). */
    public void setLineStatus(int lsr) { setLineStatus(master, lsr); }


    /**
     * The next count calls of function ("open", "close", "read", "write", "select", "poll", "epoll_wait",
     * "tcdrain", "tcsendbreak", "tcgetattr", "tcsetattr", or an ioctl request such as "FIONREAD") on this device
     * fail with errnoValue (above 0, one of Errno). An unknown name raises IllegalArgumentException.
     */
    public void failNext(String function, int count, int errnoValue) { failAfter(master, function, 0, count, errnoValue); }

    /** As failNext, but the first succeeding calls of function succeed before the count calls that fail. */
    public void failAfter(String function, int succeeding, int count, int errnoValue) {
        failAfter(master, function, succeeding, count, errnoValue);
    }

    /** Makes every later call of a driver request ("TIOCMGET", "TIOCGSERIAL", ...) take at least micros, as a USB adapter's bus transfer does; 0 ends it. */
    public void slowDown(String request, int micros) { slowDown(master, request, micros); }

    /** The next write call on this device transfers at most maxBytes (once; 0 makes it return 0). */
    public void shortWriteNext(int maxBytes) { shortWriteNext(master, maxBytes); }

    /** Every later read on this device transfers at most maxBytes (0: no limit again). */
    public void limitReads(int maxBytes) { limitReads(master, maxBytes); }

    /**
     * How many times function (or an ioctl request, e.g. "TIOCMSET") was called on this
     * device's descriptors since the device was opened or resetCalls was called.
     */
    public int calls(String function) { return calls(master, function); }

    /**
     * Waits until function has been called count times in all (as calls()
     * counts them), within Deadline.PATIENCE_MS: a thread that made the last of
     * them is then inside that call or past it. Fails with the count seen.
     */
    public void awaitCalls(String function, int count) {
        Deadline deadline = Deadline.afterMs(Deadline.PATIENCE_MS);
        while (calls(function) < count) {
            if (!deadline.pending()) {
                throw new AssertionError(function + " was called " + calls(function) + " times, not " + count
                        + ", within " + Deadline.PATIENCE_MS + " ms");
            }
            LockSupport.parkNanos(200_000);
        }
    }

    /** Sets every count of calls back to 0. */
    public void resetCalls() { resetCalls(master); }

    /** The last argument given to tcsendbreak on this device; Integer.MIN_VALUE before the first. */
    public int lastBreakDuration() { return lastBreakDuration(master); }

    /**
     * While on, tcsendbreak holds the break as long as Linux would (250 ms for an argument of 0 or
     * less, else the argument in milliseconds rounded up to 100 ms), and a signal ends it early with
     * EINTR, as the kernel's own break does; turning it on or off forgets the breaks so far.
     */
    public void timeBreaks(boolean on) { timeBreaks(master, on); }

    /** The arguments of the timed breaks, in order. */
    public int[] breakArguments() { return breakArguments(master); }

    /** How long the timed breaks held the line, in all. */
    public long breakHeldMillis() { return breakHeldMillis(master); }

    /** How many descriptors on this device the process has open now (the simulator's own not counted). */
    public int openDescriptors() { return openDescriptors(master); }

    /**
     * While held, a tcdrain on this device waits, as on output that cannot leave, until released,
     * unplugged or interrupted by a signal (EINTR), and TIOCOUTQ answers that a byte is queued.
     */
    public void holdDrains(boolean held) { holdDrains(master, held); }

    /** While on, every read answers 0 bytes and leaves the input queued, as when another reader took the bytes. */
    public void readNothing(boolean on) { readNothing(master, on); }

    /** The kernel driver that sysfs names for this device (its uevent file's DRIVER=), e.g. "ftdi_sio"; "" for none, as on a pty. */
    public void setDriver(String name) { setDriver(master, name); }

    private static native void holdDrains(int master, boolean held);
    private static native void readNothing(int master, boolean on);
    private static native void setDriver(int master, String name);
    private static native void setInputLines(int master, int bits);
    private static native int lines(int master);
    private static native int writtenLines(int master);
    private static native void setCustomSpeeds(int master, int kind);
    private static native void setBaudBase(int master, int baudBase);
    private static native void setCustomDivisor(int master, int divisor);
    private static native int baudBase(int master);
    private static native int customDivisor(int master);
    private static native int serialFlags(int master);
    private static native void setSerialFlags(int master, int flags);
    private static native int cflag(int master);
    private static native void refuse(int master, String request, int errnoValue);
    private static native void addErrors(int master, int frame, int overrun, int parity, int brk);
    private static native void setErrors(int master, int frame, int overrun, int parity, int brk);
    private static native void setLineStatus(int master, int lsr);
    private static native void failAfter(int master, String function, int succeeding, int count, int errnoValue);
    private static native void slowDown(int master, String function, int micros);
    private static native void shortWriteNext(int master, int maxBytes);
    private static native void limitReads(int master, int maxBytes);
    private static native int calls(int master, String function);
    private static native void resetCalls(int master);
    private static native int lastBreakDuration(int master);
    private static native void timeBreaks(int master, boolean on);
    private static native int[] breakArguments(int master);
    private static native long breakHeldMillis(int master);
    private static native int openDescriptors(int master);
}

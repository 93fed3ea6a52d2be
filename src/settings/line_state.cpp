// The state of a line as kvo.io.SerialLine reads and sets it: the modem
// lines in one request each way, the driver's interrupt counters, and the
// low-latency flag of a port while it is open. Unlike VELKPort's modem
// line methods, these raise IOException when the driver refuses.
#include "base/status.h"
#include "bridge/bridge.h"
#include "record/port_calls.h"
#include "settings/driver_flags.h"
#include "settings/serial_driver.h"
#include "settings/settings.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace {

// The output lines a program may set.
constexpr int SETTABLE_LINES = TIOCM_DTR | TIOCM_RTS;

// The counters in the order kvo.io.LineCounters reads them.
enum counter_slot { RX, TX, FRAME, OVERRUN, PARITY, BREAK, BUFFER_OVERRUN, CTS, DSR, RING, CARRIER, SLOTS };

// Low latency on: as open sets it (where the driver acts on it, unless
// VELK_LOW_LATENCY=0). Off: the driver's flag goes back to what open found,
// and close has nothing to put back. Under the hold of the port's driver
// changes, which a close and the exit wait for: no JNI call here.
Status change_low_latency(const PortCall& call, bool on)
{
    DriverChangesHold hold(call);
    driver_changes* changes = hold.get();
    if (!changes)
        return Status::failed(EBADF);  // refused, or the port is closing
    if (!on)
        return restore_low_latency(call.fd(), changes);
    set_low_latency(call.fd(), changes);
    return Status::done();
}

}  // namespace

extern "C" {

// The modem-line word (TIOCMGET), the Linux bits.
JNIEXPORT jint JNICALL Java_kvo_io_LineNatives_modemLines(JNIEnv* env, jclass, jobject port)
{
    PortCall call(env, port);
    int word = 0;
    if (!call || ioctl(call.fd(), TIOCMGET, &word) < 0) {
        throw_io_exception(env, "modemLines", errno);
        return 0;
    }
    return word;
}

// Sets the output lines of `mask` (DTR, RTS) to their bits in `values` and
// leaves the others as the driver reports them.
JNIEXPORT void JNICALL Java_kvo_io_LineNatives_setModemLines(JNIEnv* env, jclass, jobject port, jint mask,
                                                             jint values)
{
    PortCall call(env, port);
    int word = 0;
    if (!call || ioctl(call.fd(), TIOCMGET, &word) < 0) {
        throw_io_exception(env, "setModemLines", errno);
        return;
    }
    int changed = mask & SETTABLE_LINES;
    word = (word & ~changed) | (values & changed);
    if (ioctl(call.fd(), TIOCMSET, &word) < 0)
        throw_io_exception(env, "setModemLines", errno);
}

// The driver's counters into counts[0..10]: received and sent bytes, frame,
// overrun, parity and break errors, buffer overruns, and the changes of CTS,
// DSR, ring and carrier.
JNIEXPORT void JNICALL Java_kvo_io_LineNatives_counters(JNIEnv* env, jclass, jobject port, jintArray counts)
{
    PortCall call(env, port);
    serial_icounts now {};
    Status read = call ? serial_get_counters(call.fd(), &now) : Status::failed(EBADF);
    if (!read) {
        throw_io_exception(env, "counters", read.error());
        return;
    }
    if (!counts || env->GetArrayLength(counts) < SLOTS) {
        raise_java_exception(env, "java/lang/IllegalArgumentException", "no room for the counters in counters");
        return;
    }
    jint slots[SLOTS];
    slots[RX] = now.rx;
    slots[TX] = now.tx;
    slots[FRAME] = now.frame;
    slots[OVERRUN] = now.overrun;
    slots[PARITY] = now.parity;
    slots[BREAK] = now.brk;
    slots[BUFFER_OVERRUN] = now.buf_overrun;
    slots[CTS] = now.cts;
    slots[DSR] = now.dsr;
    slots[RING] = now.rng;
    slots[CARRIER] = now.dcd;
    env->SetIntArrayRegion(counts, 0, SLOTS, slots);
}

JNIEXPORT void JNICALL Java_kvo_io_LineNatives_setLowLatency(JNIEnv* env, jclass, jobject port, jboolean on)
{
    PortCall call(env, port);
    Status changed = change_low_latency(call, on);
    if (!changed)
        throw_io_exception(env, "setLowLatency", changed.error());
}

}  // extern "C"

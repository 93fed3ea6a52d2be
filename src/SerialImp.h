// Shared declarations of the serial port library: what several modules use.
// The records, the code tables, the shared constants, the globals, and the
// diagnostics and Java access of the bridge. Each module declares what it
// offers in its own header (lock/lock.h, port/port.h, settings/settings.h,
// transfer/transfer.h, events/events.h, bridge/bridge.h).
#ifndef VELK_SERIALIMP_H
#define VELK_SERIALIMP_H

#include <jni.h>
#include <sys/select.h>
#include <sys/time.h>

#include <string>

#include "settings/driver_changes.h"
#include "settings/serial_driver.h"

// Symbols of the shared library's dynamic table: the JNI entry points carry
// JNIEXPORT; the few plain C functions that other programs may call carry this.
#define VELK_EXPORT extern "C" __attribute__((visibility("default")))

// ---- shared codes ----------------------------------------------------------

enum velk_event_code {
    SPE_DATA_AVAILABLE = 1,
    SPE_OUTPUT_BUFFER_EMPTY = 2,
    SPE_CTS = 3,
    SPE_DSR = 4,
    SPE_RI = 5,
    SPE_CD = 6,
    SPE_OE = 7,
    SPE_PE = 8,
    SPE_FE = 9,
    SPE_BI = 10,
};
constexpr int EVENT_FLAG_COUNT = 11;  // index 0 belongs to no event

enum velk_parity_code { JPARITY_NONE = 0, JPARITY_ODD = 1, JPARITY_EVEN = 2 };

enum velk_flow_bits {
    FLOWCONTROL_RTSCTS_IN = 1,
    FLOWCONTROL_RTSCTS_OUT = 2,
    FLOWCONTROL_XONXOFF_IN = 4,
    FLOWCONTROL_XONXOFF_OUT = 8,
};

// Exception class of settings that the port or its driver refuses.
#define UNSUPPORTED_COMM_OPERATION "kvo/io/UnsupportedCommOperationException"

#define LOCKDIR "/var/lock"
#define DEVICEDIR "/dev/"
#define VELK_VERSION "VELK-2.1-7pre19"

// ---- records -----------------------------------------------------------------

// One per running monitor, a local object of eventLoop. Members other threads
// write (eventflags, closing, eventloop_interrupted, reading, reads_done) are
// accessed with the atomic loads and stores of events/shared_members.h; the
// list links and the handle are guarded by monitor_list_lock
// (events/event_record.cpp).
struct event_info_struct {
    int fd;
    int eventflags[EVENT_FLAG_COUNT];
    int initialised;
    int ret;
    int change;
    unsigned int omflags;
    char message[80];
    int has_tiocsergetlsr;
    int has_tiocgicount;
    int eventloop_interrupted;
    JNIEnv* env;
    jobject* jobj;
    jclass jclazz;
    jmethodID send_event;
    jmethodID checkMonitorThread;
    event_info_struct* next;
    event_info_struct* prev;
    fd_set rfds;
    struct timeval tv_sleep;
    int closing;
    serial_icounts osis;
    // What the Java field "eis" holds for this record: a handle, never an
    // address, so a record that is gone can never be reached through it.
    jint handle;
    // Timed reads in progress on this port; event 1 is held back while > 0.
    int reading;
    // Set where the driver counts every modem-line change in TIOCGICOUNT and
    // answers TIOCMGET with a bus transfer: the lines are then read when one
    // of those counts moved, and at a slow safety interval. The counts and
    // the time of the latest read (events/modem_line_reads.cpp).
    int modem_reads_follow_counts;
    int modem_counts_seen[4];
    long last_modem_read;
    // Timed reads of this port that took bytes; the reading threads count them.
    int reads_done;
    // Pacing of event 1, kept by the monitor thread: bytes announced and not
    // yet known to be read are announced again only after a pause.
    int data_announced;
    int reads_done_at_event;  // reads_done when event 1 was last sent
    long data_event_tick;     // GetTickCount when event 1 was last sent
    int data_waiting;         // FIONREAD of the latest data step
    int data_waiting_at_event;  // FIONREAD when event 1 was last sent
    // While bytes wait unread, the monitor waits for more to arrive or for a
    // timed read to take some: an epoll set holding the port (edge-triggered,
    // so each arrival counts once) and reads_signal, an eventfd that the
    // reads post to. -1 when they could not be made.
    int input_watch;
    int reads_signal;
    // Monotonic microseconds at the start of the latest pass and of the one
    // before it: no pass starts within a millisecond of the pass two before.
    long long pass_start_us;
    long long previous_pass_start_us;
    // The port was seen hung up for good; event 1 is still owed for it.
    int hung_up;
    int hang_up_unannounced;
};

// A descriptor prepared by name and kept open for a later open().
struct preopened {
    char* filename;  // heap copy of the name, any length
    int fd;
    preopened* next;
    preopened* prev;
    driver_changes changes;  // what the setters changed in the driver, for the port that takes it
};

extern JavaVM* javaVM;
extern event_info_struct* master_index;
extern preopened* preopened_port;

// ---- bridge (diagnostics and Java access) ------------------------------------

// The trace channels are off unless the environment variable VELK_TRACE,
// read once in JNI_OnLoad, asks for them: 1 sends the texts of report to
// standard error, 2 those of report_verbose as well, each on a line with the
// name of the calling function. Off, a call costs one comparison. A text
// with numbers is composed only when the channel is on:
//     if (tracing(1))
//         report(trace_text("unknown portType %d", type).c_str());
extern int trace_level;
inline bool tracing(int level)
{
    return trace_level >= level;
}
void write_trace(const char* function, const char* msg);
std::string trace_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void report(const char* msg, const char* function = __builtin_FUNCTION())
{
    if (tracing(1))
        write_trace(function, msg);
}

inline void report_verbose(const char* msg, const char* function = __builtin_FUNCTION())
{
    if (tracing(2))
        write_trace(function, msg);
}

void report_error(const char* msg);
void report_warning(const char* msg);
int get_java_var(JNIEnv* env, jobject jobj, const char* id, const char* type);
void throw_java_exception(JNIEnv* env, const char* exc, const char* foo, const char* msg);
// The system's English text for an error number in every locale; what the
// library's messages use where strerror would be called.
const char* error_text(int error);

#endif

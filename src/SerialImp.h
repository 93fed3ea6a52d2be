// Shared declarations of the serial port library: the records that several
// subsystems share, the code tables, and the internal functions.
#ifndef VELK_SERIALIMP_H
#define VELK_SERIALIMP_H

#include <jni.h>
#include <stddef.h>
#include <sys/select.h>
#include <sys/time.h>
#include <termios.h>

#include <mutex>
#include <string>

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
    int data_events_sent;
    int data_wait_cut_short;  // a read ended the latest wait for unread bytes
};

// A descriptor prepared by name and kept open for a later open().
struct preopened {
    char* filename;  // heap copy of the name, any length
    int fd;
    preopened* next;
    preopened* prev;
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
// Sets SIGIO to SIG_IGN while it is at its default action, which would end the
// process: done by Initialize and before the library turns O_ASYNC on, so
// that no order of calls lets a port's SIGIO kill the JVM.
void make_sigio_harmless();
VELK_EXPORT JNIEnv* get_java_environment(JavaVM* java_vm, jboolean* was_attached);
VELK_EXPORT void dump_termios(char* foo, struct termios* ttyset);

// ---- lock files ----------------------------------------------------------------

VELK_EXPORT int fhs_lock(const char* filename, int pid);
VELK_EXPORT void fhs_unlock(const char* filename, int openpid);
VELK_EXPORT int uucp_lock(const char* filename, int pid);
VELK_EXPORT void uucp_unlock(const char* filename, int openpid);
VELK_EXPORT int system_does_not_lock(const char* filename, int pid);
VELK_EXPORT void system_does_not_unlock(const char* filename, int openpid);
int check_lock_status(const char* filename);
int is_device_locked(const char* port_filename);
int check_lock_pid(const char* file, int openpid);
int check_group_uucp();
// The owner recorded in a lock file's text ("%10d\n", possibly followed by
// more text): a positive process id, or 0 when the text holds none.
int parse_lock_pid(const char* text, size_t length);

// ---- port lifetime -------------------------------------------------------------

int configure_port(int fd);
void set_java_vars(JNIEnv* env, jobject jobj, int fd);
int find_preopened_ports(const char* filename);
void static_add_filename(const char* filename, int fd);
// Guards no data of its own but the pairing, per device name, of its lock
// file and its record in the list of prepared descriptors: held by every
// by-name setter from its lock to its unlock and by open() across its
// lock-and-take step, so that no thread of this process sees another's step
// half done (a device locked for a moment, a descriptor not yet recorded).
// Taken before preopened_lock, never after it.
extern std::mutex by_name_lock;
// The descriptor recorded under filename, left in the registry; 0 when none.
// Only a holder of by_name_lock may use it: nobody else takes records out.
int preopened_fd(const char* filename);
// Runs query on the descriptor recorded under filename while the registry is
// locked, so that no open() takes it over (nor a close ends it) meanwhile;
// query must not wait. false, without calling query, when there is no record.
bool query_preopened_port(const char* filename, void (*query)(int fd, void* answer), void* answer);
// Opens a device for use as a port: read-write, no controlling terminal,
// non-blocking, retried on EINTR. -1 with errno on failure.
int open_port_device(const char* path);
// What "eis" holds once nativeClose has begun to close the port: never a
// monitor's handle (handles are positive), nor 0 or -1, which Java code may
// store as "none". Every later call of the object (a read loop's next read,
// a monitor started late, a second close) knows from it that the port is
// gone, whatever its descriptor number belongs to by then; the next open of
// the object clears it.
constexpr jint EIS_PORT_CLOSED = -2;
bool port_object_closed(JNIEnv* env, jobject jobj);
// Opens and configures a device whose lock file this process has just
// taken; on failure removes the lock again. 0, or 1 with errno kept.
int open_locked_device(const char* path, int pid, int* fd);
// Under by_name_lock: locks the device, then finds its descriptor prepared by
// name in the registry (and leaves it recorded there), or opens the device and
// puts it into the raw state. 0 on success, with *from_registry telling
// which; 1 with errno from the failing step, and nothing left locked or open.
int lock_and_open_port(const char* path, int pid, int* fd, bool* from_registry);

// ---- line settings ---------------------------------------------------------------

int translate_speed(JNIEnv* env, jint speed);
// The termios code of a rate of the speed table up to 460800; false for any
// other rate.
bool speed_code_of(jint rate, speed_t* code);
// The rate in baud of a speed code (c_cflag & CBAUD); -1 for BOTHER and any
// number that is no code.
int get_java_baudrate(int native_speed);
int translate_data_bits(JNIEnv* env, tcflag_t* cflag, jint dataBits);
int translate_stop_bits(JNIEnv* env, tcflag_t* cflag, jint stopBits);
int translate_parity(JNIEnv* env, tcflag_t* cflag, jint parity);
// `speed` is the rate in baud (0 hangs up), never a speed code.
int set_port_params(JNIEnv* env, int fd, jint speed, int dataBits, int stopBits, int parity);
// Applies ttyset at `rate`: a speed code of the table, else the driver's
// custom divisor where the driver honours it, else the exact rate (termios2
// BOTHER). Reads back the rate the driver took; beyond the tolerance, or
// when a step fails, the line and driver record are put back as they were.
// 0 on success; 1 with errno (EINVAL for a rate the driver would not run).
int apply_line_settings(int fd, struct termios* ttyset, jint rate);
// The rate in baud the line runs at: the exact rate of a BOTHER line, the
// custom divisor's rate on the 38400 code, or the rate of the speed code;
// -1 when the line cannot be read or its code is unknown.
int get_line_rate(int fd);
// Puts back the driver record's speed field and divisor as the library
// found them before it set a custom divisor on fd; nothing when it set none.
void undo_custom_speed(int fd);
// The Java codes of a c_cflag word: data bits 5..8, stop bits 1 or 2, parity
// 0/1/2 or -1 for PARODD without PARENB.
int get_java_data_bits(tcflag_t cflag);
int get_java_stop_bits(tcflag_t cflag);
int get_java_parity(tcflag_t cflag);
// The modem-line word (TIOCMGET); 0 when the driver does not answer.
unsigned int get_modem_lines(int fd);
// Raises the output line `bit` when state is exactly 1, lowers it otherwise;
// the other lines are written back as TIOCMGET reported them.
void set_modem_line(int fd, unsigned int bit, jboolean state);

// ---- data transfer -----------------------------------------------------------------

// Milliseconds of a monotonic clock; only differences are meaningful.
long GetTickCount();
// Milliseconds from the GetTickCount reading `start` to now, wrap included.
long ticks_since(long start);
int read_byte_array(JNIEnv* env, jobject* jobj, int fd, unsigned char* buffer, int length, int timeout);
// Empties `set` and puts fd in it when select can hold fd.
void arm_input_set(fd_set* set, int fd);
// Waits until fd is readable or *timeout has passed (nullptr: no limit):
// select on `armed_set` (made by arm_input_set), or poll for a descriptor
// select cannot hold. Answers as select does and, as Linux select does,
// leaves in *timeout the part of it not waited.
int wait_for_input(int fd, fd_set* armed_set, struct timeval* timeout);
// True when elements [offset, offset + length) lie inside `array`; otherwise
// raises java/lang/ArrayIndexOutOfBoundsException for `operation`.
bool array_slice_fits(JNIEnv* env, jbyteArray array, jint offset, jint length, const char* operation);
// Raises java/io/IOException with the text of `error` for `operation`.
void throw_io_exception(JNIEnv* env, const char* operation, int error);
// True, with errno EIO, when the tty of fd has been hung up for good: its
// device was removed (a USB adapter pulled out) or the far end of a pty
// closed. Such a descriptor stays readable, reads 0 bytes, and a drain
// blocked on unsent output returns success.
bool port_is_lost(int fd);

// ---- event monitoring ---------------------------------------------------------------

int initialise_event_info_struct(event_info_struct* eis);
void finalize_event_info_struct(event_info_struct* eis);
int init_threads(event_info_struct* eis);
void unlock_monitor_thread(event_info_struct* eis);
event_info_struct build_threadsafe_eis(JNIEnv* env, jobject* jobj, event_info_struct* eis);
int has_line_status_register_access(int fd);
int driver_has_tiocgicount(event_info_struct* eis);
void report_serial_events(event_info_struct* eis);
int check_line_status_register(event_info_struct* eis);
void check_cgi_count(event_info_struct* eis);
void check_tiocmget_changes(event_info_struct* eis);
// At set-up, after the counter probe: whether this port's modem lines are read
// only when the driver's modem-line counts moved.
void choose_modem_line_reads(event_info_struct* eis);
// Whether this pass reads the modem lines.
bool modem_lines_due(event_info_struct* eis);
int port_has_changed_fionread(event_info_struct* eis);
int send_event(event_info_struct* eis, jint type, int flag);
// A timed read on port fd holds back event 1 of the monitor whose record has
// `handle`. begin_read_hold answers false, touching nothing, when no listed
// record of that port has the handle; only a begin that answered true is
// ended, and an end whose record is gone meanwhile touches nothing.
// took_bytes tells that the read took bytes from the driver; the monitor,
// if it waits for its bytes to be read, hears of it at once.
bool begin_read_hold(jint handle, int fd);
void end_read_hold(jint handle, int fd, bool took_bytes);
// The monitor's wait while its port holds bytes it announced or is not to
// announce yet: *left, or less once eis->reads_done differs from reads_seen
// because a timed read of the port took bytes; then it answers true and
// leaves in *left the part not waited (else 0).
bool wait_for_reads(event_info_struct* eis, int reads_seen, struct timeval* left);
// For a drain of port fd: a copy of the record of `handle` for the calling
// thread (build_threadsafe_eis; the caller deletes copy->jclazz), made only
// when that record is listed and has event 2 enabled.
bool output_empty_copy(JNIEnv* env, jobject* jobj, jint handle, int fd, event_info_struct* copy);

#endif

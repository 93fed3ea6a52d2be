// The record of a running monitor, and what other modules do with it: the
// drain's event 2. (Timed reads hold event 1 back through the port's record,
// record/port_calls.h.)
#ifndef VELK_EVENTS_EVENT_RECORD_H
#define VELK_EVENTS_EVENT_RECORD_H

#include <jni.h>
#include <sys/select.h>
#include <sys/time.h>

#include "bridge/java_codes.h"
#include "settings/serial_driver.h"

struct port_reads;

// One per running monitor, a local object of eventLoop. Members other threads
// write (eventflags, closing, eventloop_interrupted) are accessed with the
// atomic loads and stores of events/shared_members.h; the list links and the
// handle are guarded by monitor_list_lock (events/event_record.cpp).
struct event_info_struct {
    int fd;
    int eventflags[EVENT_FLAG_COUNT];
    int initialised;
    int ret;
    int change;
    unsigned int omflags;
    int has_tiocsergetlsr;
    int has_tiocgicount;
    int eventloop_interrupted;
    JNIEnv* env;
    jobject* jobj;
    jclass jclazz;
    jmethodID send_event;
    event_info_struct* next;
    event_info_struct* prev;
    fd_set rfds;
    struct timeval tv_sleep;
    int closing;
    serial_icounts osis;
    // What the Java field "eis" holds for this record: a handle, never an
    // address, so a record that is gone can never be reached through it.
    jint handle;
    // The timed reads of the port, in its record (record/port_calls.h),
    // reached while the monitor's call holds the port; null when the monitor
    // runs on no port record.
    const port_reads* reads;
    // 0 once TIOCMGET answered ENOTTY: the driver has no modem lines, and
    // the monitor stops asking.
    int modem_lines_answered;
    // Set where the driver counts every modem-line change in TIOCGICOUNT and
    // answers TIOCMGET with a bus transfer: the lines are then read when one
    // of those counts moved, and at a slow safety interval. The counts and
    // the time of the latest read (events/modem_line_reads.cpp).
    int modem_reads_follow_counts;
    int modem_counts_seen[4];
    long last_modem_read;
    // Pacing of event 1, kept by the monitor thread: bytes announced and not
    // yet known to be read are announced again only after a pause.
    int data_announced;
    unsigned int bytes_taken_at_event;  // the reads' bytes_taken when event 1 was last sent
    long data_event_tick;               // GetTickCount when event 1 was last sent
    int data_waiting;                   // FIONREAD of the latest data step
    int data_waiting_at_event;          // FIONREAD when event 1 was last sent
    unsigned int bytes_taken_at_look;   // the reads' bytes_taken at the latest FIONREAD
    // Whether FIONREAD counts bytes only once they make the port readable,
    // from the terminal settings looked at monotonic settings_look_us: then
    // a wait that saw no input and a count of 0 before mean 0 still.
    int counted_bytes_readable;
    long long settings_look_us;
    // Events the pass has sent so far: a pass that called Java may have met
    // input after its wait.
    int pass_events;
    // The pass's wait: an epoll set holding the port, edge-triggered, so
    // that input arriving since the last wait ends it and bytes left unread
    // do not; -1 when it could not be made, and select waits instead.
    int input_watch;
    // Monotonic microseconds at the start of the latest pass (its wait) and
    // of the one before it: while bytes wait unread, no pass starts within
    // a millisecond of the pass two before.
    long long pass_start_us;
    long long previous_pass_start_us;
    // The port was seen hung up for good; event 1 is still owed for it.
    int hung_up;
    int hang_up_unannounced;
};

int send_event(event_info_struct* eis, jint type, int flag);
// For a drain of port fd: a copy of the record of `handle` for the calling
// thread (build_threadsafe_eis; the caller deletes copy->jclazz), made only
// when that record is listed and has event 2 enabled.
bool output_empty_copy(JNIEnv* env, jobject* jobj, jint handle, int fd, event_info_struct* copy);

// The first of the running monitors' records, in the order they were listed
// (their `next`); null when none runs. Only for a look at the list: the
// records may go at any moment.
const event_info_struct* first_monitor_record();

#endif

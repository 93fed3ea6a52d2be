// Event monitoring: the monitor's record and thread, its checks of the
// port, the events it sends, and the hold of event 1 during timed reads.
#ifndef VELK_EVENTS_EVENTS_H
#define VELK_EVENTS_EVENTS_H

#include <jni.h>
#include <sys/time.h>

#include "SerialImp.h"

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
// because a timed read of the port took bytes, or once more bytes arrived
// after the last forget_earlier_wakes; then it answers true and leaves in
// *left the part not waited (else 0).
bool wait_for_reads(event_info_struct* eis, int reads_seen, struct timeval* left);
// Called just before the monitor looks at the bytes waiting: arrivals and
// reads until then end no later wait_for_reads.
void forget_earlier_wakes(event_info_struct* eis);
// For a drain of port fd: a copy of the record of `handle` for the calling
// thread (build_threadsafe_eis; the caller deletes copy->jclazz), made only
// when that record is listed and has event 2 enabled.
bool output_empty_copy(JNIEnv* env, jobject* jobj, jint handle, int fd, event_info_struct* copy);

#endif

// The monitor's own steps, for the files of events/: set-up and re-arm of its
// record, the checks of a pass, and its publication to the Java object.
#ifndef VELK_EVENTS_MONITOR_H
#define VELK_EVENTS_MONITOR_H

#include <jni.h>
#include <sys/time.h>

#include "events/event_record.h"

// Sets the record up and lists it on its first call; every call, the first
// included, also re-arms the select set and time-out of the next pass.
int initialise_event_info_struct(event_info_struct* eis);
void finalize_event_info_struct(event_info_struct* eis);
// Publishes the record's handle in the Java field "eis".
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
// Whether bytes that the timed reads have not taken since the latest
// FIONREAD wait.
bool unread_bytes_wait(const event_info_struct* eis);
// Before a pass that input started: how long it waits at now_us (monotonic
// microseconds), at most until a millisecond after the pass two before, and
// only while unread_bytes_wait; 0 for no pause.
long long unread_bytes_pause_us(const event_info_struct* eis, long long now_us);
// Takes from the terminal settings whether FIONREAD counts bytes only once
// they make the port readable (counted_bytes_readable), at now_us
// (monotonic microseconds): at set-up, and then at most every
// SETTINGS_LOOK_US, when a pass needs to know.
void look_at_port_settings(event_info_struct* eis, long long now_us);
#endif

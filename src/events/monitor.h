// The event monitor of one port, owned by the thread that runs eventLoop: the
// driver's answers at set-up, the snapshots its detectors compare with, the
// pacing of its data event, and its passes. What other threads ask of it and
// what the timed reads tell it reach it through the port's share
// (record/monitor_share.h).
#ifndef VELK_EVENTS_MONITOR_H
#define VELK_EVENTS_MONITOR_H

#include <jni.h>
#include <sys/time.h>

#include "base/status.h"
#include "events/data_pacing.h"
#include "events/event_sink.h"
#include "events/modem_line_reads.h"
#include "record/monitor_share.h"
#include "settings/serial_driver.h"

class PortMonitor {
public:
    // The monitor of `port_object`, of class `port_class`, on descriptor fd,
    // for the calling thread (env), sharing `share` with the port's calls:
    // the share of its port's record, which the monitor reaches while its
    // call holds the port.
    PortMonitor(JNIEnv* env, jobject port_object, jclass port_class, int fd, MonitorShare& share);
    // Gives the share back and closes its wait.
    ~PortMonitor();
    PortMonitor(const PortMonitor&) = delete;
    PortMonitor& operator=(const PortMonitor&) = delete;

    // Probes the driver, looks "sendEvent" up, and takes the port's share
    // over under a new handle. Fails (ENOSYS, reported, NoSuchMethodError
    // pending) when the class has no such callback.
    Status start();
    // Publishes the handle in the Java field "eis", then lets the Java side
    // go ("MonitorThreadLock" false).
    void publish();

    // Once asked to stop, displaced by a later monitor of the port, or its
    // port closing, a monitor sends nothing more and makes no further
    // request on the descriptor, which may soon be another port's. Asked
    // before every detector and every event.
    bool stopping() const;
    // One wait of at most 1 ms and, unless it failed, one detector pass.
    void run_pass();
    // The detectors of one pass, after a wait that saw input or not.
    void detect_events(bool input_seen);

private:
    // The share while the monitor's call holds its port; null once the port
    // is closing, when the record it lives in may be gone.
    const MonitorShare* share() const;
    MonitorRequests requests() const;
    unsigned int bytes_taken() const;
    void send(jint type, bool state);

    // The pass (events/monitor_pass.cpp).
    void make_input_watch();
    void close_input_watch();
    int wait_for_news(struct timeval* wait, long long start_us);
    void finish_pass(int found, const struct timeval& left);

    // The line's detectors (events/line_detectors.cpp).
    void probe_driver();
    Status check_line_status();
    void check_error_counters();
    void report_counter_rise(jint type, int seen, int now);
    void check_modem_lines();

    // The data step and the hang-up (events/data_detector.cpp).
    void look_at_port_settings(long long now_us);
    bool count_can_have_changed(bool input_seen);
    bool count_waiting_bytes(bool input_seen);
    bool data_event_wanted() const;
    void send_data_event();
    bool input_was_hang_up(bool input_seen) const;
    void report_hang_up();

    event_sink sink_;
    jclass port_class_;
    int fd_;
    MonitorShare& share_;
    jint handle_ = 0;
    // The pass's wait: an epoll set holding the port, edge-triggered, so that
    // input arriving since the last wait ends it and bytes left unread do
    // not; -1 when it could not be made, and select waits instead.
    int input_watch_ = -1;
    // What the driver answered at set-up.
    bool answers_line_status_ = false;
    bool has_counters_ = false;
    bool modem_lines_answer_ = true;  // false once TIOCMGET answered ENOTTY: no modem lines
    // The snapshots the detectors compare with.
    unsigned int modem_lines_ = 0;
    serial_icounts counters_ {};
    ModemLineReads modem_line_reads_;
    DataPacing pacing_;
    // Whether FIONREAD counts bytes only once they make the port readable,
    // from the terminal settings looked at monotonic settings_look_us_: then
    // a wait that saw no input and a count of 0 before mean 0 still.
    bool counted_bytes_readable_ = false;
    long long settings_look_us_ = 0;
    // Events the pass has sent so far: a pass that called Java may have met
    // input after its wait.
    int pass_events_ = 0;
    // The port was seen hung up for good; event 1 is still owed for it.
    bool hung_up_ = false;
    bool hang_up_unannounced_ = false;
};

// Whether any monitor of the process has taken its port's share over and
// not yet given it back.
bool any_monitor_runs();

#endif

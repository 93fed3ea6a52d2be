// The event monitor: a pass per millisecond that compares the port's state
// with the record's snapshots and calls the Java method "sendEvent" for each
// change. An idle port is polled for as long as the program runs, so a pass
// allocates nothing, does no JNI look-up, and makes only the system calls its
// detectors need: on a pty, whose driver has no modem lines, an idle pass is
// its wait alone.
#include "base/clock.h"
#include "base/input_wait.h"
#include "base/lost_port.h"
#include "bridge/java_codes.h"
#include "bridge/port_object.h"
#include "events/event_record.h"
#include "events/monitor.h"
#include "events/shared_members.h"
#include "record/port_calls.h"
#include "settings/serial_driver.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Bytes announced by event 1 that still wait unread, no more of them than
// then, are announced again only after this many milliseconds (more than, as
// the clock counts whole ones). Bytes that arrive behind them, or once the
// announced ones were read, are announced at the next pass.
constexpr long DATA_EVENT_REPEAT_MS = 20;
// The longest wait of a pass, as initialise_event_info_struct arms it.
constexpr suseconds_t PASS_US = 1000;
// How often an idle monitor looks again at the terminal settings that decide
// whether a pass that saw no input must still ask FIONREAD: another program
// (stty) may change them at any time.
constexpr long long SETTINGS_LOOK_US = 100000;

struct modem_line_event {
    unsigned int bit;
    jint type;
};

constexpr modem_line_event MODEM_LINE_EVENTS[] = {
    {TIOCM_CTS, SPE_CTS},
    {TIOCM_DSR, SPE_DSR},
    {TIOCM_RNG, SPE_RI},
    {TIOCM_CAR, SPE_CD},
};

// One event per unit the driver's counter rose since the snapshot `seen`. A
// counter below its snapshot was reset by the driver: no errors to report,
// and the new value becomes the base.
void report_counter_rise(event_info_struct* eis, jint type, int seen, int now)
{
    if (now < seen)
        return;
    for (; seen != now; ++seen)
        send_event(eis, type, 1);
}

// Once interrupted, or once its port has begun to close, a monitor sends
// nothing more and makes no further request on the descriptor, which may
// soon be another port's. Asked before every detector and every event.
bool monitor_stopping(event_info_struct* eis)
{
    return load_shared(eis->closing) || port_closing(eis->fd);
}

// A monitor with nothing to watch ends at once. The Java side, which waits
// for "MonitorThreadLock" to turn false after starting it, is let go as if
// it had run.
void end_before_start(JNIEnv* env, jobject jobj)
{
    release_monitor_thread_lock(env, jobj);
}

// Asked only while the monitor's call holds its port (after monitor_stopping
// answered false, and before any callback), so the port's record is there.
bool read_in_progress(const event_info_struct* eis)
{
    return eis->reads && eis->reads->in_progress.load(std::memory_order_acquire) > 0;
}

unsigned int bytes_taken(const event_info_struct* eis)
{
    return eis->reads ? eis->reads->bytes_taken.load(std::memory_order_acquire) : 0;
}

bool data_event_wanted(event_info_struct* eis)
{
    return load_shared(eis->eventflags[SPE_DATA_AVAILABLE]) && !read_in_progress(eis);
}

// Bytes were read since the last event 1: by the drop of the waiting count
// from one pass to the next, or by a timed read that took bytes (which also
// covers bytes read and replaced by new ones between two passes).
bool announced_bytes_were_read(event_info_struct* eis, int waiting)
{
    return waiting < eis->data_waiting || bytes_taken(eis) != eis->bytes_taken_at_event;
}

// A handler that waits for a whole frame reads nothing until the rest has
// come: more bytes than were announced are news at once.
bool data_event_due(event_info_struct* eis)
{
    return !eis->data_announced || eis->data_waiting > eis->data_waiting_at_event
        || ticks_since(eis->data_event_tick) > DATA_EVENT_REPEAT_MS;
}

void send_data_event(event_info_struct* eis)
{
    // Taken before the call: a read made by the Java handler counts as
    // reading these bytes.
    eis->bytes_taken_at_event = bytes_taken(eis);
    eis->data_announced = 1;
    eis->data_waiting_at_event = eis->data_waiting;
    eis->data_event_tick = GetTickCount();
    send_event(eis, SPE_DATA_AVAILABLE, 1);
}

// A port hung up for good (the far end of a pty closed, a USB adapter pulled
// out) stays readable, reads 0 bytes and answers every request with EIO. A
// reader that reads only on events is told once: carrier goes off if it was
// on, and event 1 says the descriptor is readable, so that the read the
// handler makes raises. Held back by a read in progress (which meets the
// hang-up itself) or while event 1 is disabled, it is sent when neither holds.
// Event 11 (line lost), where enabled, is sent at once.
void report_hang_up(event_info_struct* eis)
{
    if (!eis->hung_up) {
        eis->hung_up = 1;
        eis->hang_up_unannounced = 1;
        eis->data_waiting = 0;  // a hung-up tty reads nothing more: no unread bytes to pace
        if (eis->omflags & TIOCM_CAR) {
            eis->omflags &= ~TIOCM_CAR;
            send_event(eis, SPE_CD, -1);
        }
        if (load_shared(eis->eventflags[SPE_LINE_LOST]))
            send_event(eis, SPE_LINE_LOST, 1);
    }
    if (eis->hang_up_unannounced && !monitor_stopping(eis) && data_event_wanted(eis)) {
        eis->hang_up_unannounced = 0;
        send_event(eis, SPE_DATA_AVAILABLE, 1);
    }
}

// Asked where a pass found nothing to read or a request failed: a port whose
// wait saw input or a hang-up is hung up, or another reader took its bytes first.
bool hung_up_now(event_info_struct* eis)
{
    return eis->ret > 0 && !monitor_stopping(eis) && port_is_lost(eis->fd);
}

// FIONREAD can only answer 0 when none waited at the previous look, the
// pass's wait saw no input, the pass has called no Java handler since (a
// handler takes long enough for input to come), and the settings make
// counted bytes readable: input that makes the port readable ends the wait.
bool count_can_have_changed(event_info_struct* eis)
{
    if (eis->ret != 0 || eis->data_waiting != 0 || eis->pass_events != 0)
        return true;
    if (eis->pass_start_us - eis->settings_look_us >= SETTINGS_LOOK_US)
        look_at_port_settings(eis, eis->pass_start_us);
    return !eis->counted_bytes_readable;
}

// The pass's wait, at most its time-out: input that arrives ends it. In the
// epoll set the port is edge-triggered, so bytes that were there at the
// previous wait, announced or held back, do not end it: a port with bytes
// left unread costs a pass per millisecond, not a spinning core, and what
// arrives behind them, such as the rest of a frame or a reply to what the
// reader sent, ends the wait when it comes. Answers as select does.
int wait_for_news(event_info_struct* eis, long long start_us)
{
    if (eis->input_watch < 0)
        return blocking_request(eis->fd, [eis] { return wait_for_input(eis->fd, &eis->rfds, &eis->tv_sleep); });
    return blocking_request(eis->fd, [eis, &start_us] {
        return wait_for_watch(eis->input_watch, &eis->tv_sleep, &start_us);
    });
}

// A wait that did not wait (a failed one; in select, a port readable with
// bytes left unread or nothing to read, as after a hang-up) is followed by
// the rest of its time-out: a broken port costs a pass per millisecond and
// never a spinning core.
void finish_pass(event_info_struct* eis)
{
    bool waited = eis->ret == 0 || (eis->ret > 0 && eis->input_watch >= 0);
    if (!waited)
        pause_microseconds(eis->fd, static_cast<long>(eis->tv_sleep.tv_sec) * 1000000 + eis->tv_sleep.tv_usec);
}

// One wait of at most 1 ms and, unless it failed, one detector pass. A pass
// starts with its wait; an idle pass reads the clock once.
void run_pass(event_info_struct* eis)
{
    long long start_us = monotonic_microseconds();
    // A failed wait leaves the set as it was, and the time left.
    eis->ret = wait_for_news(eis, start_us);
    if (eis->ret < 0 && errno == EINTR)
        return;  // the port is closing
    if (eis->ret > 0 && !monitor_stopping(eis) && unread_bytes_wait(eis))
        pause_microseconds(eis->fd, static_cast<long>(unread_bytes_pause_us(eis, monotonic_microseconds())));
    eis->previous_pass_start_us = eis->pass_start_us;
    eis->pass_start_us = start_us;
    eis->pass_events = 0;
    if (eis->ret >= 0)
        report_serial_events(eis);
    finish_pass(eis);
    initialise_event_info_struct(eis);
}

// n_tty reports a port readable once a whole line waits in canonical mode
// (where FIONREAD counts whole lines alone), once VMIN bytes wait where VMIN
// is above 1 and VTIME is 0, and else once a byte waits: only in the second
// case can bytes be counted while a wait for input goes on.
bool counted_bytes_make_readable(const struct termios& settings)
{
    bool canonical = (settings.c_lflag & ICANON) && !(settings.c_lflag & EXTPROC);
    return canonical || settings.c_cc[VTIME] != 0 || settings.c_cc[VMIN] <= 1;
}

}  // namespace

// While bytes wait that the timed reads have not taken since the monitor
// counted them, no pass starts within a millisecond of the pass two before
// it: a busy reader that never empties the port costs at most two passes a
// millisecond. Input that arrives once the reads have taken what was
// counted, such as a reply to what the reader sent, starts its pass at once.
bool unread_bytes_wait(const event_info_struct* eis)
{
    unsigned int taken = bytes_taken(eis) - eis->bytes_taken_at_look;
    return eis->data_waiting > 0 && taken < static_cast<unsigned int>(eis->data_waiting);
}

long long unread_bytes_pause_us(const event_info_struct* eis, long long now_us)
{
    if (!unread_bytes_wait(eis))
        return 0;
    // Worked out in 64 bits: a long is 32 bits on i386, where the clock's
    // microseconds since boot would wrap into a pause of minutes.
    long long early_us = eis->previous_pass_start_us + PASS_US - now_us;
    return early_us > 0 ? early_us : 0;
}

void look_at_port_settings(event_info_struct* eis, long long now_us)
{
    struct termios settings;
    eis->settings_look_us = now_us;
    eis->counted_bytes_readable = tcgetattr(eis->fd, &settings) == 0 && counted_bytes_make_readable(settings);
}

// Once the port is hung up, every request would fail: the pass only tells
// of the hang-up, until it has been told.
void report_serial_events(event_info_struct* eis)
{
    if (eis->hung_up) {
        report_hang_up(eis);
        return;
    }
    if (check_line_status_register(eis)) {
        if (hung_up_now(eis))
            report_hang_up(eis);
        return;
    }
    if (eis->has_tiocgicount == 1)
        check_cgi_count(eis);
    check_tiocmget_changes(eis);
    if (!port_has_changed_fionread(eis)) {
        if (hung_up_now(eis))
            report_hang_up(eis);
        return;
    }
    if (data_event_wanted(eis) && data_event_due(eis))
        send_data_event(eis);
}

int check_line_status_register(event_info_struct* eis)
{
    if (monitor_stopping(eis))
        return 1;
    // A port that did not answer at set-up is not asked: it would end every pass here.
    if (!load_shared(eis->eventflags[SPE_OUTPUT_BUFFER_EMPTY]) || !eis->has_tiocsergetlsr)
        return 0;
    struct stat status;
    if (fstat(eis->fd, &status) < 0)
        return 1;
    if (!serial_get_line_status(eis->fd, &eis->change))
        return 1;
    if (eis->change)
        send_event(eis, SPE_OUTPUT_BUFFER_EMPTY, 1);
    return 0;
}

void check_cgi_count(event_info_struct* eis)
{
    if (monitor_stopping(eis))
        return;
    serial_icounts now = eis->osis;
    if (!serial_get_counters(eis->fd, &now))
        return;
    report_counter_rise(eis, SPE_FE, eis->osis.frame, now.frame);
    report_counter_rise(eis, SPE_OE, eis->osis.overrun, now.overrun);
    report_counter_rise(eis, SPE_PE, eis->osis.parity, now.parity);
    report_counter_rise(eis, SPE_BI, eis->osis.brk, now.brk);
    eis->osis = now;
}

// A driver that answers ENOTTY has no modem lines (a pty): it is not asked again.
void check_tiocmget_changes(event_info_struct* eis)
{
    if (monitor_stopping(eis) || !eis->modem_lines_answered || !modem_lines_due(eis))
        return;
    int lines = 0;
    if (ioctl(eis->fd, TIOCMGET, &lines) < 0) {
        eis->modem_lines_answered = errno != ENOTTY;
        return;
    }
    for (const modem_line_event& line : MODEM_LINE_EVENTS) {
        int change = static_cast<int>(lines & line.bit) - static_cast<int>(eis->omflags & line.bit);
        if (change)
            send_event(eis, line.type, change);
    }
    eis->omflags = lines;
}

// A failed request counts as no bytes waiting: a hung-up port answers so.
// Bytes read since the last event 1 end its pause.
int port_has_changed_fionread(event_info_struct* eis)
{
    if (monitor_stopping(eis) || !count_can_have_changed(eis))
        return 0;
    int waiting = 0;
    if (ioctl(eis->fd, FIONREAD, &waiting) < 0 || waiting < 0)
        waiting = 0;
    if (waiting == 0 || announced_bytes_were_read(eis, waiting))
        eis->data_announced = 0;
    eis->data_waiting = waiting;
    eis->bytes_taken_at_look = bytes_taken(eis);  // after the count: reads meanwhile are not taken for emptying it
    return waiting != 0;
}

int send_event(event_info_struct* eis, jint type, int flag)
{
    if (!eis)
        return -1;
    if (!eis->jclazz || monitor_stopping(eis))
        return 1;
    JNIEnv* env = eis->env;
    env->ExceptionClear();
    jboolean answer;
    ++eis->pass_events;
    {
        CallbackWindow upcall(env, eis->fd);  // a close does not wait for Java code
        answer = env->CallBooleanMethod(*eis->jobj, eis->send_event, type, flag > 0 ? JNI_TRUE : JNI_FALSE);
    }
    // An exception of the callback stays pending: the next event clears it,
    // or it reaches the Java caller. Checking marks it as seen for the VM.
    env->ExceptionCheck();
    return answer ? 1 : 0;
}

// The monitor is a call in flight on its port for its whole life but its
// callbacks, so the port's close waits for it to end. It ends at once on an
// object without an open port of its own, and after a callback during which
// its port closed.
extern "C" JNIEXPORT void JNICALL Java_kvo_io_VELKPort_eventLoop(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    if (!port) {
        end_before_start(env, jobj);
        return;
    }
    event_info_struct eis {};
    eis.jclazz = env->GetObjectClass(jobj);
    eis.env = env;
    eis.jobj = &jobj;
    eis.initialised = 0;
    if (!initialise_event_info_struct(&eis))
        return;
    eis.reads = port.reads();
    port.attach_monitor(&eis, eis.handle);
    init_threads(&eis);
    unlock_monitor_thread(&eis);
    while (!monitor_stopping(&eis))
        run_pass(&eis);
    port.detach_monitor(&eis);
    finalize_event_info_struct(&eis);
}

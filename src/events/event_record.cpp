// The event record of a running monitor: set-up with the driver's capability
// probes, per-pass reset, tear-down, the list of running monitors, and the
// ways other threads reach a record (by descriptor, by the handle in "eis").
#include "events/event_record.h"

#include "base/clock.h"
#include "base/input_wait.h"
#include "base/linked_list.h"
#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "bridge/port_object.h"
#include "events/monitor.h"
#include "events/shared_members.h"
#include "record/port_calls.h"
#include "settings/serial_driver.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace {

event_info_struct* master_index = nullptr;

// Guards the list of running monitors: master_index, the links (next, prev)
// and handle of every listed record, and last_handle, from which handles are
// handed out. Other threads reach a record only under this lock and only
// while it is listed, so unlinking it (under the lock) ends their access
// before the monitor's call returns and the record ceases to exist. The
// record's shared members are atomic (shared_members.h): other threads change
// them under this lock only because that is how they reach the record.
std::mutex monitor_list_lock;
jint last_handle = 0;

// interruptEventLoop waits this long for the port's monitor to register. A
// monitor thread registers within milliseconds of starting; one that has not
// after three seconds failed its set-up or was never started.
constexpr long MONITOR_REGISTRATION_WAIT_MS = 3000;
constexpr useconds_t MONITOR_REGISTRATION_RETRY_US = 1000;

event_info_struct* find_by_handle(jint handle)
{
    for (event_info_struct* eis = master_index; eis; eis = eis->next)
        if (eis->handle == handle)
            return eis;
    return nullptr;
}

// A port object reaches only its own monitor: the record whose handle its
// "eis" holds, if that record watches the object's descriptor. By descriptor
// alone, a stale object whose number was reused would reach another port's.
event_info_struct* find_port_record(jint handle, int fd)
{
    event_info_struct* eis = handle ? find_by_handle(handle) : nullptr;
    return eis && eis->fd == fd ? eis : nullptr;
}

// Non-zero, and not used again until about two billion monitors later.
jint next_free_handle()
{
    do
        last_handle = last_handle == INT_MAX ? 1 : last_handle + 1;
    while (find_by_handle(last_handle));
    return last_handle;
}

void close_input_watch(event_info_struct* eis)
{
    if (eis->input_watch >= 0)
        close(eis->input_watch);
    eis->input_watch = -1;
}

// The pass's wait (wait_for_news): an epoll set with the port,
// edge-triggered, so that only input arriving after the last wait ends it.
// Without it (no descriptor left) the pass waits in select.
void make_input_watch(event_info_struct* eis)
{
    eis->input_watch = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event port = {};
    port.events = EPOLLIN | EPOLLET;
    port.data.fd = eis->fd;
    if (eis->input_watch >= 0 && epoll_ctl(eis->input_watch, EPOLL_CTL_ADD, eis->fd, &port) == 0)
        return;
    report("no epoll set; the passes wait in select\n");
    close_input_watch(eis);
}

void list_record(event_info_struct* eis)
{
    std::lock_guard<std::mutex> hold(monitor_list_lock);
    eis->handle = next_free_handle();
    list_append(master_index, eis);
}

void unlist_record(event_info_struct* eis)
{
    std::lock_guard<std::mutex> hold(monitor_list_lock);
    list_unlink(master_index, eis);
}

// What the driver answers, and the snapshots the first pass compares with.
void probe_port(event_info_struct* eis)
{
    eis->has_tiocsergetlsr = has_line_status_register_access(eis->fd);
    eis->has_tiocgicount = driver_has_tiocgicount(eis);
    choose_modem_line_reads(eis);
    int lines = 0;
    eis->modem_lines_answered = 1;
    if (ioctl(eis->fd, TIOCMGET, &lines) < 0) {
        eis->modem_lines_answered = errno != ENOTTY;  // a driver without modem lines
        report("Port does not support events\n");
    }
    eis->omflags = lines;
    look_at_port_settings(eis, monotonic_microseconds());
}

// Everything other threads may look at is filled in before the record is
// listed, so no thread ever sees a half-made record.
bool set_up_record(event_info_struct* eis)
{
    std::memset(&eis->osis, 0, sizeof eis->osis);
    for (int& flag : eis->eventflags)
        flag = 0;
    eis->eventloop_interrupted = 0;
    eis->closing = 0;
    eis->data_announced = 0;
    eis->bytes_taken_at_event = 0;
    eis->data_event_tick = 0;
    eis->data_waiting = 0;
    eis->data_waiting_at_event = 0;
    eis->bytes_taken_at_look = 0;
    eis->pass_events = 0;
    eis->input_watch = -1;
    eis->pass_start_us = 0;
    eis->previous_pass_start_us = 0;
    eis->hung_up = 0;
    eis->hang_up_unannounced = 0;
    eis->handle = 0;
    eis->reads = nullptr;
    eis->fd = port_fd_field(eis->env, *eis->jobj);
    probe_port(eis);
    eis->send_event = eis->env->GetMethodID(eis->jclazz, "sendEvent", "(IZ)Z");
    if (!eis->send_event) {
        report_error(TEXT_RECORD_SET_UP_FAILED);
        finalize_event_info_struct(eis);
        return false;
    }
    make_input_watch(eis);
    list_record(eis);
    return true;
}

// Under the port table's lock, which keeps the record from going meanwhile.
void ask_to_end(event_info_struct* eis)
{
    store_shared(eis->eventloop_interrupted, 1);
    store_shared(eis->closing, 1);
}

enum class FlagOutcome { set, no_monitor, no_record };

FlagOutcome set_event_flag(jint handle, int fd, jint event, bool enabled)
{
    std::lock_guard<std::mutex> hold(monitor_list_lock);
    if (!master_index)
        return FlagOutcome::no_monitor;
    event_info_struct* eis = find_port_record(handle, fd);
    if (!eis)
        return FlagOutcome::no_record;
    // The record has flags for codes 0 to 11 only; other codes name no event.
    if (event >= 0 && event < EVENT_FLAG_COUNT)
        store_shared(eis->eventflags[event], enabled ? 1 : 0);
    return FlagOutcome::set;
}

}  // namespace

int initialise_event_info_struct(event_info_struct* eis)
{
    if (eis->initialised != 1 && !set_up_record(eis))
        return 0;
    arm_input_set(&eis->rfds, eis->fd);
    eis->tv_sleep.tv_sec = 0;
    eis->tv_sleep.tv_usec = 1000;
    eis->initialised = 1;
    return 1;
}

void finalize_event_info_struct(event_info_struct* eis)
{
    if (eis->jclazz)
        eis->env->DeleteLocalRef(eis->jclazz);
    if (eis->handle)
        unlist_record(eis);
    close_input_watch(eis);
}

int has_line_status_register_access(int fd)
{
    int status;
    if (serial_get_line_status(fd, &status))
        return 1;
    report("Port does not support TIOCSERGETLSR\n");
    return 0;
}

int driver_has_tiocgicount(event_info_struct* eis)
{
    if (serial_get_counters(eis->fd, &eis->osis))
        return 1;
    report_verbose("Port does not support TIOCGICOUNT\n");
    return 0;
}

int init_threads(event_info_struct* eis)
{
    set_monitor_handle_field(eis->env, *eis->jobj, eis->handle);
    return 1;
}

void unlock_monitor_thread(event_info_struct* eis)
{
    release_monitor_thread_lock(eis->env, *eis->jobj);
}

namespace {

// The part of build_threadsafe_eis that reads the record, and no more: the
// record's settings and flags. The monitor's working state of the pass
// (select set and time-out, the latest select result, line status, modem
// word and counters) is left cleared: the monitor rewrites it while the copy
// is made, and nothing done with a copy reads it.
event_info_struct copy_of_record(const event_info_struct* eis)
{
    event_info_struct copy {};
    for (int code = 0; code < EVENT_FLAG_COUNT; ++code)
        copy.eventflags[code] = load_shared(eis->eventflags[code]);
    copy.initialised = 1;
    copy.has_tiocsergetlsr = eis->has_tiocsergetlsr;
    copy.has_tiocgicount = eis->has_tiocgicount;
    copy.eventloop_interrupted = load_shared(eis->eventloop_interrupted);
    copy.closing = load_shared(eis->closing);
    copy.handle = eis->handle;
    copy.next = eis->next;
    copy.prev = eis->prev;
    return copy;
}

// The part that makes the copy the calling thread's: JNI calls only.
void fit_for_thread(event_info_struct* copy, JNIEnv* env, jobject* jobj)
{
    copy->env = env;
    copy->jobj = jobj;
    copy->jclazz = env->GetObjectClass(*jobj);
    copy->fd = port_fd_field(env, *jobj);
    copy->send_event = env->GetMethodID(copy->jclazz, "sendEvent", "(IZ)Z");
}

}  // namespace

event_info_struct build_threadsafe_eis(JNIEnv* env, jobject* jobj, event_info_struct* eis)
{
    event_info_struct copy = copy_of_record(eis);
    fit_for_thread(&copy, env, jobj);
    return copy;
}

// The record is copied under the list's lock and made the thread's after
// it: no JNI call under a lock that other threads' reads and monitors take
// (at exit the VM parks a thread in any JNI call for good).
bool output_empty_copy(JNIEnv* env, jobject* jobj, jint handle, int fd, event_info_struct* copy)
{
    {
        std::lock_guard<std::mutex> hold(monitor_list_lock);
        event_info_struct* eis = find_port_record(handle, fd);
        if (!eis || !load_shared(eis->eventflags[SPE_OUTPUT_BUFFER_EMPTY]))
            return false;
        *copy = copy_of_record(eis);
    }
    fit_for_thread(copy, env, jobj);
    LocalRef<jclass> copy_class(env, copy->jclazz);
    if (!copy->send_event)
        return false;
    copy_class.release();  // the caller's from here
    return true;
}

const event_info_struct* first_monitor_record()
{
    std::lock_guard<std::mutex> hold(monitor_list_lock);
    return master_index;
}

extern "C" {

// Only the owner of the port open on fd reaches its monitor, as with every
// other instance method: a clone or a copy of the fields reaches none.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeSetEventFlag(JNIEnv* env, jobject jobj, jint fd, jint event,
                                                               jboolean flag)
{
    PortCall port(env, jobj, fd);
    jint handle = port ? port.monitor_handle() : 0;
    switch (set_event_flag(handle, fd, event, flag)) {
    case FlagOutcome::no_monitor: report_error(TEXT_EVENT_FLAG_NO_MONITOR); break;
    case FlagOutcome::no_record: report_error(TEXT_EVENT_FLAG_NO_RECORD); break;
    case FlagOutcome::set: break;
    }
}

// The monitor of the object's open port registers with the port's record
// within milliseconds of starting; an object without an open port has no
// monitor to wait for.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_interruptEventLoop(JNIEnv* env, jobject jobj)
{
    long start = GetTickCount();
    while (ask_monitor_to_end(env, jobj, ask_to_end) == MonitorRequest::not_started
           && ticks_since(start) < MONITOR_REGISTRATION_WAIT_MS)
        usleep(MONITOR_REGISTRATION_RETRY_US);
}

}  // extern "C"

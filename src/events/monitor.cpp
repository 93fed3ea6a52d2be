// A monitor's life: its set-up and the handle it publishes, its questions to
// the port's share, its events, and eventLoop, which runs it on the calling
// Java thread until it is asked to stop or its port closes.
#include "events/monitor.h"

#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "bridge/jni_guards.h"
#include "bridge/port_object.h"
#include "record/port_calls.h"

#include <atomic>
#include <cerrno>
#include <climits>

namespace {

// Handed out in turn, 1 to INT_MAX: a handle comes again only about two
// billion monitors later.
std::atomic<jint> last_handle {0};
std::atomic<int> running_monitors {0};

jint next_handle()
{
    jint handle = last_handle.load(std::memory_order_relaxed);
    jint next;
    do
        next = handle == INT_MAX ? 1 : handle + 1;
    while (!last_handle.compare_exchange_weak(handle, next, std::memory_order_relaxed));
    return next;
}

}  // namespace

PortMonitor::PortMonitor(JNIEnv* env, jobject port_object, jclass port_class, int fd, MonitorShare& share)
    : sink_{env, port_object, nullptr}, port_class_(port_class), fd_(fd), share_(share)
{
}

PortMonitor::~PortMonitor()
{
    if (handle_) {
        if (share())
            share_.give_back(handle_);
        running_monitors.fetch_sub(1, std::memory_order_acq_rel);
    }
    close_input_watch();
}

// Everything other threads may look at is set before the share is taken
// over, so no thread ever reaches a half-made monitor.
Status PortMonitor::start()
{
    probe_driver();
    sink_ = sink_for(sink_.env, sink_.object, port_class_);
    if (!sink_.send_event) {
        report_error(TEXT_RECORD_SET_UP_FAILED);
        return Status::failed(ENOSYS);
    }
    make_input_watch();
    handle_ = next_handle();
    running_monitors.fetch_add(1, std::memory_order_acq_rel);  // counted before any request can reach it
    share_.take_over(handle_);
    return Status::done();
}

void PortMonitor::publish()
{
    set_monitor_handle_field(sink_.env, sink_.object, handle_);
    release_monitor_thread_lock(sink_.env, sink_.object);
}

const MonitorShare* PortMonitor::share() const
{
    return port_closing(fd_) ? nullptr : &share_;
}

MonitorRequests PortMonitor::requests() const
{
    const MonitorShare* shared = share();
    return shared ? shared->requests_of(handle_) : MonitorRequests::stopped();
}

bool PortMonitor::stopping() const
{
    return requests().stop();
}

unsigned int PortMonitor::bytes_taken() const
{
    const MonitorShare* shared = share();
    return shared ? shared->bytes_taken() : 0;
}

void PortMonitor::send(jint type, bool state)
{
    if (stopping())
        return;
    ++pass_events_;
    deliver_event(sink_, fd_, type, state);
}

bool any_monitor_runs()
{
    return running_monitors.load(std::memory_order_acquire) > 0;
}

// The monitor is a call in flight on its port for its whole life but its
// callbacks, so the port's close waits for it to end. It ends at once on an
// object without an open port of its own, and after a callback during which
// its port closed. The Java side, which waits for "MonitorThreadLock" to
// turn false after starting it, is let go also when it ends before it starts.
extern "C" JNIEXPORT void JNICALL Java_kvo_io_VELKPort_eventLoop(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    if (!port) {
        release_monitor_thread_lock(env, jobj);
        return;
    }
    LocalRef<jclass> port_class(env, env->GetObjectClass(jobj));
    PortMonitor monitor(env, jobj, port_class.get(), port.fd(), *port.monitor());
    if (!monitor.start())
        return;
    monitor.publish();
    while (!monitor.stopping())
        monitor.run_pass();
}

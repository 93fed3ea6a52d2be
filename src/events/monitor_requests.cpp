// What other threads ask of a port's running monitor, through the port's
// record: its event flags (nativeSetEventFlag) and its end
// (interruptEventLoop). Only the owner of the port reaches its monitor, as
// with every other instance method: a clone or a copy of the fields reaches
// none.
#include "base/clock.h"
#include "base/trace.h"
#include "bridge/exact_texts.h"
#include "events/monitor.h"
#include "record/monitor_share.h"
#include "record/port_calls.h"

#include <unistd.h>

namespace {

// interruptEventLoop waits this long for the port's monitor to start. A
// monitor thread starts within milliseconds; one that has not after three
// seconds failed its set-up or was never started.
constexpr long MONITOR_START_WAIT_MS = 3000;
constexpr useconds_t MONITOR_START_RETRY_US = 1000;

enum class StopRequest { asked, not_started, no_port };

StopRequest ask_monitor_to_stop(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    if (!port)
        return StopRequest::no_port;
    return port.monitor()->ask_to_stop() ? StopRequest::asked : StopRequest::not_started;
}

}  // namespace

extern "C" {

// The flag goes to the monitor whose handle the object's "eis" holds, on the
// port open on descriptor fd; codes that name no flag change nothing.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeSetEventFlag(JNIEnv* env, jobject jobj, jint fd, jint event,
                                                               jboolean flag)
{
    PortCall port(env, jobj, fd);
    if (!any_monitor_runs()) {
        report_error(TEXT_EVENT_FLAG_NO_MONITOR);
        return;
    }
    if (!port || !port.monitor()->set_event(port.monitor_handle(), event, flag != JNI_FALSE))
        report_error(TEXT_EVENT_FLAG_NO_RECORD);
}

// The monitor of the object's open port takes the port's share over within
// milliseconds of starting; an object without an open port has no monitor
// to wait for.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_interruptEventLoop(JNIEnv* env, jobject jobj)
{
    long start = GetTickCount();
    while (ask_monitor_to_stop(env, jobj) == StopRequest::not_started && ticks_since(start) < MONITOR_START_WAIT_MS)
        usleep(MONITOR_START_RETRY_US);
}

}  // extern "C"

// Sending events to Java: the monitor's from its own thread, and the drain's
// output-empty event from the draining thread.
#include "events/event_sink.h"

#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "events/monitor_holds.h"
#include "record/monitor_share.h"
#include "record/port_calls.h"

event_sink sink_for(JNIEnv* env, jobject object, jclass object_class)
{
    return {env, object, env->GetMethodID(object_class, "sendEvent", "(IZ)Z")};
}

void deliver_event(const event_sink& sink, int fd, jint type, bool state)
{
    JNIEnv* env = sink.env;
    env->ExceptionClear();
    {
        CallbackWindow upcall(env, fd);  // a close does not wait for Java code
        env->CallBooleanMethod(sink.object, sink.send_event, type, state ? JNI_TRUE : JNI_FALSE);
    }
    // Checking marks the exception, if any, as seen for the VM.
    env->ExceptionCheck();
}

// The sink is made after the share was asked, and with no lock held: no JNI
// call under a lock that the close or the exit needs.
void report_output_empty(JNIEnv* env, jobject drained, const PortCall& drain, jint handle)
{
    const MonitorShare* monitor = drain.monitor();
    if (!monitor || !monitor->requests_of(handle).enabled(SPE_OUTPUT_BUFFER_EMPTY) || port_closing(drain.fd()))
        return;
    LocalRef<jclass> drained_class(env, env->GetObjectClass(drained));
    event_sink sink = sink_for(env, drained, drained_class.get());
    if (sink.send_event)
        deliver_event(sink, drain.fd(), SPE_OUTPUT_BUFFER_EMPTY, true);
}

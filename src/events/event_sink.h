// Where a thread sends a port's events to Java: the thread's environment, the
// port object, and the object's "sendEvent". A sink is made for the thread
// that uses it: an environment and the references made with it serve that
// thread alone.
#ifndef VELK_EVENTS_EVENT_SINK_H
#define VELK_EVENTS_EVENT_SINK_H

#include <jni.h>

struct event_sink {
    JNIEnv* env;
    jobject object;
    jmethodID send_event;  // null: the class has no "sendEvent" (NoSuchMethodError pending)
};

// The sink of `object`, of class `object_class`, for the calling thread.
event_sink sink_for(JNIEnv* env, jobject object, jclass object_class);

// Calls "sendEvent" with the event code and its state through the sink of
// a thread that holds a call on port fd, out of the call while Java code
// runs (record/port_calls.h: CallbackWindow). An exception of the callback
// stays pending: the next event clears it, or it reaches the Java caller.
void deliver_event(const event_sink& sink, int fd, jint type, bool state);

#endif

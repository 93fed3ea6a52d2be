// What the calls of other threads do with a port's running monitor: a timed
// read holds its data event back, and a drain sends its output-empty event.
#ifndef VELK_EVENTS_MONITOR_HOLDS_H
#define VELK_EVENTS_MONITOR_HOLDS_H

#include <jni.h>
#include <sys/types.h>

#include "record/monitor_share.h"

class PortCall;

// Holds back the data-available event of the port's monitor for the length
// of one read, so the monitor does not announce bytes the reader is taking,
// and tells it at the end how many bytes the read took. Only the monitor
// whose handle the object's "eis" holds is held; "eis" is read (handle_of)
// only while a monitor of the port runs.
class DataEventHold {
public:
    template <typename HandleOf>
    DataEventHold(MonitorShare* monitor, HandleOf handle_of) : monitor_(holds(monitor, handle_of) ? monitor : nullptr)
    {
        if (monitor_)
            monitor_->begin_read();
    }
    ~DataEventHold()
    {
        if (monitor_)
            monitor_->end_read(taken_);
    }
    DataEventHold(const DataEventHold&) = delete;
    DataEventHold& operator=(const DataEventHold&) = delete;
    void took(ssize_t bytes)
    {
        if (bytes > 0)
            taken_ += static_cast<unsigned int>(bytes);
    }

private:
    template <typename HandleOf>
    static bool holds(const MonitorShare* monitor, HandleOf handle_of)
    {
        jint running = monitor ? monitor->running() : 0;
        return running != 0 && handle_of() == running;
    }

    MonitorShare* monitor_;
    unsigned int taken_ = 0;
};

// After a drain on `drain`'s port: event 2 goes to the drained object on the
// draining thread, through a sink made for it, when the monitor whose handle
// the object's "eis" held (`handle`) has it enabled and the port is not
// closing.
void report_output_empty(JNIEnv* env, jobject drained, const PortCall& drain, jint handle);

#endif

// The fields of the Java port object, read and written here only: "fd",
// "pid", "timeout", "eis", "MonitorThreadLock", and the line settings open
// publishes. Native methods may be bound to any class that declares them,
// and a class may be loaded twice (each load its own class, with field IDs
// of its own), so field IDs are kept per class and looked up at their first
// use in that class.
#ifndef VELK_BRIDGE_PORT_OBJECT_H
#define VELK_BRIDGE_PORT_OBJECT_H

#include <jni.h>

struct known_class;

// The fields the library reads or writes, with a name and signature each.
enum class PortField { fd, pid, timeout, eis, monitor_thread_lock, speed, data_bits, stop_bits, parity };

// One port object's fields within one native call: the object's class is
// taken once, at the first field used, and its IDs come from the library's
// record of that class. Used on the calling thread only.
class PortObject {
public:
    PortObject(JNIEnv* env, jobject jobj) : env_(env), jobj_(jobj) {}
    ~PortObject();
    PortObject(const PortObject&) = delete;
    PortObject& operator=(const PortObject&) = delete;

    // The field's ID; null when the class lacks it, the look-up error then
    // described and cleared, so that the call goes on without that field.
    // A field a class lacks is looked up again at every use.
    jfieldID field(PortField which);
    // The value of an int field; 0 when the class lacks it.
    int int_field(PortField which);
    // "fd" read as the port's descriptor: 0 when there is none, which the
    // error channel reports (TEXT_INVALID_FD), as a program that never stored
    // what open() answered is told. 0, unreported, when the class lacks "fd".
    int descriptor();

private:
    JNIEnv* env_;
    jobject jobj_;
    jclass jclazz_ = nullptr;
    known_class* known_ = nullptr;
};

// PortObject::descriptor of one object.
int port_fd_field(JNIEnv* env, jobject jobj);
// "eis": the handle of the port's monitor record; 0 when none.
jint monitor_handle_field(JNIEnv* env, jobject jobj);
void set_monitor_handle_field(JNIEnv* env, jobject jobj, jint handle);
// "MonitorThreadLock" to false: the Java side waits for it after starting
// the monitor thread.
void release_monitor_thread_lock(JNIEnv* env, jobject jobj);
// At unload: the library's record of the classes it met is let go.
void forget_port_classes(JNIEnv* env);

#endif

// A port's lifetime: opening and configuring its device; the registry of
// descriptors prepared by name is port/preopened.h, the record of an open
// port record/port_calls.h.
#ifndef VELK_PORT_PORT_H
#define VELK_PORT_PORT_H

#include <jni.h>

#include <string>

#include "record/driver_changes.h"

int configure_port(int fd);
// Sets SIGIO to SIG_IGN while it is at its default action, which would end the
// process: done by Initialize and before the library turns O_ASYNC on, so
// that no order of calls lets a port's SIGIO kill the JVM.
void make_sigio_harmless();
void set_java_vars(JNIEnv* env, jobject jobj, int fd);
// Opens a device for use as a port: read-write, no controlling terminal,
// non-blocking, closed on exec, retried on EINTR. -1 with errno on failure.
int open_port_device(const char* path);
// What open_locked_device answers for a device another program holds with
// an exclusive flock (as programs that lock with flock instead of a lock
// file do); errno is then EBUSY.
constexpr int DEVICE_FLOCKED = 2;
// Opens and configures a device whose lock files this process has just
// taken, and takes an exclusive flock on the open file, which goes with the
// descriptor; sets the driver's low-latency flag where it acts on it, noted
// in *changes; on failure removes the locks again. 0, or 1 (DEVICE_FLOCKED)
// with errno kept.
int open_locked_device(const char* path, const std::string& kernel_lock, int pid, int* fd, driver_changes* changes);

#endif

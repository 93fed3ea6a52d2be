// A port's lifetime: opening and configuring its device; the registry of
// descriptors prepared by name is port/preopened.h, the record of an open
// port record/port_calls.h.
#ifndef VELK_PORT_PORT_H
#define VELK_PORT_PORT_H

#include <jni.h>

#include <string>

#include "lock/lock.h"
#include "record/driver_changes.h"

// The raw state of a fresh port; owner is the process that gets its SIGIO.
int configure_port(int fd, int owner);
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
// What it answers when every open through the name met another device than
// the one just locked (its links kept changing); errno is then EBUSY.
constexpr int DEVICE_MOVED = 3;
// Opens the device whose lock files this process has just taken
// (lock_device), as open_port_device does, and makes sure the descriptor is
// the locked device: where the name led elsewhere by the open, the kernel-name
// lock follows it (relock_kernel_name) and the open is made again, a few
// times. -1 with errno (*moved when that was the cause); the locks in *lock
// stay for the caller to remove.
int open_locked_name(const char* path, int pid, device_lock* lock, bool* moved);
// Opens and configures a device whose lock files this process has just
// taken, and takes an exclusive flock on the open file, which goes with the
// descriptor; sets the driver's low-latency flag where it acts on it, noted
// in *changes; on failure removes the locks again. 0, or 1 (DEVICE_FLOCKED,
// DEVICE_MOVED) with errno kept.
int open_locked_device(const char* path, device_lock* lock, int pid, int* fd, driver_changes* changes);

#endif

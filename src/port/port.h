// A port's lifetime: opening and configuring its device, the registry of
// descriptors prepared by name; the record of an open port is port_calls.h.
#ifndef VELK_PORT_PORT_H
#define VELK_PORT_PORT_H

#include <jni.h>

#include <mutex>
#include <string>

#include "SerialImp.h"

int configure_port(int fd);
void set_java_vars(JNIEnv* env, jobject jobj, int fd);
int find_preopened_ports(const char* filename);
// find_preopened_ports, with what the setters changed in the driver.
int take_preopened_port(const char* filename, driver_changes* changes);
void static_add_filename(const char* filename, int fd);
// static_add_filename, with what the setters changed in the driver.
void record_prepared_port(const char* filename, int fd, const driver_changes& changes);
// What the setters changed in the driver of the descriptor recorded under
// filename; null when none is. Only a holder of by_name_lock may use it, and
// only while it holds that lock.
driver_changes* preopened_changes(const char* filename);
// At exit: puts back what the setters changed in the prepared descriptors' drivers.
void undo_driver_changes_of_prepared_ports();
// Guards no data of its own but the pairing, per device name, of its lock
// file and its record in the list of prepared descriptors: held by every
// by-name setter from its lock to its unlock and by open() across its
// lock-and-take step, so that no thread of this process sees another's step
// half done (a device locked for a moment, a descriptor not yet recorded).
// Taken before preopened_lock, never after it.
extern std::mutex by_name_lock;
// The descriptor recorded under filename, left in the registry; 0 when none.
// Only a holder of by_name_lock may use it: nobody else takes records out.
int preopened_fd(const char* filename);
// Runs query on the descriptor recorded under filename while the registry is
// locked, so that no open() takes it over (nor a close ends it) meanwhile;
// query must not wait. false, without calling query, when there is no record.
bool query_preopened_port(const char* filename, void (*query)(int fd, void* answer), void* answer);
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
// Under by_name_lock: locks the device, then finds its descriptor prepared by
// name in the registry (and leaves it recorded there), or opens the device and
// puts it into the raw state. 0 on success, with *from_registry telling
// which; else as open_locked_device, with nothing left locked or open.
int lock_and_open_port(const char* path, int pid, int* fd, bool* from_registry, std::string* kernel_lock,
                       driver_changes* changes);

#endif

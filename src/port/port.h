// A port's lifetime: opening and configuring its device, the registry of
// descriptors prepared by name, and the closed state of a port object.
#ifndef VELK_PORT_PORT_H
#define VELK_PORT_PORT_H

#include <jni.h>

#include <mutex>

#include "SerialImp.h"

int configure_port(int fd);
void set_java_vars(JNIEnv* env, jobject jobj, int fd);
int find_preopened_ports(const char* filename);
void static_add_filename(const char* filename, int fd);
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
// non-blocking, retried on EINTR. -1 with errno on failure.
int open_port_device(const char* path);
// What "eis" holds once nativeClose has begun to close the port: never a
// monitor's handle (handles are positive), nor 0 or -1, which Java code may
// store as "none". Every later call of the object (a read loop's next read,
// a monitor started late, a second close) knows from it that the port is
// gone, whatever its descriptor number belongs to by then; the next open of
// the object clears it.
constexpr jint EIS_PORT_CLOSED = -2;
bool port_object_closed(JNIEnv* env, jobject jobj);
// Opens and configures a device whose lock file this process has just
// taken; on failure removes the lock again. 0, or 1 with errno kept.
int open_locked_device(const char* path, int pid, int* fd);
// Under by_name_lock: locks the device, then finds its descriptor prepared by
// name in the registry (and leaves it recorded there), or opens the device and
// puts it into the raw state. 0 on success, with *from_registry telling
// which; 1 with errno from the failing step, and nothing left locked or open.
int lock_and_open_port(const char* path, int pid, int* fd, bool* from_registry);

#endif

// The registry of descriptors prepared by name and kept open for a later
// open() of the same path.
#ifndef VELK_PORT_PREOPENED_H
#define VELK_PORT_PREOPENED_H

#include <chrono>
#include <optional>

#include "base/function_ref.h"
#include "base/thread_safety.h"
#include "record/driver_changes.h"

// A descriptor prepared by name, with what the setters changed in its driver
// for the port that takes it.
struct preopened_port {
    int fd;
    driver_changes changes;
};

// Guards no data of its own but the pairing, per device name, of its lock
// file and its record in the registry: held by every by-name setter from its
// lock to its unlock and by open() across its lock-and-take step, so that no
// thread of this process sees another's step half done (a device locked for
// a moment, a descriptor not yet recorded). Taken before the registry's own
// lock, never after it.
extern Mutex by_name_lock;

// Takes the record of filename out of the registry: the caller owns the
// descriptor. Nothing when the name has no record.
std::optional<preopened_port> take_preopened_port(const char* filename);
// Records fd under filename. Where the name has a record already (another
// thread prepared it meanwhile), or no memory is left for one, fd is closed
// instead, unless it is the recorded descriptor itself.
void record_preopened_port(const char* filename, int fd, const driver_changes& changes);
// The record of filename, left in the registry; null when there is none.
// Only holders of by_name_lock take records out, so the record stays while
// the caller holds it.
preopened_port* look_up_preopened_port(const char* filename) REQUIRES(by_name_lock);
// Runs query on the descriptor recorded under filename while the registry is
// locked, so that no open() takes it over (nor a close ends it) meanwhile;
// query must not wait. False, without calling query, when there is no record.
bool query_preopened_port(const char* filename, FunctionRef<void(int fd)> query);
// At exit: puts back what the setters changed in the prepared descriptors'
// drivers, waiting for the registry no later than give_up.
void undo_driver_changes_of_preopened_ports(std::chrono::steady_clock::time_point give_up);

#endif

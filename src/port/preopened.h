// The registry of descriptors prepared by name and kept open for a later
// open() of the same path.
#ifndef VELK_PORT_PREOPENED_H
#define VELK_PORT_PREOPENED_H

#include <chrono>
#include <mutex>

#include "record/driver_changes.h"

// A descriptor prepared by name and kept open for a later open().
struct preopened {
    char* filename;  // heap copy of the name, any length
    int fd;
    preopened* next;
    preopened* prev;
    driver_changes changes;  // what the setters changed in the driver, for the port that takes it
};

// Takes the record of filename out of the registry: the caller owns the
// descriptor it answers (0 when there is none).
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
// At exit: puts back what the setters changed in the prepared descriptors'
// drivers, waiting for the registry no later than give_up.
void undo_driver_changes_of_prepared_ports(std::chrono::steady_clock::time_point give_up);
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
// The first record of the registry, in the order they were recorded (their
// `next`); null when it is empty. Only for a look at the list: the records
// may go at any moment.
const preopened* first_preopened_port();

#endif

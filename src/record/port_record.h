// The record of an open port as the files of record/ share it, and the lock
// of the table that lists the records. Only record/ includes this header:
// other folders reach a record through a PortCall (record/port_calls.h).
#ifndef VELK_RECORD_PORT_RECORD_H
#define VELK_RECORD_PORT_RECORD_H

#include <jni.h>

#include <atomic>
#include <string>

#include "base/status.h"
#include "base/thread_safety.h"
#include "record/driver_changes.h"
#include "record/monitor_share.h"
#include "record/port_calls.h"

// Guards the table (record/port_calls.cpp) and the bookkeeping of each
// record's calls and close, below. Held for bookkeeping only, never across a
// JNI call or a system call that can block; a close signals the threads of
// its calls under it (a thread cannot leave its call, and end, meanwhile),
// reading their signal masks from /proc. A record stays listed until its
// number is closed, so that the exit hook reaches a closing port whose
// driver is not yet back.
extern Mutex table_lock;

struct open_port {
    explicit open_port(const port_facts& facts)
        : fd(facts.fd), lock_name(facts.lock_name), kernel_lock(facts.kernel_lock), pid(facts.pid),
          changes(facts.changes)
    {
    }
    open_port(const open_port&) = delete;
    open_port& operator=(const open_port&) = delete;

    // Set before the record is listed, and not changed after.
    jweak owner = nullptr;              // the object that opened the port; deleted with the record
    unsigned long serial = 0;           // never reused: tells a record from a later one at its address
    const int fd;
    const std::string lock_name;
    const std::string kernel_lock;
    const int pid;

    // nativeClose has begun: no call joins any more. Written under the
    // table's lock, read without it by the calls in flight.
    std::atomic<bool> closing {false};
    // The calls in flight, and what the close left to the last of them
    // (record/port_close.cpp).
    int calls GUARDED_BY(table_lock) = 0;  // calls holding the port, a PortCall or its owner test
    port_call_link* holders GUARDED_BY(table_lock) = nullptr;
    bool close_on_leave GUARDED_BY(table_lock) = false;  // the close gave up waiting: the last call out closes
    driver_undo undo_on_leave GUARDED_BY(table_lock) = nullptr;  // ... putting the driver back first
    bool released GUARDED_BY(table_lock) = false;  // closed and unlocked: the last call out frees the record
    open_port* next GUARDED_BY(table_lock) = nullptr;

    MonitorShare monitor;

    // One driver change at a time, and none after the driver was put back
    // (record/driver_changes.cpp). Taken without the table's lock and held
    // across the driver requests of one change; the exit hook takes it under
    // the table's lock, with a bound.
    Mutex changes_lock;
    driver_changes changes GUARDED_BY(changes_lock);
    bool changes_closed GUARDED_BY(changes_lock) = false;

    // Writers waiting in slices on a non-blocking open file
    // (record/nonblocking_writes.cpp).
    Mutex nonblocking_lock;
    int nonblocking_writers GUARDED_BY(nonblocking_lock) = 0;
};

inline bool is_closing(const open_port* port)
{
    return port->closing.load(std::memory_order_acquire);
}

// The table (record/port_calls.cpp).
open_port* first_listed_port() REQUIRES(table_lock);
void unlist(open_port* port) REQUIRES(table_lock);
// The open (not closing) record with the highest serial below `below`: the
// latest a close may take.
open_port* latest_open_record(int fd, unsigned long below) REQUIRES(table_lock);
// How many of the port's calls in flight are the calling thread's own.
int calls_of_this_thread(const open_port* port);
// By the last of the close and the port's calls, with that thread's environment.
void free_record(JNIEnv* env, open_port* port);

// The close (record/port_close.cpp).
struct last_call_duty {
    enum { nothing, close_and_free, free } what;
    driver_undo undo_first;  // with close_and_free: the driver is still to be put back
};
// Under the table's lock, once the last call has left a closing port.
last_call_duty duty_of_last_call(const open_port* port) REQUIRES(table_lock);
void carry_out(JNIEnv* env, open_port* port, const last_call_duty& duty);
// Made by the first open, so that a close never needs a free descriptor.
Status make_end_of_file_descriptor() REQUIRES(table_lock);

// The driver's changes (record/driver_changes.cpp). The try fails with EBUSY,
// touching nothing, while a change holds the driver; the other waits for it.
Status try_put_driver_back(open_port* port, driver_undo undo);
void put_driver_back(open_port* port, driver_undo undo);

#endif

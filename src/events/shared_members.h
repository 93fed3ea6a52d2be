// Access to the event record members that other threads write while the
// monitor runs: eventflags (nativeSetEventFlag), closing and
// eventloop_interrupted (interruptEventLoop); what timed reads tell the
// monitor is in the port's record (record/port_calls.h). Every access from
// any thread, once the record is listed, goes through these helpers;
// set_up_record fills them plainly before it lists the record, and listing
// under the monitor list's lock publishes those values.
// They stay plain ints rather than std::atomic<int>: the record stays a plain
// struct with its members' names and layout, and build_threadsafe_eis hands
// a thread a copy of it by value, which std::atomic members would forbid.
#ifndef VELK_EVENTS_SHARED_MEMBERS_H
#define VELK_EVENTS_SHARED_MEMBERS_H

inline int load_shared(const int& member)
{
    return __atomic_load_n(&member, __ATOMIC_ACQUIRE);
}

inline void store_shared(int& member, int value)
{
    __atomic_store_n(&member, value, __ATOMIC_RELEASE);
}

#endif

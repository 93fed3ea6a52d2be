// Access to the event record members that other threads write (eventflags,
// closing, eventloop_interrupted, reading). They stay plain ints so the record
// keeps its layout; every access from any thread goes through these helpers.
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

inline void add_shared(int& member, int delta)
{
    __atomic_add_fetch(&member, delta, __ATOMIC_ACQ_REL);
}

#endif

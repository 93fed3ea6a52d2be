// Descriptors prepared by name and kept open for a later open() of the same
// path. One list for the process, reached from every Java thread.
#include "port/preopened.h"

#include "base/linked_list.h"
#include "settings/settings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

Mutex by_name_lock;  // what it guards: port/preopened.h

namespace {

// A record of the registry.
struct preopened {
    char* filename;  // heap copy of the name, any length
    preopened* next;
    preopened* prev;
    preopened_port port;
};

// Guards the registry: its head and every record's members. Held only for
// list work and the short queries of query_preopened_port, never while
// waiting for a line or a lock file, nor across a JNI call; taken after
// by_name_lock, never before it. The exit hook waits for it with a bound.
Mutex preopened_lock;
preopened* preopened_records GUARDED_BY(preopened_lock) = nullptr;

preopened* find_record(const char* filename) REQUIRES(preopened_lock)
{
    for (preopened* p = preopened_records; p; p = p->next)
        if (std::strcmp(p->filename, filename) == 0)
            return p;
    return nullptr;
}

// A new record of fd under filename, listed; false when no memory is left.
bool add_record(const char* filename, int fd, const driver_changes& changes) REQUIRES(preopened_lock)
{
    // No C++ exception may cross the JNI boundary.
    char* name = strdup(filename);
    preopened* record = name ? new (std::nothrow) preopened {name, nullptr, nullptr, {fd, changes}} : nullptr;
    if (!record) {
        std::free(name);
        return false;
    }
    list_append(preopened_records, record);
    return true;
}

}  // namespace

std::optional<preopened_port> take_preopened_port(const char* filename)
{
    Hold hold(preopened_lock);
    preopened* p = find_record(filename);
    if (!p)
        return std::nullopt;
    list_unlink(preopened_records, p);
    preopened_port taken = p->port;
    std::free(p->filename);
    delete p;
    return taken;
}

void record_preopened_port(const char* filename, int fd, const driver_changes& changes)
{
    bool kept;
    {
        Hold hold(preopened_lock);
        preopened* existing = find_record(filename);
        kept = existing ? existing->port.fd == fd : add_record(filename, fd, changes);
    }
    if (!kept)
        close(fd);  // would leak: the descriptor cannot be kept for a later open
}

preopened_port* look_up_preopened_port(const char* filename)
{
    Hold hold(preopened_lock);
    preopened* p = find_record(filename);
    return p ? &p->port : nullptr;
}

bool query_preopened_port(const char* filename, FunctionRef<void(int fd)> query)
{
    Hold hold(preopened_lock);
    preopened* p = find_record(filename);
    if (!p)
        return false;
    query(p->port.fd);
    return true;
}

void undo_driver_changes_of_preopened_ports(std::chrono::steady_clock::time_point give_up)
{
    if (!preopened_lock.try_lock_until(give_up))
        return;
    for (preopened* p = preopened_records; p; p = p->next)
        undo_driver_changes(p->port.fd, &p->port.changes);
    preopened_lock.unlock();
}

// For the tests only (tests/harness/preopened_hooks.h): the names recorded,
// in the order they were recorded.
std::vector<std::string> preopened_names()
{
    Hold hold(preopened_lock);
    std::vector<std::string> names;
    for (const preopened* p = preopened_records; p; p = p->next)
        names.emplace_back(p->filename);
    return names;
}

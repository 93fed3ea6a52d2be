// Descriptors prepared by name and kept open for a later open() of the same
// path. One list for the process, reached from every Java thread.
#include "port/preopened.h"

#include "base/linked_list.h"
#include "settings/settings.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

std::mutex by_name_lock;  // what it guards: port/preopened.h

namespace {

preopened* preopened_port = nullptr;

// Guards the list of prepared descriptors: preopened_port and every record's
// members (links, filename, fd). Held only for list work and the short
// queries of query_preopened_port, never while waiting for a line or a lock
// file, nor across a JNI call; taken after by_name_lock, never before it.
// The exit hook waits for it with a bound.
std::timed_mutex preopened_lock;
using registry_guard = std::lock_guard<std::timed_mutex>;

preopened* find_record(const char* filename)
{
    for (preopened* p = preopened_port; p; p = p->next)
        if (std::strcmp(p->filename, filename) == 0)
            return p;
    return nullptr;
}

}  // namespace

const preopened* first_preopened_port()
{
    registry_guard guard(preopened_lock);
    return preopened_port;
}

int take_preopened_port(const char* filename, driver_changes* changes)
{
    registry_guard guard(preopened_lock);
    preopened* p = find_record(filename);
    if (!p)
        return 0;
    list_unlink(preopened_port, p);
    int fd = p->fd;
    *changes = p->changes;
    std::free(p->filename);
    delete p;
    return fd;
}

int find_preopened_ports(const char* filename)
{
    driver_changes dropped;
    return take_preopened_port(filename, &dropped);
}

driver_changes* preopened_changes(const char* filename)
{
    registry_guard guard(preopened_lock);
    preopened* p = find_record(filename);
    return p ? &p->changes : nullptr;
}

void undo_driver_changes_of_prepared_ports(std::chrono::steady_clock::time_point give_up)
{
    std::unique_lock<std::timed_mutex> guard(preopened_lock, give_up);
    if (!guard.owns_lock())
        return;
    for (preopened* p = preopened_port; p; p = p->next)
        undo_driver_changes(p->fd, &p->changes);
}

int preopened_fd(const char* filename)
{
    registry_guard guard(preopened_lock);
    preopened* p = find_record(filename);
    return p ? p->fd : 0;
}

bool query_preopened_port(const char* filename, void (*query)(int fd, void* answer), void* answer)
{
    registry_guard guard(preopened_lock);
    preopened* p = find_record(filename);
    if (!p)
        return false;
    query(p->fd, answer);
    return true;
}

void static_add_filename(const char* filename, int fd)
{
    record_prepared_port(filename, fd, driver_changes {});
}

void record_prepared_port(const char* filename, int fd, const driver_changes& changes)
{
    std::unique_lock<std::timed_mutex> guard(preopened_lock);
    if (preopened* existing = find_record(filename)) {
        // Another thread prepared the same name meanwhile and its descriptor
        // stays recorded; this one would otherwise leak.
        bool same = existing->fd == fd;
        guard.unlock();
        if (!same)
            close(fd);
        return;
    }
    // Out of memory: the descriptor cannot be kept for a later open, and no
    // C++ exception may cross the JNI boundary.
    char* name = strdup(filename);
    preopened* record = name ? new (std::nothrow) preopened{name, fd, nullptr, nullptr, changes} : nullptr;
    if (!record) {
        std::free(name);
        guard.unlock();
        close(fd);
        return;
    }
    list_append(preopened_port, record);
}

// Descriptors prepared by name and kept open for a later open() of the same
// path. One list for the process, reached from every Java thread.
#include "SerialImp.h"
#include "linked_list.h"
#include "port/port.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

preopened* preopened_port = nullptr;
std::mutex by_name_lock;  // what it guards: SerialImp.h

namespace {

// Guards the list of prepared descriptors: preopened_port and every record's
// members (links, filename, fd). Held only for list work and the short
// queries of query_preopened_port, never while waiting for a line or a lock
// file; taken after by_name_lock, never before it.
std::mutex preopened_lock;

preopened* find_record(const char* filename)
{
    for (preopened* p = preopened_port; p; p = p->next)
        if (std::strcmp(p->filename, filename) == 0)
            return p;
    return nullptr;
}

}  // namespace

int find_preopened_ports(const char* filename)
{
    std::lock_guard<std::mutex> guard(preopened_lock);
    preopened* p = find_record(filename);
    if (!p)
        return 0;
    list_unlink(preopened_port, p);
    int fd = p->fd;
    std::free(p->filename);
    delete p;
    return fd;
}

int preopened_fd(const char* filename)
{
    std::lock_guard<std::mutex> guard(preopened_lock);
    preopened* p = find_record(filename);
    return p ? p->fd : 0;
}

bool query_preopened_port(const char* filename, void (*query)(int fd, void* answer), void* answer)
{
    std::lock_guard<std::mutex> guard(preopened_lock);
    preopened* p = find_record(filename);
    if (!p)
        return false;
    query(p->fd, answer);
    return true;
}

void static_add_filename(const char* filename, int fd)
{
    std::unique_lock<std::mutex> guard(preopened_lock);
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
    preopened* record = name ? new (std::nothrow) preopened{name, fd, nullptr, nullptr} : nullptr;
    if (!record) {
        std::free(name);
        guard.unlock();
        close(fd);
        return;
    }
    list_append(preopened_port, record);
}

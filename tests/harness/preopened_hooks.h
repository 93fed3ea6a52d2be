// The registry of descriptors prepared by name (port/preopened.h) as the
// tests reach it: what it holds, and its routines by the names tests give
// them. For tests only: no source of the library includes this.
#ifndef VELK_TESTS_PREOPENED_HOOKS_H
#define VELK_TESTS_PREOPENED_HOOKS_H

#include <string>
#include <vector>

#include "port/preopened.h"

// The names recorded, in the order they were recorded (port/preopened.cpp).
std::vector<std::string> preopened_names();

// Takes the record of filename out: its descriptor, which the caller owns;
// 0 when the name has no record.
inline int find_preopened_ports(const char* filename)
{
    std::optional<preopened_port> taken = take_preopened_port(filename);
    return taken ? taken->fd : 0;
}

// Records fd under filename with no driver changes, as a setter that changed
// nothing in the driver does.
inline void static_add_filename(const char* filename, int fd)
{
    record_preopened_port(filename, fd, driver_changes {});
}

// The descriptor recorded under filename, left in the registry; 0 when none.
inline int preopened_fd(const char* filename)
{
    Hold hold(by_name_lock);
    preopened_port* recorded = look_up_preopened_port(filename);
    return recorded ? recorded->fd : 0;
}

#endif

// What the library changed in a port's driver beyond the line settings, and
// the lock that lets one change at a time touch it. The port keeps it with its
// record (and a port prepared by name with its registry entry); the close and
// the exit hook put it back.
#ifndef VELK_RECORD_DRIVER_CHANGES_H
#define VELK_RECORD_DRIVER_CHANGES_H

#include <chrono>

struct driver_changes {
    // The driver record's speed field and divisor as the library found them
    // before it first set a custom divisor or cleared a speed flag;
    // meaningful while speed_changed.
    bool speed_changed = false;
    int spd_flags = 0;
    int custom_divisor = 0;
    // The low-latency flag as found before the library set it at open;
    // meaningful while low_latency_changed.
    bool low_latency_changed = false;
    bool low_latency = false;
};

// Puts back what `changes` says the library changed in the driver of fd
// (settings/: undo_driver_changes), and clears it.
using driver_undo = void (*)(int fd, driver_changes* changes);

class PortCall;
struct open_port;

// A call's hold of what the library changed in its port's driver: one
// change at a time per port, and none once the port has begun to close.
// get() is null (errno EBADF) when the call is refused or the port is
// closing. No JNI call may be made while it is held: the exit hook and a
// close wait for it.
class DriverChangesHold {
public:
    explicit DriverChangesHold(const PortCall& call);
    ~DriverChangesHold();
    DriverChangesHold(const DriverChangesHold&) = delete;
    DriverChangesHold& operator=(const DriverChangesHold&) = delete;
    driver_changes* get() const { return changes_; }

private:
    open_port* port_;
    driver_changes* changes_;
};

// At exit or unload: puts back in the driver of every port whose record is
// still there (open, or closing with its driver not yet put back) what the
// library changed, and refuses later changes. Waits for the table and for a
// change under way no later than `give_up`: a port whose change still holds
// its driver then is left as that change leaves it, and the process ends.
void undo_driver_changes_of_open_ports(driver_undo undo, std::chrono::steady_clock::time_point give_up);

#endif

// What the close and the exit put back in a port's driver: the speed field
// and divisor, and the low-latency flag, as the library found them.
#include "settings/driver_flags.h"
#include "settings/serial_driver.h"
#include "settings/settings.h"

namespace {

// The record's other fields, the baud base among them, stay as they are now.
void restore_speed_fields(int fd, const driver_changes& found)
{
    serial_speed_info record;
    if (!found.speed_changed || !serial_get_speed_info(fd, &record))
        return;
    record.spd_flags = found.spd_flags;
    record.custom_divisor = found.custom_divisor;
    static_cast<void>(serial_set_speed_info(fd, record));
}

}  // namespace

// Nothing more can be done where the driver refuses: the port is going.
void undo_driver_changes(int fd, driver_changes* changes)
{
    driver_changes found = *changes;
    *changes = driver_changes {};
    restore_speed_fields(fd, found);
    static_cast<void>(restore_low_latency(fd, &found));
}

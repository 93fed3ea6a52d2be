// What the library changed in a port's driver beyond the line settings
// themselves. The port keeps it with its record (and a port prepared by
// name with its registry entry); close and the exit hook put it back.
#ifndef VELK_SETTINGS_DRIVER_CHANGES_H
#define VELK_SETTINGS_DRIVER_CHANGES_H

struct driver_changes {
    // The driver record's speed field and divisor as the library found them
    // before it first set a custom divisor; meaningful while custom_speed_set.
    bool custom_speed_set = false;
    int found_spd_flags = 0;
    int found_custom_divisor = 0;
};

#endif

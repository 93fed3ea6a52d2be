// What the library changed in a port's driver beyond the line settings
// themselves. The port keeps it with its record (and a port prepared by
// name with its registry entry); close and the exit hook put it back.
#ifndef VELK_RECORD_DRIVER_CHANGES_H
#define VELK_RECORD_DRIVER_CHANGES_H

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

#endif

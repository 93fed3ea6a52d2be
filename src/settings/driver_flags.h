// The driver record's flags that are no rate: the low-latency flag, which
// ftdi_sio turns into a latency timer of 1 ms.
#ifndef VELK_SETTINGS_DRIVER_FLAGS_H
#define VELK_SETTINGS_DRIVER_FLAGS_H

#include "base/status.h"
#include "record/driver_changes.h"

// Puts the low-latency flag back as the library found it, if the library set
// it; the note in `changes` goes once the driver took it.
Status restore_low_latency(int fd, driver_changes* changes);

#endif

// The device a name leads to: the kernel name of a link, locked besides the
// link's own name.
#ifndef VELK_LOCK_DEVICE_RESOLUTION_H
#define VELK_LOCK_DEVICE_RESOLUTION_H

#include "lock/lock.h"

// The character device filename leads to now and, for a link to a device
// directly under /dev with another base name, that device's path.
device_lock resolve_device(const char* filename);

#endif

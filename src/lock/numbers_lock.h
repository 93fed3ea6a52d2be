// The device-number lock scheme of uucp_lock: /var/lock/LK.<fs major>.<major>.<minor>.
#ifndef VELK_LOCK_NUMBERS_LOCK_H
#define VELK_LOCK_NUMBERS_LOCK_H

#include "lock/lock_outcome.h"

// Makes the device-number lock of filename for this process; it is refused
// when one is there, whoever made it.
LockAnswer make_numbers_lock(const char* filename);
// Removes it where lock_belongs_to accepts it for openpid.
void remove_numbers_lock(const char* filename, int openpid);

#endif

// The ways a rate in baud reaches the driver: its speed code, the exact rate
// through termios2 (BOTHER), or the driver's custom divisor on the 38400 code.
#ifndef VELK_SETTINGS_RATE_ROUTES_H
#define VELK_SETTINGS_RATE_ROUTES_H

#include <termios.h>

#include "base/status.h"
#include "settings/rate_change.h"

// Applies ttyset at `rate` within `change`: a rate of the speed table as its
// code, any other as the exact rate first and as the custom divisor where
// the driver does not run the exact rate. EINVAL for a rate the driver's
// clock cannot come near.
Status apply_rate(RateChange& change, struct termios* ttyset, int rate);

#endif

// The rate a line runs at: what a UART's clock makes of a rate, what the
// driver reports it runs, and whether that is near enough to a request.
#ifndef VELK_SETTINGS_LINE_RATE_H
#define VELK_SETTINGS_LINE_RATE_H

#include "settings/serial_driver.h"

// True when a line running at `taken` baud (negative: unknown) carries
// characters sent at `wanted`.
bool within_tolerance(int taken, int wanted);
// The divisor nearest to baud_base / rate; 0 when none fits a UART's 16-bit
// divisor latch (a rate above 1.5 times the baud base, or far below it).
long nearest_divisor(int baud_base, int rate);
// The rate a line runs at when its driver's record is `record` and it is
// asked for `rate`: a driver that reports a baud base runs the nearest whole
// divisor of it, whichever way the rate reaches it; other drivers, and rates
// no divisor fits, run as asked.
int clock_rate(const serial_speed_info& record, int rate);

#endif

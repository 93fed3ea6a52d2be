// A change of a port's line settings and rate, taken only as the driver runs
// it: the rate and the character format are read back, and a line that would
// not run as asked is put back as it was.
#ifndef VELK_SETTINGS_LINE_CHANGE_H
#define VELK_SETTINGS_LINE_CHANGE_H

#include <jni.h>
#include <termios.h>

#include "base/status.h"
#include "record/driver_changes.h"

// Applies ttyset at `rate` (in baud; 0 hangs up) on fd, noting in `changes`
// what the library changed in the driver. EINVAL for a rate or character
// format the driver would not run; the line, the driver record and
// `changes` are then as they were.
Status apply_line_settings(int fd, driver_changes* changes, struct termios ttyset, jint rate);

#endif

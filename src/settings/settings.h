// What the rest of the library asks of the line settings: a port's serial
// parameters set and read back, what the library changed in the driver put
// back, the low-latency flag, and the modem lines.
#ifndef VELK_SETTINGS_SETTINGS_H
#define VELK_SETTINGS_SETTINGS_H

#include <jni.h>
#include <termios.h>

#include "base/status.h"
#include "record/driver_changes.h"

// A port's serial parameters as Java gives them: the speed is the rate in
// baud (0 hangs up), never a speed code; the codes of the data bits, stop
// bits and parity are Java's (bridge/java_codes.h).
struct line_params {
    jint speed;
    jint data_bits;
    jint stop_bits;
    jint parity;
};

// A speed the line settings take: a rate in baud, or 0. A negative one is
// refused before the port is touched.
inline bool is_line_speed(jint speed)
{
    return speed >= 0;
}

// Applies `params` to the line of fd in one step, noting in `changes` (the
// port's record of what the library changed in the driver) what the close
// is to put back. A rate of the speed table goes as its code, any other as
// the exact rate or the driver's custom divisor. EINVAL for a code the line
// cannot take, or a rate or character format the driver would not run; the
// line, the driver and `changes` are then as they were, but for the DTR drop
// of a hang-up.
Status set_port_params(int fd, driver_changes* changes, const line_params& params);
// The rate in baud the line runs at: the exact rate of a BOTHER line, the
// custom divisor's rate on the 38400 code, or the rate of the speed code;
// -1 when the line cannot be read or its code is unknown.
int get_line_rate(int fd);
// The Java codes of a c_cflag word: data bits 5..8, stop bits 1 or 2, parity
// 0/1/2 or -1 for PARODD without PARENB.
int get_java_data_bits(tcflag_t cflag);
int get_java_stop_bits(tcflag_t cflag);
int get_java_parity(tcflag_t cflag);

// Puts back in the driver of fd what `changes` says the library changed
// there as it found it: the speed field and divisor before it set a custom
// divisor or cleared a speed flag, the low-latency flag before it set it;
// and clears `changes`. Nothing when it changed nothing.
void undo_driver_changes(int fd, driver_changes* changes);
// Sets the driver's low-latency flag, where the driver acts on it (ftdi_sio:
// a 1 ms latency timer), and notes it in `changes` for the close to undo;
// VELK_LOW_LATENCY=0 in the environment keeps the driver's own latency.
void set_low_latency(int fd, driver_changes* changes);

// The modem-line word (TIOCMGET); 0 when the driver does not answer.
unsigned int get_modem_lines(int fd);
// Raises the output line `bit` when state is exactly 1, lowers it otherwise;
// the other lines are written back as TIOCMGET reported them.
void set_modem_line(int fd, unsigned int bit, jboolean state);

#endif

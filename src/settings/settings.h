// Line settings: speed, data bits, stop bits, parity, and the modem lines.
#ifndef VELK_SETTINGS_SETTINGS_H
#define VELK_SETTINGS_SETTINGS_H

#include <jni.h>
#include <termios.h>

#include "record/driver_changes.h"

int translate_speed(JNIEnv* env, jint speed);
// The termios code of a rate of the speed table up to 460800; false for any
// other rate.
bool speed_code_of(jint rate, speed_t* code);
// The rate in baud of a speed code (c_cflag & CBAUD); -1 for BOTHER and any
// number that is no code.
int get_java_baudrate(int native_speed);
int translate_data_bits(JNIEnv* env, tcflag_t* cflag, jint dataBits);
int translate_stop_bits(JNIEnv* env, tcflag_t* cflag, jint stopBits);
int translate_parity(JNIEnv* env, tcflag_t* cflag, jint parity);
// `speed` is the rate in baud (0 hangs up), never a speed code.
// `changes` is the port's record of what the library changed in the driver.
int set_port_params(JNIEnv* env, int fd, driver_changes* changes, jint speed, int dataBits, int stopBits, int parity);
// Applies ttyset at `rate`: a speed code of the table, else the driver's
// custom divisor where the driver honours it, else the exact rate (termios2
// BOTHER). Reads back the rate the driver took; beyond the tolerance, or
// when a step fails, the line and driver record are put back as they were.
// 0 on success; 1 with errno (EINVAL for a rate the driver would not run).
int apply_line_settings(int fd, driver_changes* changes, struct termios* ttyset, jint rate);
// The rate in baud the line runs at: the exact rate of a BOTHER line, the
// custom divisor's rate on the 38400 code, or the rate of the speed code;
// -1 when the line cannot be read or its code is unknown.
int get_line_rate(int fd);
// Puts back in the driver of fd what `changes` says the library changed
// there as it found it: the speed field and divisor before it set a custom
// divisor or cleared a speed flag, the low-latency flag before it set it;
// and clears `changes`. Nothing when it changed nothing.
void undo_driver_changes(int fd, driver_changes* changes);
// Sets the driver's low-latency flag, where the driver acts on it (ftdi_sio:
// a 1 ms latency timer), and notes it in `changes` for the close to undo;
// VELK_LOW_LATENCY=0 in the environment keeps the driver's own latency.
void set_low_latency(int fd, driver_changes* changes);
// The Java codes of a c_cflag word: data bits 5..8, stop bits 1 or 2, parity
// 0/1/2 or -1 for PARODD without PARENB.
int get_java_data_bits(tcflag_t cflag);
int get_java_stop_bits(tcflag_t cflag);
int get_java_parity(tcflag_t cflag);
// The modem-line word (TIOCMGET); 0 when the driver does not answer.
unsigned int get_modem_lines(int fd);
// Raises the output line `bit` when state is exactly 1, lowers it otherwise;
// the other lines are written back as TIOCMGET reported them.
void set_modem_line(int fd, unsigned int bit, jboolean state);

#endif

// The character format of a line: Java's codes of data bits, stop bits and
// parity in the c_cflag word, and whether a driver kept what was asked.
#ifndef VELK_SETTINGS_CHARACTER_FORMAT_H
#define VELK_SETTINGS_CHARACTER_FORMAT_H

#include <jni.h>
#include <termios.h>

#include "base/status.h"

// Each changes *cflag only for a code it knows, and fails with EINVAL for
// any other. Data bits 5 to 8; stop bits 1, 2, or 3 for five-bit characters
// with the stop bits as they were; parity 0 none, 1 odd, 2 even (another
// code prints "Parity missed" with it on standard output).
Status set_data_bits(tcflag_t* cflag, jint data_bits);
Status set_stop_bits(tcflag_t* cflag, jint stop_bits);
Status set_parity(tcflag_t* cflag, jint parity);
// True when the driver of fd holds the data bits, stop bits and parity of
// `wanted`.
bool format_taken(int fd, tcflag_t wanted);

#endif

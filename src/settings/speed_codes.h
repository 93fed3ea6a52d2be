// The termios speed codes and the rates in baud they run, both ways.
#ifndef VELK_SETTINGS_SPEED_CODES_H
#define VELK_SETTINGS_SPEED_CODES_H

#include <jni.h>
#include <termios.h>

// The speed code of a rate of the table up to 460800; false for any other
// rate, which then reaches the driver as an exact rate or a custom divisor.
bool speed_code_of(jint rate, speed_t* code);
// The rate in baud of a speed code (c_cflag & CBAUD), above 460800 too; -1
// for BOTHER and any number that is no code.
int rate_of_speed_code(unsigned int code);

#endif

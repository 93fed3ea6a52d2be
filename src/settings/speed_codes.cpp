// The termios speed codes and the rates in baud they run, both ways.
#include "settings/speed_codes.h"

#include <cstddef>

namespace {

struct speed_entry {
    jint baud;
    speed_t code;
};

// Every speed code with its rate, one table for both directions: a line
// another program set to B921600 reads back 921600. Java's rates become
// codes only up to 460800 (JAVA_SPEED_CODES); a faster one takes the custom
// path, as every rate without a code does.
constexpr speed_entry speed_table[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    // Read back only.
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};
constexpr std::size_t JAVA_SPEED_CODES = 20;
static_assert(speed_table[JAVA_SPEED_CODES - 1].baud == 460800, "Java's codes stop after 460800");

}  // namespace

bool speed_code_of(jint rate, speed_t* code)
{
    for (std::size_t i = 0; i < JAVA_SPEED_CODES; ++i) {
        if (speed_table[i].baud == rate) {
            *code = speed_table[i].code;
            return true;
        }
    }
    return false;
}

int rate_of_speed_code(unsigned int code)
{
    for (const speed_entry& entry : speed_table)
        if (entry.code == code)
            return entry.baud;
    return -1;
}

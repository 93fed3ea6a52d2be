// The character format of a line: Java's codes of data bits, stop bits and
// parity in the c_cflag word, and whether a driver kept what was asked.
#include "settings/character_format.h"

#include "bridge/exact_texts.h"
#include "bridge/java_codes.h"
#include "settings/serial_driver.h"
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>

namespace {

void set_flags(tcflag_t* word, tcflag_t clear, tcflag_t set)
{
    *word = (*word & ~clear) | set;
}

}  // namespace

Status set_data_bits(tcflag_t* cflag, jint data_bits)
{
    tcflag_t size;
    switch (data_bits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return Status::failed(EINVAL);
    }
    set_flags(cflag, CSIZE, size);
    return Status::done();
}

Status set_stop_bits(tcflag_t* cflag, jint stop_bits)
{
    switch (stop_bits) {
    case 1: set_flags(cflag, CSTOPB, 0); return Status::done();
    case 2: set_flags(cflag, 0, CSTOPB); return Status::done();
    // One and a half stop bits exist only for five-bit characters.
    case 3: return set_data_bits(cflag, 5);
    default: return Status::failed(EINVAL);
    }
}

Status set_parity(tcflag_t* cflag, jint parity)
{
    switch (parity) {
    case JPARITY_NONE: set_flags(cflag, PARENB | PARODD, 0); return Status::done();
    case JPARITY_ODD: set_flags(cflag, PARENB | PARODD, PARENB | PARODD); return Status::done();
    case JPARITY_EVEN: set_flags(cflag, PARENB | PARODD, PARENB); return Status::done();
    default:
        std::printf("%s%i\n", TEXT_PARITY_MISSED, static_cast<int>(parity));
        std::fflush(stdout);
        return Status::failed(EINVAL);
    }
}

// Read through termios2: glibc's tcsetattr says so on some versions when a
// driver drops a bit, the termios2 request of an exact rate never does.
bool format_taken(int fd, tcflag_t wanted)
{
    serial_line line;
    if (!serial_get_line(fd, &line))
        return false;
    tcflag_t format = CSIZE | CSTOPB | PARENB | ((wanted & PARENB) ? PARODD : 0);
    return (line.c_cflag & format) == (wanted & format);
}

int get_java_data_bits(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

int get_java_stop_bits(tcflag_t cflag)
{
    return (cflag & CSTOPB) ? 2 : 1;
}

int get_java_parity(tcflag_t cflag)
{
    switch (cflag & (PARENB | PARODD)) {
    case PARENB | PARODD: return JPARITY_ODD;
    case PARENB: return JPARITY_EVEN;
    case 0: return JPARITY_NONE;
    default: return -1;
    }
}

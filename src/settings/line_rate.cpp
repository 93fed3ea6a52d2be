// The rate a line runs at: what a UART's clock makes of a rate, what the
// driver reports it runs, and whether that is near enough to a request.
#include "settings/line_rate.h"

#include "settings/settings.h"
#include "settings/speed_codes.h"

#include <termios.h>

#include <climits>

namespace {

// A UART finds each bit by sampling near its middle, counted from the start
// bit; over the ten bits of a character the receiver's clock may drift from
// the sender's by a few percent before the last bit is sampled in the wrong
// place.
constexpr int RATE_TOLERANCE_PERCENT = 3;

// A UART's divisor latch holds 16 bits.
constexpr long MAX_DIVISOR = 0xffff;

// The rate a driver runs when it divides baud_base by divisor.
int divisor_rate(int baud_base, int divisor)
{
    return static_cast<int>((static_cast<long>(baud_base) + divisor / 2) / divisor);
}

// The rate the 38400 code runs at under the record's speed field: setserial's
// spd_hi, spd_vhi, spd_shi and spd_warp make it 57600 to 460800, spd_cust the
// custom divisor's rate.
int rate_of_38400(const serial_speed_info& record)
{
    switch (record.spd_flags) {
    case SERIAL_SPD_HI: return 57600;
    case SERIAL_SPD_VHI: return 115200;
    case SERIAL_SPD_SHI: return 230400;
    case SERIAL_SPD_WARP: return 460800;
    case SERIAL_SPD_CUST:
        if (record.custom_divisor > 0 && record.baud_base > 0)
            return divisor_rate(record.baud_base, record.custom_divisor);
        return 38400;
    default: return 38400;
    }
}

}  // namespace

bool within_tolerance(int taken, int wanted)
{
    if (taken < 0)
        return false;
    long long difference = static_cast<long long>(taken) - wanted;
    if (difference < 0)
        difference = -difference;
    return difference * 100 <= static_cast<long long>(RATE_TOLERANCE_PERCENT) * wanted;
}

long nearest_divisor(int baud_base, int rate)
{
    long divisor = (static_cast<long>(baud_base) + rate / 2) / rate;
    return divisor <= MAX_DIVISOR ? divisor : 0;
}

int clock_rate(const serial_speed_info& record, int rate)
{
    if (record.baud_base <= 0 || rate <= 0)
        return rate;
    long divisor = nearest_divisor(record.baud_base, rate);
    return divisor > 0 ? divisor_rate(record.baud_base, static_cast<int>(divisor)) : rate;
}

int get_line_rate(int fd)
{
    serial_line line;
    if (!serial_get_line(fd, &line))
        return -1;
    unsigned int code = line.c_cflag & CBAUD;
    serial_speed_info record;
    bool has_record = serial_get_speed_info(fd, &record).ok();
    if (code == SERIAL_BOTHER) {
        if (line.c_ospeed > INT_MAX)
            return -1;
        int rate = static_cast<int>(line.c_ospeed);
        return has_record ? clock_rate(record, rate) : rate;
    }
    if (code == B38400 && has_record)
        return rate_of_38400(record);
    return rate_of_speed_code(code);
}

// The ways a rate in baud reaches the driver: its speed code, the exact rate
// through termios2 (BOTHER), or the driver's custom divisor on the 38400 code.
#include "settings/rate_routes.h"

#include "base/trace.h"
#include "settings/line_rate.h"
#include "settings/settings.h"
#include "settings/speed_codes.h"

#include <cerrno>

namespace {

Status set_speed_code(struct termios* ttyset, speed_t code)
{
    if (cfsetispeed(ttyset, code) == 0 && cfsetospeed(ttyset, code) == 0)
        return Status::done();
    report("Cannot Set Speed\n");
    return Status::from_errno();
}

// The driver record gets back the speed field and divisor the library found
// before it set its own. With clear_speed_flags (a 38400 request), a speed
// flag the library did not set (an administrator's custom divisor, spd_hi,
// spd_vhi, spd_shi, spd_warp) goes too while the port is open: under any of
// them the 38400 code runs at another rate.
Status leave_custom_speed(RateChange& change, bool clear_speed_flags)
{
    if (!change.has_record())
        return Status::done();
    serial_speed_info wanted = change.record_found();
    if (clear_speed_flags)
        wanted.spd_flags = 0;
    return change.set_speed_fields(wanted);
}

// The record before the code: a driver that still holds the custom divisor
// when the 38400 code arrives runs the divisor's rate, and ftdi_sio writes
// that rate back into the terminal settings as an exact rate, which taking
// the flag off afterwards leaves in place.
Status apply_speed_code(RateChange& change, struct termios* ttyset, speed_t code)
{
    if (Status coded = set_speed_code(ttyset, code); !coded)
        return coded;
    if (Status left = leave_custom_speed(change, code == B38400); !left)
        return left;
    return change.apply(*ttyset);
}

// The exact rate through termios2, with the other settings of ttyset (the
// only member that a parameter change alters is c_cflag). The input rate
// follows the output rate.
Status apply_exact_rate(RateChange& change, const struct termios& ttyset, int rate)
{
    if (Status left = leave_custom_speed(change, false); !left)
        return left;
    serial_line line = change.line_before();
    line.c_cflag = (ttyset.c_cflag & ~(CBAUD | CIBAUD)) | SERIAL_BOTHER;
    line.c_ispeed = line.c_ospeed = static_cast<unsigned int>(rate);
    Status applied = change.apply(line);
    if (!applied)
        report("Cannot Set Speed\n");
    return applied;
}

bool driver_holds_divisor(int fd, long divisor)
{
    serial_speed_info held;
    return serial_get_speed_info(fd, &held) && held.spd_cust && held.custom_divisor == divisor && held.baud_base > 0;
}

// Gives the driver record the custom divisor nearest to the rate, and
// answers whether the driver took it: its record must read back the flag,
// the divisor and a baud base.
bool divisor_taken(RateChange& change, int rate)
{
    if (!change.has_record() || change.record_before().baud_base <= 0)
        return false;
    long divisor = nearest_divisor(change.record_before().baud_base, rate);
    if (divisor < 1)
        return false;  // a UART would take a divisor of 0 as 65536
    serial_speed_info wanted = change.record_before();
    wanted.custom_divisor = static_cast<int>(divisor);
    wanted.spd_flags = SERIAL_SPD_CUST;
    return change.set_speed_fields(wanted) && driver_holds_divisor(change.fd(), divisor);
}

// A rate without a code goes as the exact rate first: the terminal settings
// that stay then say what the line runs, and nothing hidden in the driver
// record outlives the program. The custom divisor only where the driver does
// not run the exact rate. A rate that the clock behind a baud base cannot
// come near is refused before the line ever runs at it.
Status apply_custom_rate(RateChange& change, struct termios* ttyset, int rate)
{
    if (change.has_record() && !within_tolerance(clock_rate(change.record_before(), rate), rate))
        return Status::failed(EINVAL);
    Status exact = apply_exact_rate(change, *ttyset, rate);
    if (exact && within_tolerance(get_line_rate(change.fd()), rate))
        return Status::done();
    if (!divisor_taken(change, rate))
        return exact ? Status::failed(EINVAL) : exact;  // EINVAL: the driver runs another rate
    if (Status coded = set_speed_code(ttyset, B38400); !coded)
        return coded;
    return change.apply(*ttyset);
}

}  // namespace

Status apply_rate(RateChange& change, struct termios* ttyset, int rate)
{
    speed_t code;
    if (speed_code_of(rate, &code))
        return apply_speed_code(change, ttyset, code);
    return apply_custom_rate(change, ttyset, rate);
}

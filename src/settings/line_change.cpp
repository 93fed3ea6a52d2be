// A change of a port's line settings and rate, taken only as the driver runs
// it: the rate and the character format are read back, and a line that would
// not run as asked is put back as it was.
#include "settings/line_change.h"

#include "base/trace.h"
#include "settings/character_format.h"
#include "settings/line_rate.h"
#include "settings/rate_change.h"
#include "settings/rate_routes.h"
#include "settings/settings.h"

#include <cerrno>

namespace {

// Drivers replace rates they cannot run without a word (ftdi_sio turns
// 4000000 into 9600), and keep other formats than asked (a pty forces eight
// data bits and no parity), which no termios2 request reports.
Status check_line_taken(int fd, tcflag_t cflag, jint rate)
{
    // Speed 0 hangs the line up (DTR drops before it); it is no rate to run
    // at, and a driver that ignores it keeps running at its old rate.
    if (rate != 0 && !within_tolerance(get_line_rate(fd), rate)) {
        report("the driver does not run the line at that rate\n");
        return Status::failed(EINVAL);
    }
    if (!format_taken(fd, cflag)) {
        report("the driver does not run the line with that character format\n");
        return Status::failed(EINVAL);
    }
    return Status::done();
}

}  // namespace

Status apply_line_settings(int fd, driver_changes* changes, struct termios ttyset, jint rate)
{
    RateChange change(fd, changes);
    if (!change.started())
        return change.started();
    if (Status routed = apply_rate(change, &ttyset, rate); !routed)
        return routed;
    if (Status taken = check_line_taken(fd, ttyset.c_cflag, rate); !taken)
        return taken;
    change.commit();
    return Status::done();
}

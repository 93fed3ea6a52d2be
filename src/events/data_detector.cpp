// The monitor's data step: the bytes waiting in the driver (FIONREAD), the
// data-available event they call for, and the hang-up of a port whose wait
// sees input with nothing to read.
#include "base/lost_port.h"
#include "bridge/java_codes.h"
#include "events/monitor.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace {

// How often an idle monitor looks again at the terminal settings that decide
// whether a pass that saw no input must still ask FIONREAD: another program
// (stty) may change them at any time.
constexpr long long SETTINGS_LOOK_US = 100000;

// n_tty reports a port readable once a whole line waits in canonical mode
// (where FIONREAD counts whole lines alone), once VMIN bytes wait where VMIN
// is above 1 and VTIME is 0, and else once a byte waits: only in the second
// case can bytes be counted while a wait for input goes on.
bool counted_bytes_make_readable(const struct termios& settings)
{
    bool canonical = (settings.c_lflag & ICANON) && !(settings.c_lflag & EXTPROC);
    return canonical || settings.c_cc[VTIME] != 0 || settings.c_cc[VMIN] <= 1;
}

}  // namespace

void PortMonitor::look_at_port_settings(long long now_us)
{
    struct termios settings;
    settings_look_us_ = now_us;
    counted_bytes_readable_ = tcgetattr(fd_, &settings) == 0 && counted_bytes_make_readable(settings);
}

// FIONREAD can only answer 0 when none waited at the previous look, the
// pass's wait saw no input, the pass has called no Java handler since (a
// handler takes long enough for input to come), and the settings make
// counted bytes readable: input that makes the port readable ends the wait.
bool PortMonitor::count_can_have_changed(bool input_seen)
{
    if (input_seen || pacing_.waiting() != 0 || pass_events_ != 0)
        return true;
    if (pacing_.pass_start_us() - settings_look_us_ >= SETTINGS_LOOK_US)
        look_at_port_settings(pacing_.pass_start_us());
    return !counted_bytes_readable_;
}

// Whether bytes wait. A failed request counts as none: a hung-up port
// answers so. The reads' count is taken after FIONREAD's: reads meanwhile
// are not taken for emptying the port.
bool PortMonitor::count_waiting_bytes(bool input_seen)
{
    if (stopping() || !count_can_have_changed(input_seen))
        return false;
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) < 0 || waiting < 0)
        waiting = 0;
    pacing_.counted(waiting, bytes_taken());
    return waiting != 0;
}

// Event 1 is wanted while enabled and no timed read of the port is taking
// the bytes.
bool PortMonitor::data_event_wanted() const
{
    const MonitorShare* shared = share();
    return shared && shared->requests_of(handle_).enabled(SPE_DATA_AVAILABLE) && !shared->read_in_progress();
}

void PortMonitor::send_data_event()
{
    pacing_.announcing(bytes_taken());
    send(SPE_DATA_AVAILABLE, true);
}

// Asked where a pass found nothing to read or a request failed: a port whose
// wait saw input is hung up, or another reader took its bytes first.
bool PortMonitor::input_was_hang_up(bool input_seen) const
{
    return input_seen && !stopping() && port_is_lost(fd_);
}

// A port hung up for good (the far end of a pty closed, a USB adapter pulled
// out) stays readable, reads 0 bytes and answers every request with EIO. A
// reader that reads only on events is told once: carrier goes off if it was
// on, and event 1 says the descriptor is readable, so that the read the
// handler makes raises. Held back by a read in progress (which meets the
// hang-up itself) or while event 1 is disabled, it is sent when neither holds.
// Event 11 (line lost), where enabled, is sent at once.
void PortMonitor::report_hang_up()
{
    if (!hung_up_) {
        hung_up_ = true;
        hang_up_unannounced_ = true;
        pacing_.forget_waiting();
        if (modem_lines_ & TIOCM_CAR) {
            modem_lines_ &= ~TIOCM_CAR;
            send(SPE_CD, false);
        }
        if (requests().enabled(SPE_LINE_LOST))
            send(SPE_LINE_LOST, true);
    }
    if (hang_up_unannounced_ && data_event_wanted()) {
        hang_up_unannounced_ = false;
        send(SPE_DATA_AVAILABLE, true);
    }
}

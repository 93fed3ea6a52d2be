// The monitor's detectors of the line: the transmitter empty (the UART's line
// status register), the driver's error counters, and the modem lines, each
// compared with the snapshot the monitor took at its previous look.
#include "base/clock.h"
#include "base/trace.h"
#include "bridge/java_codes.h"
#include "events/monitor.h"
#include "settings/serial_driver.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>

namespace {

struct modem_line_event {
    unsigned int bit;
    jint type;
};

constexpr modem_line_event MODEM_LINE_EVENTS[] = {
    {TIOCM_CTS, SPE_CTS},
    {TIOCM_DSR, SPE_DSR},
    {TIOCM_RNG, SPE_RI},
    {TIOCM_CAR, SPE_CD},
};

}  // namespace

// What the driver answers, and the snapshots the first pass compares with:
// no event is sent for the state found here.
void PortMonitor::probe_driver()
{
    int line_status;
    answers_line_status_ = serial_get_line_status(fd_, &line_status).ok();
    if (!answers_line_status_)
        report("Port does not support TIOCSERGETLSR\n");
    has_counters_ = serial_get_counters(fd_, &counters_).ok();
    if (!has_counters_)
        report_verbose("Port does not support TIOCGICOUNT\n");
    modem_line_reads_.choose(fd_, has_counters_, counters_);
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) < 0) {
        modem_lines_answer_ = errno != ENOTTY;  // a driver without modem lines
        report("Port does not support events\n");
    }
    modem_lines_ = lines;
    look_at_port_settings(monotonic_microseconds());
}

// Event 2 while the driver reports the transmitter empty, on every pass,
// while it is enabled. A port that did not answer at set-up is not asked: it
// would end every pass here. Fails (ECANCELED) once the monitor is stopping,
// and with the errno of a failed request: the pass ends there.
Status PortMonitor::check_line_status()
{
    MonitorRequests asked = requests();
    if (asked.stop())
        return Status::failed(ECANCELED);
    if (!asked.enabled(SPE_OUTPUT_BUFFER_EMPTY) || !answers_line_status_)
        return Status::done();
    struct stat status;
    if (fstat(fd_, &status) < 0)
        return Status::from_errno();
    int transmitter_empty;
    if (!serial_get_line_status(fd_, &transmitter_empty))
        return Status::from_errno();
    if (transmitter_empty)
        send(SPE_OUTPUT_BUFFER_EMPTY, true);
    return Status::done();
}

// One event per unit the driver's counter rose since the snapshot `seen`. A
// counter below its snapshot was reset by the driver: no errors to report,
// and the new value becomes the base.
void PortMonitor::report_counter_rise(jint type, int seen, int now)
{
    if (now < seen)
        return;
    for (; seen != now; ++seen)
        send(type, true);
}

void PortMonitor::check_error_counters()
{
    if (stopping())
        return;
    serial_icounts now = counters_;
    if (!serial_get_counters(fd_, &now))
        return;
    report_counter_rise(SPE_FE, counters_.frame, now.frame);
    report_counter_rise(SPE_OE, counters_.overrun, now.overrun);
    report_counter_rise(SPE_PE, counters_.parity, now.parity);
    report_counter_rise(SPE_BI, counters_.brk, now.brk);
    counters_ = now;
}

// A line that came on is sent as true, one that went off as false. A driver
// that answers ENOTTY has no modem lines (a pty): it is not asked again.
void PortMonitor::check_modem_lines()
{
    if (stopping() || !modem_lines_answer_ || !modem_line_reads_.due(counters_))
        return;
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) < 0) {
        modem_lines_answer_ = errno != ENOTTY;
        return;
    }
    for (const modem_line_event& line : MODEM_LINE_EVENTS) {
        bool on = (lines & line.bit) != 0;
        if (on != ((modem_lines_ & line.bit) != 0))
            send(line.type, on);
    }
    modem_lines_ = lines;
}

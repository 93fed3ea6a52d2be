// When the monitor reads the modem lines. On most drivers TIOCMGET is cheap
// (a UART register, or a state the driver keeps), and the lines are read on
// every pass. On some USB adapters every TIOCMGET is a control transfer to
// the device, so a monitor reading them every millisecond keeps the bus busy
// with a thousand requests a second. Where such a driver also counts every
// change of CTS, DSR, RI and CD in TIOCGICOUNT (which it answers from memory),
// the lines are read only in a pass where one of those counts moved, plus a
// safety read now and then for a change the counts might not show.
#include "base/clock.h"
#include "events/event_record.h"
#include "events/monitor.h"
#include "settings/serial_driver.h"

#include <cstring>

namespace {

// Drivers (their kernel names) whose TIOCMGET is a USB control transfer and
// that count every modem-line change in TIOCGICOUNT. ftdi_sio takes the line
// states from the two status bytes that lead every bulk-in packet, which the
// chip sends at least once per latency-timer period even on an idle line, and
// counts each line whose state differs from the previous packet's.
constexpr const char* DRIVERS_COUNTING_MODEM_LINES[] = {"ftdi_sio"};

// The longest a change of the modem lines can stay unread on such a driver
// if its counts should miss it: 10 control transfers a second.
constexpr long MODEM_LINE_SAFETY_READ_MS = 100;

bool counts_modem_lines(const char* driver)
{
    for (const char* known : DRIVERS_COUNTING_MODEM_LINES)
        if (std::strcmp(driver, known) == 0)
            return true;
    return false;
}

// Takes the modem-line counts of the latest counter poll; true when they
// differ from the ones seen before.
bool take_modem_counts(event_info_struct* eis)
{
    const int now[4] = {eis->osis.cts, eis->osis.dsr, eis->osis.rng, eis->osis.dcd};
    bool moved = std::memcmp(now, eis->modem_counts_seen, sizeof now) != 0;
    std::memcpy(eis->modem_counts_seen, now, sizeof now);
    return moved;
}

}  // namespace

void choose_modem_line_reads(event_info_struct* eis)
{
    char driver[64];
    eis->modem_reads_follow_counts =
        eis->has_tiocgicount == 1 && driver_name(eis->fd, driver, sizeof driver) && counts_modem_lines(driver);
    take_modem_counts(eis);
    eis->last_modem_read = GetTickCount();
}

bool modem_lines_due(event_info_struct* eis)
{
    if (!eis->modem_reads_follow_counts)
        return true;
    if (!take_modem_counts(eis) && ticks_since(eis->last_modem_read) < MODEM_LINE_SAFETY_READ_MS)
        return false;
    eis->last_modem_read = GetTickCount();
    return true;
}

// When the monitor reads the modem lines. On most drivers TIOCMGET is cheap
// (a UART register, or a state the driver keeps), and the lines are read on
// every pass. On some USB adapters every TIOCMGET is a control transfer to
// the device, so a monitor reading them every millisecond keeps the bus busy
// with a thousand requests a second. Where such a driver also counts every
// change of CTS, DSR, RI and CD in TIOCGICOUNT (which it answers from memory),
// the lines are read only in a pass where one of those counts moved, plus a
// safety read now and then for a change the counts might not show.
#include "events/modem_line_reads.h"

#include "base/clock.h"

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

}  // namespace

bool ModemLineReads::take_counts(const serial_icounts& counts)
{
    const int now[4] = {counts.cts, counts.dsr, counts.rng, counts.dcd};
    bool moved = std::memcmp(now, counts_seen_, sizeof now) != 0;
    std::memcpy(counts_seen_, now, sizeof now);
    return moved;
}

void ModemLineReads::choose(int fd, bool has_counters, const serial_icounts& counts)
{
    char driver[64];
    follow_counts_ = has_counters && driver_name(fd, driver, sizeof driver) && counts_modem_lines(driver);
    take_counts(counts);
    last_read_tick_ = GetTickCount();
}

bool ModemLineReads::due(const serial_icounts& counts)
{
    if (!follow_counts_)
        return true;
    if (!take_counts(counts) && ticks_since(last_read_tick_) < MODEM_LINE_SAFETY_READ_MS)
        return false;
    last_read_tick_ = GetTickCount();
    return true;
}

// When a monitor reads the modem lines: every pass, or, on a driver whose
// every TIOCMGET is a bus transfer and that counts each line change in
// TIOCGICOUNT, only in a pass where those counts moved and at a slow safety
// interval.
#ifndef VELK_EVENTS_MODEM_LINE_READS_H
#define VELK_EVENTS_MODEM_LINE_READS_H

#include "settings/serial_driver.h"

class ModemLineReads {
public:
    // At set-up, after the counter probe (`has_counters`, the counts it
    // read): whether this port's lines are read only when its counts move.
    void choose(int fd, bool has_counters, const serial_icounts& counts);
    // Whether this pass reads the lines, given the counts of its counter poll.
    bool due(const serial_icounts& counts);

private:
    // Takes the modem-line counts; true when they differ from the ones seen before.
    bool take_counts(const serial_icounts& counts);

    bool follow_counts_ = false;
    int counts_seen_[4] = {};
    long last_read_tick_ = 0;
};

#endif

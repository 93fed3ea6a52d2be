// The pacing of a monitor's data event and of its passes while bytes wait:
// bytes announced and not yet known to be read are announced again only after
// a pause, and while bytes the timed reads have not taken wait, the passes are
// held to two a millisecond. Kept by the monitor thread alone; the bytes the
// reads took come from the port's share (record/monitor_share.h), wrapping,
// where only differences count.
#ifndef VELK_EVENTS_DATA_PACING_H
#define VELK_EVENTS_DATA_PACING_H

class DataPacing {
public:
    // A pass starts with its wait, at monotonic microseconds start_us.
    void pass_started(long long start_us);
    long long pass_start_us() const { return pass_start_us_; }

    // FIONREAD counted `waiting` bytes, the reads having taken `bytes_taken`
    // by the time it answered. A falling count, or bytes the reads took since
    // the last event, end the pause of announced bytes.
    void counted(int waiting, unsigned int bytes_taken);
    // The count of the latest look.
    int waiting() const { return waiting_; }
    // A hung-up tty reads nothing more: no unread bytes to pace.
    void forget_waiting() { waiting_ = 0; }

    // Whether the bytes waiting are news: none were announced, more wait
    // than were announced, or the pause since the announcement has passed.
    bool data_event_due() const;
    // The event goes out now; bytes_taken is the reads' count before it, so
    // that a read the Java handler makes counts as reading these bytes.
    void announcing(unsigned int bytes_taken);

    // Whether bytes that the timed reads have not taken since the latest
    // count wait.
    bool unread_bytes_wait(unsigned int bytes_taken) const;
    // Before a pass that input started: how long it waits at now_us, at most
    // until a millisecond after the pass two before, and only while
    // unread_bytes_wait; 0 for no pause.
    long long unread_bytes_pause_us(unsigned int bytes_taken, long long now_us) const;

private:
    bool announced_ = false;
    unsigned int bytes_taken_at_event_ = 0;
    long event_tick_ = 0;  // GetTickCount when the event was last sent
    int waiting_ = 0;
    int waiting_at_event_ = 0;
    unsigned int bytes_taken_at_count_ = 0;
    long long pass_start_us_ = 0;
    long long previous_pass_start_us_ = 0;
};

#endif

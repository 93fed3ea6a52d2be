// When a monitor announces waiting bytes again, and how long a pass waits
// while bytes the reads have not taken wait.
#include "events/data_pacing.h"

#include "base/clock.h"

namespace {

// Bytes announced by event 1 that still wait unread, no more of them than
// then, are announced again only after this many milliseconds (more than, as
// the clock counts whole ones). Bytes that arrive behind them, or once the
// announced ones were read, are announced at the next pass.
constexpr long DATA_EVENT_REPEAT_MS = 20;
// The longest wait of a pass.
constexpr long long PASS_US = 1000;

}  // namespace

void DataPacing::pass_started(long long start_us)
{
    previous_pass_start_us_ = pass_start_us_;
    pass_start_us_ = start_us;
}

// Bytes were read since the last event 1: by the drop of the waiting count
// from one look to the next, or by a timed read that took bytes (which also
// covers bytes read and replaced by new ones between two looks).
void DataPacing::counted(int waiting, unsigned int bytes_taken)
{
    if (waiting == 0 || waiting < waiting_ || bytes_taken != bytes_taken_at_event_)
        announced_ = false;
    waiting_ = waiting;
    bytes_taken_at_count_ = bytes_taken;
}

// A handler that waits for a whole frame reads nothing until the rest has
// come: more bytes than were announced are news at once.
bool DataPacing::data_event_due() const
{
    return !announced_ || waiting_ > waiting_at_event_ || ticks_since(event_tick_) > DATA_EVENT_REPEAT_MS;
}

void DataPacing::announcing(unsigned int bytes_taken)
{
    bytes_taken_at_event_ = bytes_taken;
    announced_ = true;
    waiting_at_event_ = waiting_;
    event_tick_ = GetTickCount();
}

// While bytes wait that the timed reads have not taken since the monitor
// counted them, no pass starts within a millisecond of the pass two before
// it: a busy reader that never empties the port costs at most two passes a
// millisecond. Input that arrives once the reads have taken what was
// counted, such as a reply to what the reader sent, starts its pass at once.
bool DataPacing::unread_bytes_wait(unsigned int bytes_taken) const
{
    unsigned int taken = bytes_taken - bytes_taken_at_count_;
    return waiting_ > 0 && taken < static_cast<unsigned int>(waiting_);
}

long long DataPacing::unread_bytes_pause_us(unsigned int bytes_taken, long long now_us) const
{
    if (!unread_bytes_wait(bytes_taken))
        return 0;
    // Worked out in 64 bits: a long is 32 bits on i386, where the clock's
    // microseconds since boot would wrap into a pause of minutes.
    long long early_us = previous_pass_start_us_ + PASS_US - now_us;
    return early_us > 0 ? early_us : 0;
}

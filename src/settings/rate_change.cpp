// One change of a port's rate as one step: it is taken whole, or the line,
// the driver record and the port's note of what the library changed in the
// driver are put back as the change found them.
#include "settings/rate_change.h"

#include "base/trace.h"

namespace {

bool same_speed_fields(const serial_speed_info& a, const serial_speed_info& b)
{
    return a.spd_flags == b.spd_flags && a.custom_divisor == b.custom_divisor;
}

// Only the speed part of the port's note: the low-latency flag is no rate's.
void put_speed_note(driver_changes* note, const driver_changes& speed)
{
    note->speed_changed = speed.speed_changed;
    note->spd_flags = speed.spd_flags;
    note->custom_divisor = speed.custom_divisor;
}

}  // namespace

RateChange::RateChange(int fd, driver_changes* changes)
    : fd_(fd), changes_(changes), changes_before_(*changes), started_(serial_get_line(fd, &line_before_))
{
    if (started_)
        has_record_ = serial_get_speed_info(fd, &record_before_).ok();
}

// The record before the line: on the 38400 code a driver takes the rate from
// the custom divisor as it stands when the line is applied. What fails here
// cannot be helped; the next change or the close tries again.
RateChange::~RateChange()
{
    if (committed_ || !started_)
        return;
    if (record_written_)
        static_cast<void>(serial_set_speed_info(fd_, record_before_));
    if (line_written_)
        static_cast<void>(serial_set_line(fd_, line_before_));
    put_speed_note(changes_, changes_before_);
}

// From the note as the change found it: a step of this change that gave the
// record back the found fields has dropped the note since.
serial_speed_info RateChange::record_found() const
{
    serial_speed_info found = record_before_;
    if (changes_before_.speed_changed) {
        found.spd_flags = changes_before_.spd_flags;
        found.custom_divisor = changes_before_.custom_divisor;
    }
    return found;
}

Status RateChange::set_speed_fields(const serial_speed_info& wanted)
{
    serial_speed_info found = record_found();
    bool leaves_found = !same_speed_fields(wanted, found);
    put_speed_note(changes_,
                   leaves_found ? driver_changes {true, found.spd_flags, found.custom_divisor} : driver_changes {});
    if (!record_written_ && same_speed_fields(wanted, record_before_))
        return Status::done();
    // A refused write leaves the record as it was.
    Status written = serial_set_speed_info(fd_, wanted);
    record_written_ = record_written_ || written.ok();
    return written;
}

Status RateChange::apply(const struct termios& ttyset)
{
    line_written_ = true;
    if (tcsetattr(fd_, TCSANOW, &ttyset) < 0) {
        report("tcsetattr returns nonzero value!\n");
        return Status::from_errno();
    }
    return Status::done();
}

Status RateChange::apply(const serial_line& line)
{
    line_written_ = true;
    return serial_set_line(fd_, line);
}

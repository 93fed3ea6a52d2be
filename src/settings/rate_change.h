// One change of a port's rate as one step: it is taken whole, or the line,
// the driver record and the port's note of what the library changed in the
// driver are put back as the change found them.
#ifndef VELK_SETTINGS_RATE_CHANGE_H
#define VELK_SETTINGS_RATE_CHANGE_H

#include <termios.h>

#include "base/status.h"
#include "record/driver_changes.h"
#include "settings/serial_driver.h"

// Reads the line and the driver record when made, keeps count of what it
// writes, and puts back what it wrote when it ends uncommitted.
class RateChange {
public:
    // `changes` is the port's note of what the library changed in the driver,
    // which the close and the exit put back.
    RateChange(int fd, driver_changes* changes);
    ~RateChange();
    RateChange(const RateChange&) = delete;
    RateChange& operator=(const RateChange&) = delete;

    // Failed when the line could not be read; such a change writes nothing.
    Status started() const { return started_; }
    int fd() const { return fd_; }
    const serial_line& line_before() const { return line_before_; }
    // A driver without the record (a pty) has no custom speed.
    bool has_record() const { return has_record_; }
    const serial_speed_info& record_before() const { return record_before_; }
    // The record with the speed field and divisor the library found before
    // it set any of its own: what the close puts back.
    serial_speed_info record_found() const;

    // Gives the driver record the speed field and divisor of `wanted`, and
    // notes the found ones for the close to put back unless `wanted` has
    // them. No request when the record holds them already.
    Status set_speed_fields(const serial_speed_info& wanted);
    // The line's settings, at once: through tcsetattr, or termios2 for a
    // line with an exact rate.
    Status apply(const struct termios& ttyset);
    Status apply(const serial_line& line);
    // The change is taken: nothing is put back.
    void commit() { committed_ = true; }

private:
    int fd_;
    driver_changes* changes_;
    driver_changes changes_before_;
    serial_line line_before_ {};
    Status started_;
    bool has_record_ = false;
    serial_speed_info record_before_ {};
    bool record_written_ = false;
    bool line_written_ = false;
    bool committed_ = false;
};

#endif

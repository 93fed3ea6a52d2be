// The rate of a line. A rate in baud reaches the driver as a speed code when
// the speed table has it, else through the driver's custom divisor where the
// driver honours one, else as an exact rate through termios2 (BOTHER). After
// each change the rate the driver took is read back, and a line that would
// not run at the rate asked for is put back as it was. The custom-divisor
// state the library sets is undone when the line leaves it and at close.
#include "SerialImp.h"
#include "settings/settings.h"
#include "syscall_guards.h"

#include <termios.h>

#include <cerrno>
#include <climits>
#include <cstddef>

namespace {

struct speed_entry {
    jint baud;
    speed_t code;
};

// Every speed code with the rate in baud it runs, in one table for both
// directions. get_java_baudrate reads the whole table, so that a line reads
// back the rate it runs, above 57600 too (a line another program set to
// B921600 reads 921600). speed_code_of deliberately stops after 460800, at
// JAVA_SPEED_CODES: a Java speed above that is not sent as a code but takes
// the custom path (the driver's divisor, else the exact rate), as every rate
// without a code does.
constexpr speed_entry speed_table[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    // speed_code_of stops here.
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};
constexpr std::size_t JAVA_SPEED_CODES = 20;
static_assert(speed_table[JAVA_SPEED_CODES - 1].baud == 460800, "speed_code_of stops after 460800");

// A UART finds each bit by sampling near its middle, counted from the start
// bit; over the ten bits of a character the receiver's clock may drift from
// the sender's by a few percent before the last bit is sampled in the wrong
// place. A rate the driver takes further than this from the request is a
// line that does not run at that rate.
constexpr int RATE_TOLERANCE_PERCENT = 3;

// A UART's divisor latch holds 16 bits.
constexpr long MAX_DIVISOR = 0xffff;

// ---- the custom-divisor state the library set, kept with the port -----------

// The driver record's speed field and divisor as the library found them
// before it first set a custom divisor on the port.
struct found_speed {
    int spd_flags;
    int custom_divisor;
};

bool peek_found(const driver_changes* changes, found_speed* found)
{
    if (changes->custom_speed_set)
        *found = {changes->found_spd_flags, changes->found_custom_divisor};
    return changes->custom_speed_set;
}

void drop_found(driver_changes* changes)
{
    changes->custom_speed_set = false;
}

void put_found(driver_changes* changes, const found_speed& found)
{
    changes->custom_speed_set = true;
    changes->found_spd_flags = found.spd_flags;
    changes->found_custom_divisor = found.custom_divisor;
}

// ---- one change of rate --------------------------------------------------------

// What a change needs to put the port back as it was.
struct rate_change {
    int fd;
    driver_changes* changes;
    serial_line line_before;
    bool has_record;                  // the driver answers TIOCGSERIAL
    serial_speed_info record_before;
    bool had_found;
    found_speed found_before;
    bool record_written = false;      // this change wrote the driver record
};

bool begin_change(int fd, driver_changes* changes, rate_change* change)
{
    change->fd = fd;
    change->changes = changes;
    if (serial_get_line(fd, &change->line_before) != 0)
        return false;
    change->has_record = serial_get_speed_info(fd, &change->record_before) == 0;
    change->had_found = peek_found(changes, &change->found_before);
    return true;
}

void put_back(rate_change& change)
{
    KeepErrno kept;
    if (change.record_written)
        serial_set_speed_info(change.fd, change.record_before);
    serial_set_line(change.fd, change.line_before);
    if (change.had_found)
        put_found(change.changes, change.found_before);
    else
        drop_found(change.changes);
}

bool same_speed_fields(const serial_speed_info& a, const serial_speed_info& b)
{
    return a.spd_flags == b.spd_flags && a.custom_divisor == b.custom_divisor;
}

// A write the driver refuses leaves the record as it was.
bool write_record(rate_change& change, const serial_speed_info& wanted)
{
    if (serial_set_speed_info(change.fd, wanted) != 0)
        return false;
    change.record_written = true;
    return true;
}

// The line leaves the custom divisor: the driver record gets back the speed
// field and divisor the library found before it set its own. With
// clear_custom, a custom flag the library did not set goes too: the 38400
// code would otherwise run at the divisor's rate.
int leave_custom_speed(rate_change& change, bool clear_custom)
{
    if (!change.has_record)
        return 0;  // a driver without the record has no custom speed to take off
    serial_speed_info wanted = change.record_before;
    found_speed found;
    if (peek_found(change.changes, &found)) {
        wanted.spd_flags = found.spd_flags;
        wanted.custom_divisor = found.custom_divisor;
        drop_found(change.changes);
    }
    if (clear_custom && wanted.spd_flags == SERIAL_SPD_CUST)
        wanted.spd_flags = 0;
    if (!change.record_written && same_speed_fields(wanted, change.record_before))
        return 0;
    return write_record(change, wanted) ? 0 : 1;
}

bool set_termios_speed(struct termios* ttyset, speed_t code)
{
    return cfsetispeed(ttyset, code) == 0 && cfsetospeed(ttyset, code) == 0;
}

int apply_termios(int fd, const struct termios* ttyset)
{
    if (tcsetattr(fd, TCSANOW, ttyset) < 0) {
        report("tcsetattr returns nonzero value!\n");
        return 1;
    }
    return 0;
}

int apply_code(rate_change& change, struct termios* ttyset, speed_t code)
{
    if (!set_termios_speed(ttyset, code)) {
        report("nativeSetSerialPortParams: Cannot Set Speed\n");
        return 1;
    }
    if (apply_termios(change.fd, ttyset) != 0)
        return 1;
    return leave_custom_speed(change, code == B38400);
}

bool within_tolerance(int taken, int wanted)
{
    if (taken < 0)
        return false;
    long long difference = static_cast<long long>(taken) - wanted;
    if (difference < 0)
        difference = -difference;
    return difference * 100 <= static_cast<long long>(RATE_TOLERANCE_PERCENT) * wanted;
}

// The rate a driver runs when it divides baud_base by divisor.
int divisor_rate(int baud_base, int divisor)
{
    return static_cast<int>((static_cast<long>(baud_base) + divisor / 2) / divisor);
}

enum class route { taken, failed, not_honoured };

// The divisor nearest to baud_base / rate; 0 when none fits the 16-bit
// latch (a rate above 1.5 times the baud base, or far below it).
long nearest_divisor(int baud_base, int rate)
{
    long divisor = (static_cast<long>(baud_base) + rate / 2) / rate;
    return divisor <= MAX_DIVISOR ? divisor : 0;
}

// The driver divides its baud base by the custom divisor on the 38400 code,
// provided its record reads back the flag, the divisor and a baud base.
route apply_divisor(rate_change& change, struct termios* ttyset, int rate)
{
    if (!change.has_record || change.record_before.baud_base <= 0)
        return route::not_honoured;
    long divisor = nearest_divisor(change.record_before.baud_base, rate);
    if (divisor < 1)
        return route::not_honoured;  // a UART would take a divisor of 0 as 65536
    if (!change.had_found)
        put_found(change.changes, {change.record_before.spd_flags, change.record_before.custom_divisor});
    serial_speed_info wanted = change.record_before;
    wanted.custom_divisor = static_cast<int>(divisor);
    wanted.spd_flags = SERIAL_SPD_CUST;
    serial_speed_info taken;
    if (!write_record(change, wanted) || serial_get_speed_info(change.fd, &taken) != 0 || !taken.spd_cust
        || taken.custom_divisor != divisor || taken.baud_base <= 0)
        return route::not_honoured;
    // The clock cannot come nearer: refused before the line ever runs at
    // the divisor's rate.
    if (!within_tolerance(divisor_rate(taken.baud_base, taken.custom_divisor), rate)) {
        errno = EINVAL;
        return route::failed;
    }
    if (!set_termios_speed(ttyset, B38400)) {
        report("nativeSetSerialPortParams: Cannot Set Speed\n");
        return route::failed;
    }
    return apply_termios(change.fd, ttyset) == 0 ? route::taken : route::failed;
}

// The exact rate through termios2, with the other settings of ttyset (the
// only member that a parameter change alters is c_cflag). The input rate
// follows the output rate.
int apply_exact_rate(rate_change& change, const struct termios* ttyset, int rate)
{
    if (leave_custom_speed(change, false) != 0)
        return 1;
    serial_line line = change.line_before;
    line.c_cflag = (ttyset->c_cflag & ~(CBAUD | CIBAUD)) | SERIAL_BOTHER;
    line.c_ispeed = line.c_ospeed = static_cast<unsigned int>(rate);
    if (serial_set_line(change.fd, line) != 0) {
        report("nativeSetSerialPortParams: Cannot Set Speed\n");
        return 1;
    }
    return 0;
}

int apply_rate(rate_change& change, struct termios* ttyset, int rate)
{
    speed_t code;
    if (speed_code_of(rate, &code))
        return apply_code(change, ttyset, code);
    switch (apply_divisor(change, ttyset, rate)) {
    case route::taken: return 0;
    case route::failed: return 1;
    default: return apply_exact_rate(change, ttyset, rate);
    }
}

}  // namespace

bool speed_code_of(jint rate, speed_t* code)
{
    for (std::size_t i = 0; i < JAVA_SPEED_CODES; ++i) {
        if (speed_table[i].baud == rate) {
            *code = speed_table[i].code;
            return true;
        }
    }
    return false;
}

int get_java_baudrate(int native_speed)
{
    for (const speed_entry& entry : speed_table)
        if (static_cast<int>(entry.code) == native_speed)
            return entry.baud;
    return -1;
}

int apply_line_settings(int fd, driver_changes* changes, struct termios* ttyset, jint rate)
{
    rate_change change;
    if (!begin_change(fd, changes, &change))
        return 1;
    int result = apply_rate(change, ttyset, rate);
    // Speed 0 hangs the line up (DTR drops, done before this); it is no rate
    // to run at, and a driver that ignores it keeps running at its old rate.
    if (result == 0 && rate != 0 && !within_tolerance(get_line_rate(fd), rate)) {
        report("nativeSetSerialPortParams: the driver does not run the line at that rate\n");
        errno = EINVAL;
        result = 1;
    }
    if (result != 0)
        put_back(change);
    return result;
}

int get_line_rate(int fd)
{
    serial_line line;
    if (serial_get_line(fd, &line) != 0)
        return -1;
    unsigned int code = line.c_cflag & CBAUD;
    if (code == SERIAL_BOTHER)
        return line.c_ospeed <= INT_MAX ? static_cast<int>(line.c_ospeed) : -1;
    serial_speed_info info;
    if (code == B38400 && serial_get_speed_info(fd, &info) == 0 && info.spd_cust && info.custom_divisor > 0
        && info.baud_base > 0)
        return divisor_rate(info.baud_base, info.custom_divisor);
    return get_java_baudrate(static_cast<int>(code));
}

void undo_driver_changes(int fd, driver_changes* changes)
{
    found_speed found;
    serial_speed_info info;
    if (!peek_found(changes, &found))
        return;
    drop_found(changes);
    if (serial_get_speed_info(fd, &info) != 0)
        return;
    info.spd_flags = found.spd_flags;
    info.custom_divisor = found.custom_divisor;
    serial_set_speed_info(fd, info);
}

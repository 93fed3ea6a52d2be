// The rate of a line, and what the library changes in the driver record. A
// rate in baud reaches the driver as a speed code when the speed table has
// it, else as an exact rate through termios2 (BOTHER), else through the
// driver's custom divisor where the driver honours one. After each change the
// rate and the character format the driver took are read back, and a line
// that would not run as asked is put back as it was. The custom divisor the
// library sets is undone when the line leaves it; it and the low-latency flag
// the library sets at open are undone at close and at exit.
#include "base/syscall_guards.h"
#include "base/trace.h"
#include "settings/serial_driver.h"
#include "settings/settings.h"

#include <termios.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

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

// ---- what the library changed in the driver, kept with the port ---------------

// The speed part only; the low-latency part stays as it is.
void put_found_speed(driver_changes* changes, const driver_changes& speed)
{
    changes->speed_changed = speed.speed_changed;
    changes->spd_flags = speed.spd_flags;
    changes->custom_divisor = speed.custom_divisor;
}

void forget_found_speed(driver_changes* changes)
{
    put_found_speed(changes, driver_changes {});
}

// ---- the low-latency flag -------------------------------------------------------

// Drivers that act on the record's low-latency flag. ftdi_sio turns it into a
// latency timer of 1 ms (the chip otherwise holds received bytes for up to
// 16 ms before it sends them). Of the others, the 8250 keeps the flag and does
// nothing with it, cdc_acm and the USB serial core (cp210x) do not keep it.
constexpr const char* DRIVERS_HONOURING_LOW_LATENCY[] = {"ftdi_sio"};

bool honours_low_latency(int fd)
{
    char driver[64];
    if (!driver_name(fd, driver, sizeof driver))
        return false;
    for (const char* known : DRIVERS_HONOURING_LOW_LATENCY)
        if (std::strcmp(driver, known) == 0)
            return true;
    return false;
}

// VELK_LOW_LATENCY=0 keeps the driver's own latency; read once.
bool low_latency_wanted()
{
    static const bool wanted = [] {
        const char* value = std::getenv("VELK_LOW_LATENCY");
        return !(value && std::strcmp(value, "0") == 0);
    }();
    return wanted;
}

// ---- one change of rate --------------------------------------------------------

// What a change needs to put the port back as it was.
struct rate_change {
    int fd;
    driver_changes* changes;          // the port's record of what the library changed
    serial_line line_before;
    bool has_record;                  // the driver answers TIOCGSERIAL
    serial_speed_info record_before;
    driver_changes found_before;      // what the library had changed before this change
    bool record_written = false;      // this change wrote the driver record
    bool line_written = false;        // this change applied terminal settings
};

bool begin_change(int fd, driver_changes* changes, rate_change* change)
{
    change->fd = fd;
    change->changes = changes;
    if (serial_get_line(fd, &change->line_before) != 0)
        return false;
    change->has_record = serial_get_speed_info(fd, &change->record_before) == 0;
    change->found_before = *changes;
    return true;
}

void put_back(rate_change& change)
{
    KeepErrno kept;
    // The record first: on the 38400 code a driver takes the rate from
    // the custom divisor, as it stood, when the line is applied.
    if (change.record_written)
        serial_set_speed_info(change.fd, change.record_before);
    if (change.line_written)
        serial_set_line(change.fd, change.line_before);
    put_found_speed(change.changes, change.found_before);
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
// clear_speed_flags (a 38400 request), a speed flag the library did not set
// (an administrator's custom divisor, spd_hi, spd_vhi, spd_shi, spd_warp)
// goes too, for as long as the port is open: under any of them the 38400
// code runs at another rate.
int leave_custom_speed(rate_change& change, bool clear_speed_flags)
{
    if (!change.has_record)
        return 0;  // a driver without the record has no custom speed to take off
    serial_speed_info wanted = change.record_before;
    driver_changes found = *change.changes;
    if (found.speed_changed) {
        wanted.spd_flags = found.spd_flags;
        wanted.custom_divisor = found.custom_divisor;
    } else {
        found.speed_changed = true;
        found.spd_flags = change.record_before.spd_flags;
        found.custom_divisor = change.record_before.custom_divisor;
    }
    if (clear_speed_flags && wanted.spd_flags != 0) {
        wanted.spd_flags = 0;
        put_found_speed(change.changes, found);
    } else {
        forget_found_speed(change.changes);
    }
    if (!change.record_written && same_speed_fields(wanted, change.record_before))
        return 0;
    return write_record(change, wanted) ? 0 : 1;
}

bool set_termios_speed(struct termios* ttyset, speed_t code)
{
    return cfsetispeed(ttyset, code) == 0 && cfsetospeed(ttyset, code) == 0;
}

int apply_termios(rate_change& change, const struct termios* ttyset)
{
    change.line_written = true;
    if (tcsetattr(change.fd, TCSANOW, ttyset) < 0) {
        report("tcsetattr returns nonzero value!\n");
        return 1;
    }
    return 0;
}

// The driver record before the code: a driver that still holds the custom
// divisor when the 38400 code arrives runs the divisor's rate, and ftdi_sio
// writes that rate back into the terminal settings as an exact rate, which
// taking the flag off afterwards leaves in place.
int apply_code(rate_change& change, struct termios* ttyset, speed_t code)
{
    if (!set_termios_speed(ttyset, code)) {
        report("Cannot Set Speed\n");
        return 1;
    }
    if (leave_custom_speed(change, code == B38400) != 0)
        return 1;
    return apply_termios(change, ttyset);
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

// A driver that reports a baud base runs its clock divided by a whole
// divisor, whichever way the rate reaches it (the 8250 takes the nearest
// divisor of an exact rate too, and reports the rate asked for): the rate the
// line runs is that divisor's. Other drivers, and rates no divisor fits, run
// as asked.
int clock_rate(const serial_speed_info& record, int rate)
{
    if (record.baud_base <= 0 || rate <= 0)
        return rate;
    long divisor = nearest_divisor(record.baud_base, rate);
    return divisor > 0 ? divisor_rate(record.baud_base, static_cast<int>(divisor)) : rate;
}

// The rate the 38400 code runs at under the record's speed field: setserial's
// spd_hi, spd_vhi, spd_shi and spd_warp make it 57600 to 460800, spd_cust the
// custom divisor's rate.
int rate_of_38400(const serial_speed_info& record)
{
    switch (record.spd_flags) {
    case SERIAL_SPD_HI: return 57600;
    case SERIAL_SPD_VHI: return 115200;
    case SERIAL_SPD_SHI: return 230400;
    case SERIAL_SPD_WARP: return 460800;
    case SERIAL_SPD_CUST:
        if (record.custom_divisor > 0 && record.baud_base > 0)
            return divisor_rate(record.baud_base, record.custom_divisor);
        return 38400;
    default: return 38400;
    }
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
    if (!change.found_before.speed_changed)
        put_found_speed(change.changes, {true, change.record_before.spd_flags, change.record_before.custom_divisor});
    serial_speed_info wanted = change.record_before;
    wanted.custom_divisor = static_cast<int>(divisor);
    wanted.spd_flags = SERIAL_SPD_CUST;
    serial_speed_info taken;
    if (!write_record(change, wanted) || serial_get_speed_info(change.fd, &taken) != 0 || !taken.spd_cust
        || taken.custom_divisor != divisor || taken.baud_base <= 0)
        return route::not_honoured;
    if (!set_termios_speed(ttyset, B38400)) {
        report("Cannot Set Speed\n");
        return route::failed;
    }
    return apply_termios(change, ttyset) == 0 ? route::taken : route::failed;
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
    change.line_written = true;
    if (serial_set_line(change.fd, line) != 0) {
        report("Cannot Set Speed\n");
        return 1;
    }
    return 0;
}

// A rate without a code goes as the exact rate first: the terminal settings
// that stay then say what the line runs, and nothing hidden in the driver
// record outlives the program. The custom divisor only where the driver does
// not run the exact rate. A rate that the clock behind a baud base cannot
// come near is refused before the line ever runs at it.
int apply_custom_rate(rate_change& change, struct termios* ttyset, int rate)
{
    if (change.has_record && !within_tolerance(clock_rate(change.record_before, rate), rate)) {
        errno = EINVAL;
        return 1;
    }
    int exact_errno = EINVAL;  // the driver runs another rate
    if (apply_exact_rate(change, ttyset, rate) != 0)
        exact_errno = errno;
    else if (within_tolerance(get_line_rate(change.fd), rate))
        return 0;
    switch (apply_divisor(change, ttyset, rate)) {
    case route::taken: return 0;
    case route::failed: return 1;
    default: errno = exact_errno; return 1;
    }
}

int apply_rate(rate_change& change, struct termios* ttyset, int rate)
{
    speed_t code;
    if (speed_code_of(rate, &code))
        return apply_code(change, ttyset, code);
    return apply_custom_rate(change, ttyset, rate);
}

// The character format the driver kept: data bits, stop bits and parity as
// asked (a pty forces eight data bits and no parity; ftdi_sio keeps its old
// size for six). termios2 requests, unlike glibc's tcsetattr on some
// versions, never say so.
bool format_taken(int fd, tcflag_t wanted)
{
    serial_line line;
    if (serial_get_line(fd, &line) != 0)
        return false;
    tcflag_t format = CSIZE | CSTOPB | PARENB | ((wanted & PARENB) ? PARODD : 0);
    return (line.c_cflag & format) == (wanted & format);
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
        report("the driver does not run the line at that rate\n");
        errno = EINVAL;
        result = 1;
    }
    if (result == 0 && !format_taken(fd, ttyset->c_cflag)) {
        report("the driver does not run the line with that character format\n");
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
    serial_speed_info info;
    bool has_record = serial_get_speed_info(fd, &info) == 0;
    if (code == SERIAL_BOTHER) {
        if (line.c_ospeed > INT_MAX)
            return -1;
        int rate = static_cast<int>(line.c_ospeed);
        return has_record ? clock_rate(info, rate) : rate;
    }
    if (code == B38400 && has_record)
        return rate_of_38400(info);
    return get_java_baudrate(static_cast<int>(code));
}

void undo_driver_changes(int fd, driver_changes* changes)
{
    driver_changes found = *changes;
    *changes = driver_changes {};
    serial_speed_info info;
    if (found.speed_changed && serial_get_speed_info(fd, &info) == 0) {
        info.spd_flags = found.spd_flags;
        info.custom_divisor = found.custom_divisor;
        serial_set_speed_info(fd, info);
    }
    if (found.low_latency_changed)
        serial_set_low_latency(fd, found.low_latency);
}

// The driver record is asked first: a device without one (a pty) has no flag
// to set, and needs no look-up of its driver in sysfs.
void set_low_latency(int fd, driver_changes* changes)
{
    bool found_on;
    if (!low_latency_wanted() || serial_get_low_latency(fd, &found_on) != 0 || found_on || !honours_low_latency(fd))
        return;
    if (serial_set_low_latency(fd, true) == 0) {
        changes->low_latency_changed = true;
        changes->low_latency = false;
    }
}

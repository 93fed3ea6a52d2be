// The driver record's flags that are no rate: the low-latency flag, which
// ftdi_sio turns into a latency timer of 1 ms.
#include "settings/driver_flags.h"

#include "settings/serial_driver.h"
#include "settings/settings.h"

#include <cstdlib>
#include <cstring>

namespace {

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

}  // namespace

// The driver record is asked first: a device without one (a pty) has no flag
// to set, and needs no look-up of its driver in sysfs.
void set_low_latency(int fd, driver_changes* changes)
{
    bool found_on;
    if (!low_latency_wanted() || !serial_get_low_latency(fd, &found_on) || found_on || !honours_low_latency(fd))
        return;
    if (serial_set_low_latency(fd, true)) {
        changes->low_latency_changed = true;
        changes->low_latency = false;
    }
}

Status restore_low_latency(int fd, driver_changes* changes)
{
    if (!changes->low_latency_changed)
        return Status::done();
    Status restored = serial_set_low_latency(fd, changes->low_latency);
    if (restored)
        changes->low_latency_changed = false;
    return restored;
}

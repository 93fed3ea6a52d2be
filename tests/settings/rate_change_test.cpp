// A rate change taken whole or put back, and the custom divisor that the
// close puts back after any run of rates. Runs on the simulated UART, whose
// interposer this program links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <unistd.h>

#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "settings/rate_change.h"
#include "settings/serial_driver.h"
#include "settings/settings.h"
#include "sim_pty.h"

namespace {

constexpr const char* kLink = "/dev/ttyS_rate_change";

// The speed part of the driver record as the simulated driver holds it.
struct SpeedRecord {
    int spd_flags;
    int custom_divisor;
    bool operator==(const SpeedRecord& other) const
    {
        return spd_flags == other.spd_flags && custom_divisor == other.custom_divisor;
    }
};

std::ostream& operator<<(std::ostream& out, const SpeedRecord& record)
{
    return out << "{flags 0x" << std::hex << record.spd_flags << std::dec << ", divisor " << record.custom_divisor
               << "}";
}

// A simulated UART with the library's descriptor on it.
class SimulatedLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim::interposer_active());
        sim::PairMade made = sim::open_pair(kLink, true);
        ASSERT_GE(made.master, 0) << made.error;
        master = made.master;
        fd = open(kLink, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }

    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        if (master >= 0)
            sim::close_pair(master, kLink);
    }

    void set_driver(sim::CustomSpeeds kind)
    {
        std::lock_guard<std::mutex> hold(sim::registry_mutex());
        sim::device_of_master(master)->set_custom_speeds(kind);
    }

    void set_speed_record(SpeedRecord record)
    {
        std::lock_guard<std::mutex> hold(sim::registry_mutex());
        sim::Device* device = sim::device_of_master(master);
        device->record.flags = (device->record.flags & ~ASYNC_SPD_MASK) | record.spd_flags;
        device->record.custom_divisor = record.custom_divisor;
    }

    SpeedRecord speed_record()
    {
        std::lock_guard<std::mutex> hold(sim::registry_mutex());
        const sim::Device* device = sim::device_of_master(master);
        return {static_cast<int>(device->record.flags & ASYNC_SPD_MASK), device->record.custom_divisor};
    }

    serial_line line()
    {
        serial_line now {};
        EXPECT_TRUE(serial_get_line(fd, &now).ok());
        return now;
    }

    Status set_rate(driver_changes* changes, jint rate) { return set_port_params(fd, changes, {rate, 8, 1, 0}); }

    int master = -1;
    int fd = -1;
};

// The change writes a custom divisor and an exact rate; ended uncommitted it
// leaves the driver record, the line and the port's note as it found them.
TEST_F(SimulatedLine, ARateChangePutsBackWhatItWroteUnlessCommitted)
{
    for (bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        set_speed_record({0, 7});
        serial_line before = line();
        // The library had cleared an administrator's spd_hi, and set low latency.
        driver_changes changes {true, ASYNC_SPD_HI, 7, true, false};
        {
            RateChange change(fd, &changes);
            ASSERT_TRUE(change.started().ok());
            serial_speed_info wanted = change.record_before();
            wanted.spd_flags = ASYNC_SPD_CUST;
            wanted.custom_divisor = 230;
            ASSERT_TRUE(change.set_speed_fields(wanted).ok());
            serial_line exact = change.line_before();
            exact.c_cflag = (exact.c_cflag & ~(CBAUD | CIBAUD)) | SERIAL_BOTHER;
            exact.c_ispeed = exact.c_ospeed = 100000;
            ASSERT_TRUE(change.apply(exact).ok());
            if (committed)
                change.commit();
        }
        serial_line after = line();
        EXPECT_EQ(after.c_cflag & CBAUD, committed ? SERIAL_BOTHER : before.c_cflag & CBAUD);
        EXPECT_EQ(after.c_ospeed, committed ? 100000u : before.c_ospeed);
        EXPECT_EQ(speed_record(), (committed ? SpeedRecord {ASYNC_SPD_CUST, 230} : SpeedRecord {0, 7}));
        // The note keeps what the library first found, either way.
        EXPECT_TRUE(changes.speed_changed);
        EXPECT_EQ(changes.spd_flags, ASYNC_SPD_HI);
        EXPECT_EQ(changes.custom_divisor, 7);
        EXPECT_TRUE(changes.low_latency_changed);
    }
}

// A change that gives the record back the found speed fields drops the note;
// ended uncommitted, it brings the note back with the record.
TEST_F(SimulatedLine, ARateChangePutsTheNoteBackWithTheRecord)
{
    for (bool committed : {false, true}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        set_speed_record({ASYNC_SPD_CUST, 230});
        driver_changes changes {true, 0, 0, false, false};
        {
            RateChange change(fd, &changes);
            ASSERT_TRUE(change.started().ok());
            ASSERT_TRUE(change.set_speed_fields(change.record_found()).ok());
            EXPECT_EQ(speed_record(), (SpeedRecord {0, 0}));
            EXPECT_FALSE(changes.speed_changed);
            if (committed)
                change.commit();
        }
        EXPECT_EQ(changes.speed_changed, !committed);
        EXPECT_EQ(speed_record(), (committed ? SpeedRecord {0, 0} : SpeedRecord {ASYNC_SPD_CUST, 230}));
    }
}

// On a driver that runs no exact rates every custom rate goes as a divisor:
// whatever ran before, the close gives the record back as the library found it.
TEST_F(SimulatedLine, TheCloseUndoesTheDivisorAfterAnyRunOfRates)
{
    const std::vector<std::vector<jint>> runs = {
        {500}, {500, 14400}, {14400, 500, 1200}, {500, 9600}, {500, 9600, 14400}, {500, 38400, 500}, {500, 31250},
    };
    set_driver(sim::CustomSpeeds::divisor_only);
    for (const std::vector<jint>& run : runs) {
        std::string rates;
        for (jint rate : run)
            rates += std::to_string(rate) + " ";
        SCOPED_TRACE("rates " + rates);
        set_speed_record({0, 0});
        driver_changes changes;
        for (jint rate : run)
            EXPECT_EQ(set_rate(&changes, rate).ok(), rate != 31250) << rate;  // no divisor comes near 31250
        undo_driver_changes(fd, &changes);
        EXPECT_EQ(speed_record(), (SpeedRecord {0, 0}));
    }
}

}  // namespace

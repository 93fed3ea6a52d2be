// The registry of descriptors prepared by name, called directly.
#include "SerialImp.h"
#include "preopened_hooks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace {

// How many records the registry holds.
size_t recorded_count()
{
    return preopened_names().size();
}

bool is_open(int fd)
{
    // F_GETFD only reads the descriptor's flags, so asking changes nothing. It fails when the
    // number is not open.
    return fcntl(fd, F_GETFD) != -1;
}

// Descriptor numbers far above any the process holds, for records whose
// descriptor is never used.
constexpr int unused_fd = 1 << 20;

// The registry outlives a single test, so each test must start and end with it empty. Otherwise a
// record left by one would change the counts and answers of the next.
class RegistryTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body.
    void SetUp() override { ASSERT_EQ(0u, recorded_count()) << "registry left non-empty"; }
    void TearDown() override
    {
        // Taking a record out does not close its descriptor, which suits the made-up numbers most
        // tests record.
        for (const std::string& name : preopened_names())
            find_preopened_ports(name.c_str());
    }
};

TEST_F(RegistryTest, EmptyRegistryAnswersZero)
{
    EXPECT_EQ(0, find_preopened_ports("/dev/ttyUSB0"));
}

TEST_F(RegistryTest, FindTakesTheRecordOut)
{
    static_add_filename("/dev/ttyUSB0", unused_fd);
    EXPECT_EQ(unused_fd, find_preopened_ports("/dev/ttyUSB0"));
    // Zero means no record, so the second call shows that the first one removed it.
    EXPECT_EQ(0, find_preopened_ports("/dev/ttyUSB0"));
    EXPECT_EQ(0u, recorded_count());
}

// Taking one record out, from any place, leaves every other one recorded
// with its own descriptor, and a record added then is recorded too.
TEST_F(RegistryTest, TakingOneOutLeavesTheOthersRecorded)
{
    const std::vector<std::string> names = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"};
    // The three passes remove the first, the middle and the last record added. Each pass must
    // empty the registry again, because the next one records the same names.
    for (int taken = 0; taken < 3; ++taken) {
        SCOPED_TRACE(names[taken]);
        for (int i = 0; i < 3; ++i)
            static_add_filename(names[i].c_str(), unused_fd + i);
        EXPECT_EQ(unused_fd + taken, find_preopened_ports(names[taken].c_str()));
        // This lookup leaves records in place, so zero here comes from the take-out just before.
        EXPECT_EQ(0, preopened_fd(names[taken].c_str()));
        static_add_filename("/dev/ttyUSB3", unused_fd + 3);
        for (int i = 0; i <= 3; ++i) {
            const std::string name = i < 3 ? names[i] : "/dev/ttyUSB3";
            // With taken = 1, the names ending in 0, 2 and 3 must answer unused_fd + 0, + 2 and +
            // 3.
            if (i != taken) {
                EXPECT_EQ(unused_fd + i, find_preopened_ports(name.c_str())) << name;
            }
        }
        EXPECT_EQ(0, preopened_fd("/dev/ttyUSB3"));
    }
}

// Setters and queries use a recorded descriptor in place: the records stay.
TEST_F(RegistryTest, LookupsInPlaceLeaveTheRecords)
{
    static_add_filename("/dev/ttyUSB0", unused_fd);
    static_add_filename("/dev/ttyUSB1", unused_fd + 1);
    EXPECT_EQ(unused_fd, preopened_fd("/dev/ttyUSB0"));
    int seen = 0;
    auto note_descriptor = [&seen](int fd) { seen = fd; };
    EXPECT_TRUE(query_preopened_port("/dev/ttyUSB0", note_descriptor));
    EXPECT_EQ(unused_fd, seen);
    EXPECT_EQ(unused_fd, preopened_fd("/dev/ttyUSB0")) << "a lookup took the record out";
    EXPECT_EQ(unused_fd + 1, preopened_fd("/dev/ttyUSB1"));

    // Cleared so that the value from the earlier query cannot pass for a new call.
    seen = 0;
    EXPECT_EQ(0, preopened_fd("/dev/ttyUSB2"));
    EXPECT_FALSE(query_preopened_port("/dev/ttyUSB2", note_descriptor));
    EXPECT_EQ(0, seen) << "a query ran without a record";
}

TEST_F(RegistryTest, NamesAreComparedByteForByte)
{
    // A doubled slash, a trailing space, a missing directory and extra bytes after the name each
    // make a separate record. Any tidying of paths would merge some of them.
    const std::string names[] = {"/dev/ttyUSB0", "/dev//ttyUSB0", "/dev/ttyUSB0 ", "ttyUSB0",
                                 "/dev/ttyUSB0\xc3\xa9"};
    for (size_t i = 0; i < std::size(names); ++i)
        static_add_filename(names[i].c_str(), unused_fd + static_cast<int>(i));
    EXPECT_EQ(std::size(names), recorded_count());
    // The test comes before the decrement, so the body sees 4 down to 0 and the unsigned index
    // never wraps inside it. Records thus leave in the reverse of the order they were added.
    for (size_t i = std::size(names); i-- > 0;)
        EXPECT_EQ(unused_fd + static_cast<int>(i), find_preopened_ports(names[i].c_str())) << names[i];
}

TEST_F(RegistryTest, LongNamesAreKeptWhole)
{
    // The prefix is 2020 characters long and the full names differ only in their last one. A name
    // cut short would make the second look like a duplicate of the first.
    const std::string prefix = "/dev/serial/by-path/" + std::string(2000, 'p');
    static_add_filename((prefix + "-port0").c_str(), unused_fd);
    static_add_filename((prefix + "-port1").c_str(), unused_fd + 1);
    EXPECT_EQ(0, find_preopened_ports(prefix.c_str()));
    EXPECT_EQ(unused_fd + 1, find_preopened_ports((prefix + "-port1").c_str()));
    EXPECT_EQ(unused_fd, find_preopened_ports((prefix + "-port0").c_str()));
}

TEST_F(RegistryTest, SecondDescriptorForARecordedNameIsClosed)
{
    int fds[2];
    // Real descriptors are needed here, because the registry closes one of them.
    ASSERT_EQ(0, pipe(fds));
    static_add_filename("/dev/ttyUSB0", fds[0]);
    static_add_filename("/dev/ttyUSB0", fds[1]);
    EXPECT_FALSE(is_open(fds[1]));
    EXPECT_TRUE(is_open(fds[0]));
    EXPECT_EQ(1u, recorded_count());

    // Offering the recorded descriptor again must not close it.
    static_add_filename("/dev/ttyUSB0", fds[0]);
    EXPECT_TRUE(is_open(fds[0]));
    EXPECT_EQ(fds[0], find_preopened_ports("/dev/ttyUSB0"));
    // Taking the record out handed the descriptor back, so the test closes it. The registry has
    // already closed fds[1].
    close(fds[0]);
}

TEST_F(RegistryTest, ConcurrentUseLosesNoRecord)
{
    constexpr int threads = 8, per_thread = 500;
    std::vector<std::thread> workers;
    // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    std::vector<int> wrong(threads, 0);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &wrong] {
            for (int i = 0; i < per_thread; ++i) {
                std::string name = "/dev/ttyT" + std::to_string(t) + "." + std::to_string(i);
                // Every record gets its own number: thread 2 at i = 7 uses unused_fd + 1007.
                static_add_filename(name.c_str(), unused_fd + t * per_thread + i);
                // Each odd step removes the even record added just before it, so additions and
                // removals from all threads mix while the odd records stay.
                if (i % 2 == 1) {
                    std::string previous = "/dev/ttyT" + std::to_string(t) + "." + std::to_string(i - 1);
                    // The comparison is evaluated before the addition, so a wrong answer adds one.
                    wrong[t] += find_preopened_ports(previous.c_str()) != unused_fd + t * per_thread + i - 1;
                }
            }
        });
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(0, wrong[t]) << "thread " << t;
    // 8 threads leave 250 odd records each, 2000 in all.
    EXPECT_EQ(static_cast<size_t>(threads * per_thread / 2), recorded_count());
    for (int t = 0; t < threads; ++t)
        for (int i = 1; i < per_thread; i += 2) {
            std::string name = "/dev/ttyT" + std::to_string(t) + "." + std::to_string(i);
            EXPECT_EQ(unused_fd + t * per_thread + i, find_preopened_ports(name.c_str()));
        }
}

}  // namespace

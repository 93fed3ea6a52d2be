// Many threads on the library's shared state at once, built with
// ThreadSanitizer: the pre-opened registry, by-name preparation and open of
// the same devices, and running monitors whose enable flags, reads, drains
// and interrupts, with stale and foreign handles among them, come from other
// threads while the monitors start and stop. The native methods are called through a fake JNI
// environment (fake_jni.h) on ptys, the far ends played by test threads.
// Besides the sanitizer's own reports, each test checks what must hold
// afterwards: every byte arrived once, every descriptor and lock file is
// gone, everything taken from "Java" was given back, nothing hung.
//
// VELK_STRESS_SECONDS sets how long each load phase runs (default 4). Run it
// inside tests/harness/in-namespace: it takes lock files in /var/lock.
#include "SerialImp.h"
#include "port/port.h"
#include "fake_jni.h"
#include "lock_dir.h"
#include "preopened_hooks.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_Initialize(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_open(JNIEnv*, jobject, jstring);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeClose(JNIEnv*, jobject, jstring);
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticSetRTS(JNIEnv*, jclass, jstring, jboolean);
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetBaudRate(JNIEnv*, jclass, jstring);
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeStaticGetDataBits(JNIEnv*, jclass, jstring);
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeStaticIsCTS(JNIEnv*, jclass, jstring);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_eventLoop(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_interruptEventLoop(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeSetEventFlag(JNIEnv*, jobject, jint, jint, jboolean);
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_readArray(JNIEnv*, jobject, jbyteArray, jint, jint);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_writeArray(JNIEnv*, jobject, jbyteArray, jint, jint, jboolean);
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeDrain(JNIEnv*, jobject, jboolean);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds load_phase()
{
    const char* seconds = std::getenv("VELK_STRESS_SECONDS");
    return milliseconds(static_cast<long>(1000 * (seconds ? std::atof(seconds) : 4.0)));
}

int open_descriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}

// Aborts the process when a phase does not finish in time: a hang is a
// failure, not a test that runs until CTest kills it.
class Watchdog {
public:
    Watchdog(milliseconds limit, const char* what)
        : thread_([this, limit, what] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!done_cv_.wait_for(hold, limit, [this] { return done_; })) {
                  std::printf("hang: %s did not finish within %ld ms\n", what,
                               static_cast<long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// The library's expected refusals ("fhs_lock() Error: ... File exists",
// "nativeSetEventFlag !index") would be thousands of lines of standard
// error; sanitizer reports go to standard output (TSAN_OPTIONS).
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2))
    {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr()
    {
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

// Bytes and their sum, to show that a stream arrived whole, with nothing
// lost and nothing twice, whatever threads it was split between.
struct Tally {
    std::atomic<long> bytes{0};
    std::atomic<long> sum{0};
    void add(const jbyte* data, long count)
    {
        long s = 0;
        for (long i = 0; i < count; ++i)
            s += static_cast<unsigned char>(data[i]);
        bytes += count;
        sum += s;
    }
};

void set_raw(int fd)
{
    struct termios raw;
    tcgetattr(fd, &raw);
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
}

// A pty pair: the library's port on the slave, the far end on the master.
struct PtyPort {
    int master = -1;
    int slave = -1;
    std::string path;

    PtyPort()
    {
        char name[64];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        path = name;
        set_raw(master);
        if (!configure_port(slave, getpid()))
            std::abort();
    }
    ~PtyPort()
    {
        close(slave);
        close(master);
    }
};

// Reads whatever the fd holds until it stays silent for quiet_ms.
void drain_into(int fd, Tally* tally, int quiet_ms)
{
    jbyte buffer[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, quiet_ms) <= 0)
            return;
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return;
        tally->add(buffer, got);
    }
}

void write_fully(int fd, const jbyte* data, size_t count)
{
    while (count > 0) {
        ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            std::abort();
        data += put;
        count -= static_cast<size_t>(put);
    }
}

class ReliabilityStress : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Ports deliver SIGIO; as in a JVM, Initialize makes it harmless.
        FakeEnv env;
        Java_kvo_io_VELKPort_Initialize(env.get(), fake_port_class());
        // The first open makes the descriptor that closes point numbers at,
        // kept for the life of the process.
        PtyPort pty;
        FakePort port;
        jstring path = fake_string(pty.path);
        port.fd = Java_kvo_io_VELKPort_open(env.get(), port.ref(), path);
        Java_kvo_io_VELKPort_nativeClose(env.get(), port.ref(), path);
    }

    void SetUp() override { descriptors_before_ = open_descriptors(); }

    // What every test leaves behind: nothing.
    void TearDown() override
    {
        FakeJniTally tally = fake_jni_tally();
        EXPECT_EQ(tally.utf_chars_out, 0) << "UTF chars taken and not released";
        EXPECT_EQ(tally.array_elements_out, 0) << "array elements taken and not released";
        EXPECT_EQ(tally.calls_with_pending, 0)
            << "JNI calls with an exception pending, the first: "
            << (tally.first_call_with_pending ? tally.first_call_with_pending : "");
        EXPECT_FALSE(any_monitor_runs()) << "a monitor is still counted as running";
        EXPECT_TRUE(preopened_names().empty()) << "a pre-opened record is left";
        EXPECT_EQ(open_descriptors(), descriptors_before_) << "descriptors leaked";
        EXPECT_TRUE(lock_dir_entries().empty()) << "lock file left: " << lock_dir_entries().front();
    }

private:
    int descriptors_before_ = 0;
};

TEST_F(ReliabilityStress, PreopenedRegistryFromManyThreads)
{
    const char* names[] = {"/dev/ttyR0", "/dev/ttyR1", "/dev/ttyR2", "/dev/ttyR3", "/dev/ttyR4"};
    std::atomic<long> failed_closes{0}, takes{0}, queries{0}, closed_in_query{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(t + 1);
            while (!stop) {
                const char* name = names[random() % 5];
                switch (random() % 3) {
                case 0: {
                    int fd = open("/dev/null", O_RDONLY);
                    static_add_filename(name, fd);  // recorded, or closed when the name is taken
                    break;
                }
                case 1:
                    if (int fd = find_preopened_ports(name)) {
                        ++takes;
                        if (close(fd) != 0)
                            ++failed_closes;  // a descriptor handed out twice
                    }
                    break;
                default:
                    // A queried descriptor is never taken out and closed under the query.
                    if (query_preopened_port(name, [&closed_in_query](int fd) {
                            if (fcntl(fd, F_GETFD) == -1)
                                ++closed_in_query;
                        }))
                        ++queries;
                }
            }
        });
    {
        Watchdog watchdog(load_phase() + milliseconds(30000), "registry threads");
        std::this_thread::sleep_for(load_phase());
        stop = true;
        for (std::thread& t : threads)
            t.join();
    }
    for (const char* name : names) {
        if (int fd = find_preopened_ports(name)) {
            EXPECT_EQ(close(fd), 0);
        }
    }
    for (const char* name : names)
        EXPECT_EQ(find_preopened_ports(name), 0) << "a name recorded twice: " << name;
    EXPECT_EQ(failed_closes, 0);
    EXPECT_EQ(closed_in_query, 0);
    EXPECT_GT(takes, 0);
    EXPECT_GT(queries, 0);
    std::printf("registry: %ld descriptors taken out, %ld queried\n", takes.load(), queries.load());
}

// By-name preparation and open of the same devices from several threads of
// one process: the lock file keeps holders of a device apart within a
// process as between processes, and the registry hands each prepared
// descriptor to exactly one open, while query threads read the prepared
// descriptors in place.
TEST_F(ReliabilityStress, ByNameAndOpenOfTheSameDevices)
{
    QuietStderr quiet;
    std::vector<std::unique_ptr<PtyPort>> ports;
    for (int i = 0; i < 2; ++i)
        ports.push_back(std::make_unique<PtyPort>());
    std::atomic<int> holders[2] = {};
    std::atomic<long> overlaps{0}, opens{0}, refusals{0}, prepared{0}, queries{0}, odd_answers{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            FakeEnv env;
            std::minstd_rand random(t + 31);
            while (!stop) {
                jstring path = fake_string(ports[random() % 2]->path);
                Java_kvo_io_VELKPort_nativeStaticIsCTS(env.get(), fake_port_class(), path);
                jint bits = Java_kvo_io_VELKPort_nativeStaticGetDataBits(env.get(), fake_port_class(), path);
                if (bits != -1 && bits != 8)  // not prepared, or as configure_port left it
                    ++odd_answers;
                ++queries;
            }
        });
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            FakeEnv env;
            std::minstd_rand random(t + 11);
            while (!stop) {
                int which = random() % 2;
                jstring path = fake_string(ports[which]->path);
                if (random() % 2 && Java_kvo_io_VELKPort_nativeStaticSetRTS(env.get(), fake_port_class(), path, JNI_TRUE))
                    ++prepared;
                Java_kvo_io_VELKPort_nativeStaticGetBaudRate(env.get(), fake_port_class(), path);
                FakePort port;
                jint fd = Java_kvo_io_VELKPort_open(env.get(), port.ref(), path);
                if (fd <= 0) {
                    ++refusals;
                    env.clearPending();  // PortInUseException
                    continue;
                }
                ++opens;
                if (++holders[which] != 1)
                    ++overlaps;
                port.fd = fd;
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
                --holders[which];
                Java_kvo_io_VELKPort_nativeClose(env.get(), port.ref(), path);
                EXPECT_FALSE(env.pending());
                EXPECT_EQ(env.localRefs(), 0) << "local references left behind";
            }
        });
    {
        Watchdog watchdog(load_phase() + milliseconds(30000), "by-name and open threads");
        std::this_thread::sleep_for(load_phase());
        stop = true;
        for (std::thread& t : threads)
            t.join();
    }
    // Descriptors prepared last and never opened.
    for (auto& port : ports)
        if (int fd = find_preopened_ports(port->path.c_str()))
            close(fd);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(odd_answers, 0);
    EXPECT_GT(opens, 0);
    std::printf("by-name/open: %ld opens, %ld refused, %ld prepared by name, %ld queries\n", opens.load(),
                refusals.load(), prepared.load(), queries.load());
}

// One port's monitor started and stopped again and again, and the threads
// around it: interrupts, enable flags (valid and invalid codes), timed reads
// (two at once), writes, drains, reads and drains by another object on the
// same descriptor with stale and foreign "eis" handles (all refused), and a
// callback that reads from the port itself.
class MonitoredPort {
public:
    MonitoredPort(int index, std::atomic<jint>* handles_seen) : index_(index), handles_seen_(handles_seen)
    {
        FakeEnv env;
        port_.fd = Java_kvo_io_VELKPort_open(env.get(), port_.ref(), fake_string(pty_.path));
        if (port_.fd <= 0)
            std::abort();
        port_.timeout = 20;
        port_.onEvent = [this](JNIEnv* env, FakePort& p, jint type, jboolean) {
            if (type == SPE_DATA_AVAILABLE && read_in_callback_ && ++callback_reads_ % 4 == 0)
                read_once(env, p);
        };
    }

    void start(const std::atomic<bool>& stop)
    {
        threads_.emplace_back([this] { run_monitors(); });
        threads_.emplace_back([this, &stop] { interrupt_until(stop); });
        threads_.emplace_back([this, &stop] { set_flags_until(stop); });
        for (int r = 0; r < 2; ++r)
            threads_.emplace_back([this, &stop] { read_until(stop); });
        threads_.emplace_back([this, &stop] { feed_until(stop); });
        threads_.emplace_back([this, &stop] { write_until(stop); });
        threads_.emplace_back([this, &stop] { take_output_until(stop); });
        threads_.emplace_back([this, &stop] { drain_until(stop); });
        threads_.emplace_back([this, &stop] { impersonate_until(stop); });
    }

    // After the load: with every other thread stopped and the current
    // monitor still running, event 1 must come again once bytes wait (no
    // read hold may be left over), and the monitor must end when asked.
    void finish()
    {
        read_in_callback_ = false;
        for (size_t i = 1; i < threads_.size(); ++i)
            threads_[i].join();
        FakeEnv env;
        wait_until_running();
        Java_kvo_io_VELKPort_nativeSetEventFlag(env.get(), port_.ref(), port_.fd, SPE_DATA_AVAILABLE, JNI_TRUE);
        long events_before = port_.events[SPE_DATA_AVAILABLE];
        jbyte probe = 0x5a;
        write_fully(pty_.master, &probe, 1);
        fed_.add(&probe, 1);
        Clock::time_point give_up = Clock::now() + milliseconds(5000);
        while (port_.events[SPE_DATA_AVAILABLE] == events_before && Clock::now() < give_up)
            std::this_thread::sleep_for(milliseconds(1));
        data_event_after_load_ = port_.events[SPE_DATA_AVAILABLE] > events_before;
        last_monitor_ = true;
        Java_kvo_io_VELKPort_interruptEventLoop(env.get(), port_.ref());
        threads_[0].join();
        drain_into(port_.fd, &read_, 200);
        drain_into(pty_.master, &taken_, 200);
        Java_kvo_io_VELKPort_nativeClose(env.get(), port_.ref(), fake_string(pty_.path));
    }

    void check() const
    {
        SCOPED_TRACE("port " + std::to_string(index_));
        EXPECT_TRUE(data_event_after_load_) << "no data-available event after the load: a read hold was left";
        EXPECT_EQ(read_.bytes, fed_.bytes) << "bytes into the port lost or duplicated";
        EXPECT_EQ(read_.sum, fed_.sum);
        EXPECT_EQ(taken_.bytes, written_.bytes) << "bytes out of the port lost or duplicated";
        EXPECT_EQ(taken_.sum, written_.sum);
        EXPECT_EQ(exceptions_, 0) << "an operation raised: " << first_exception_;
        EXPECT_EQ(impostor_reached_, 0) << "an object that opened nothing reached the port";
        EXPECT_EQ(slow_stops_, 0) << "a monitor did not end within 5 s of its interrupt";
        EXPECT_EQ(unbalanced_refs_, 0) << "native calls left local references behind";
        EXPECT_GT(monitor_runs_, 1);
        std::printf("port %d: %ld monitor runs, %ld bytes in, %ld bytes out, %ld events, %ld drains\n", index_,
                    monitor_runs_.load(), fed_.bytes.load(), written_.bytes.load(), total_events(), drains_.load());
    }

private:
    long total_events() const
    {
        long n = 0;
        for (const auto& e : port_.events)
            n += e;
        return n;
    }

    // After each native call: a pending exception, or a local reference the
    // call made and did not delete.
    void note(FakeEnv& env)
    {
        if (env.localRefs() != 0)
            ++unbalanced_refs_;
        if (!env.pending())
            return;
        std::lock_guard<std::mutex> hold(note_lock_);
        if (exceptions_++ == 0)
            first_exception_ = env.pendingClass() + ": " + env.pendingMessage();
        env.clearPending();
    }

    void refused(FakeEnv& env)
    {
        if (!env.pending())
            ++impostor_reached_;
        env.clearPending();
    }

    void read_once(JNIEnv* env, FakePort& p)
    {
        jbyteArray array = fake_byte_array(64);
        jint got = Java_kvo_io_VELKPort_readArray(env, p.ref(), array, 0, 64);
        if (got > 0)
            read_.add(fake_array_bytes(array).data(), got);
    }

    void wait_until_running()
    {
        while (port_.monitorThreadLock)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    void run_monitors()
    {
        FakeEnv env;
        do {
            Java_kvo_io_VELKPort_eventLoop(env.get(), port_.ref());
            note(env);
            handles_seen_[index_] = port_.eis.load();
            // Reset before the run is counted: whoever waits for the next run
            // then waits for the next registration.
            port_.monitorThreadLock = JNI_TRUE;
            ++monitor_runs_;
        } while (!last_monitor_);
    }

    void interrupt_until(const std::atomic<bool>& stop)
    {
        FakeEnv env;
        std::minstd_rand random(index_ + 100);
        while (!stop) {
            wait_until_running();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
            long runs = monitor_runs_;
            Java_kvo_io_VELKPort_interruptEventLoop(env.get(), port_.ref());
            Clock::time_point give_up = Clock::now() + milliseconds(5000);
            while (monitor_runs_ == runs && Clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (monitor_runs_ == runs) {
                ++slow_stops_;
                return;
            }
        }
    }

    void set_flags_until(const std::atomic<bool>& stop)
    {
        FakeEnv env;
        std::minstd_rand random(index_ + 200);
        while (!stop) {
            jint event = static_cast<jint>(random() % 14) - 1;  // -1 to 12: invalid codes too
            Java_kvo_io_VELKPort_nativeSetEventFlag(env.get(), port_.ref(), port_.fd, event,
                                                    random() % 2 ? JNI_TRUE : JNI_FALSE);
            std::this_thread::sleep_for(milliseconds(1));
        }
    }

    void read_until(const std::atomic<bool>& stop)
    {
        FakeEnv env;
        while (!stop) {
            read_once(env.get(), port_);
            note(env);
        }
    }

    void feed_until(const std::atomic<bool>& stop)
    {
        std::minstd_rand random(index_ + 300);
        jbyte chunk[97];
        while (!stop) {
            size_t n = 1 + random() % sizeof chunk;
            for (size_t i = 0; i < n; ++i)
                chunk[i] = static_cast<jbyte>(random());
            write_fully(pty_.master, chunk, n);
            fed_.add(chunk, static_cast<long>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void write_until(const std::atomic<bool>& stop)
    {
        FakeEnv env;
        std::minstd_rand random(index_ + 400);
        jbyteArray array = fake_byte_array(128);
        while (!stop) {
            std::vector<jbyte>& bytes = fake_array_bytes(array);
            for (jbyte& b : bytes)
                b = static_cast<jbyte>(random());
            jint offset = static_cast<jint>(random() % 64);
            jint count = static_cast<jint>(random() % 64);
            Java_kvo_io_VELKPort_writeArray(env.get(), port_.ref(), array, offset, count, JNI_FALSE);
            if (!env.pending())
                written_.add(bytes.data() + offset, count);
            note(env);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    void take_output_until(const std::atomic<bool>& stop)
    {
        while (!stop)
            drain_into(pty_.master, &taken_, 5);
    }

    void drain_until(const std::atomic<bool>& stop)
    {
        FakeEnv env;
        while (!stop) {
            Java_kvo_io_VELKPort_nativeDrain(env.get(), port_.ref(), JNI_FALSE);
            ++drains_;
            note(env);
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    // A second object on the same descriptor whose "eis" holds zero, the
    // current handle, a stale one, another port's, or a random number. It
    // opened nothing: every read and drain of it is refused.
    void impersonate_until(const std::atomic<bool>& stop)
    {
        FakeEnv env;
        std::minstd_rand random(index_ + 500);
        FakePort impostor;
        impostor.fd = port_.fd.load();
        impostor.timeout = 0;
        jbyteArray array = fake_byte_array(16);
        jint stale = 0;
        while (!stop) {
            jint choices[] = {0, port_.eis.load(), stale, handles_seen_[(index_ + 1) % 3].load(),
                              static_cast<jint>(random())};
            impostor.eis = choices[random() % 5];
            if (port_.eis != 0)
                stale = port_.eis;
            Java_kvo_io_VELKPort_readArray(env.get(), impostor.ref(), array, 0, 16);
            refused(env);
            Java_kvo_io_VELKPort_nativeDrain(env.get(), impostor.ref(), JNI_FALSE);
            refused(env);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    int index_;
    std::atomic<jint>* handles_seen_;
    PtyPort pty_;
    FakePort port_;
    std::vector<std::thread> threads_;
    std::atomic<bool> read_in_callback_{true};
    std::atomic<bool> last_monitor_{false};
    std::atomic<long> callback_reads_{0}, monitor_runs_{0}, slow_stops_{0}, drains_{0}, unbalanced_refs_{0},
        impostor_reached_{0};
    Tally fed_, read_, written_, taken_;
    std::mutex note_lock_;
    long exceptions_ = 0;
    std::string first_exception_;
    bool data_event_after_load_ = false;
};

TEST_F(ReliabilityStress, MonitorsStartingAndStoppingUnderLoad)
{
    QuietStderr quiet;
    std::atomic<jint> handles_seen[3] = {};
    std::vector<std::unique_ptr<MonitoredPort>> ports;
    for (int i = 0; i < 3; ++i)
        ports.push_back(std::make_unique<MonitoredPort>(i, handles_seen));
    std::atomic<bool> stop{false};
    {
        Watchdog watchdog(load_phase() + milliseconds(60000), "monitored ports");
        for (auto& port : ports)
            port->start(stop);
        std::this_thread::sleep_for(load_phase());
        stop = true;
        for (auto& port : ports)
            port->finish();
    }
    for (auto& port : ports)
        port->check();
}

// Ports closed while their readers (without a time limit), writers,
// drains and monitors are under way, and opened again at once on the other
// of two ptys, so that descriptor numbers keep passing from one device to
// the other. Each close may meet a second close of the same object and a
// monitor that starts as it comes. Each device's far end sends only its own
// letter, and each port's objects write only their device's letter: no byte
// may cross, every call must return at the close, a closed object reaches
// nothing afterwards, and nothing may be left behind.
TEST_F(ReliabilityStress, CloseRacesReadsWritesDrainsAndTheMonitor)
{
    QuietStderr quiet;
    PtyPort devices[2];
    const jbyte letters[2] = {'x', 'y'};
    std::atomic<long> foreign{0}, read_bytes{0}, rounds{0}, monitor_events{0}, stale_reached{0}, double_closes{0},
        late_monitors{0};
    std::atomic<bool> stop{false};
    // The far ends: each sends its letter and takes what its port wrote.
    std::vector<std::thread> far_ends;
    for (int d = 0; d < 2; ++d)
        far_ends.emplace_back([&, d] {
            jbyte chunk[8];
            std::fill(chunk, chunk + 8, letters[d]);
            jbyte taken[512];
            while (!stop) {
                struct pollfd p = {devices[d].master, POLLIN | POLLOUT, 0};
                if (poll(&p, 1, 5) <= 0)
                    continue;
                if (p.revents & POLLIN) {
                    ssize_t got = read(devices[d].master, taken, sizeof taken);
                    for (ssize_t i = 0; i < got; ++i)
                        if (taken[i] != letters[d])
                            ++foreign;
                }
                if (p.revents & POLLOUT)
                    write(devices[d].master, chunk, sizeof chunk);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    auto run_round = [&](int d, std::minstd_rand& random) {
        FakeEnv env;
        FakePort port;
        jstring path = fake_string(devices[d].path);
        jint fd = Java_kvo_io_VELKPort_open(env.get(), port.ref(), path);
        if (fd <= 0) {
            env.clearPending();
            return;
        }
        port.fd = fd;
        port.timeout = -1;
        port.onEvent = [&](JNIEnv*, FakePort&, jint, jboolean) { ++monitor_events; };
        std::vector<std::thread> calls;
        calls.emplace_back([&] {
            FakeEnv monitor_env;
            Java_kvo_io_VELKPort_eventLoop(monitor_env.get(), port.ref());
        });
        calls.emplace_back([&] {
            FakeEnv reader_env;
            jbyteArray array = fake_byte_array(64);
            for (;;) {
                jint got = Java_kvo_io_VELKPort_readArray(reader_env.get(), port.ref(), array, 0, 64);
                if (reader_env.pending())
                    return;  // the close ended the reads
                for (jint i = 0; i < got; ++i)
                    if (fake_array_bytes(array)[i] != letters[d])
                        ++foreign;
                read_bytes += got;
            }
        });
        calls.emplace_back([&] {
            FakeEnv writer_env;
            jbyteArray array = fake_byte_array(4096);
            std::fill(fake_array_bytes(array).begin(), fake_array_bytes(array).end(), letters[d]);
            while (!writer_env.pending())
                Java_kvo_io_VELKPort_writeArray(writer_env.get(), port.ref(), array, 0, 4096, JNI_FALSE);
        });
        calls.emplace_back([&] {
            FakeEnv drain_env;
            while (!drain_env.pending())
                Java_kvo_io_VELKPort_nativeDrain(drain_env.get(), port.ref(), JNI_FALSE);
        });
        while (port.monitorThreadLock)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        Java_kvo_io_VELKPort_nativeSetEventFlag(env.get(), port.ref(), fd, SPE_DATA_AVAILABLE, JNI_TRUE);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        if (random() % 2)
            Java_kvo_io_VELKPort_interruptEventLoop(env.get(), port.ref());
        if (random() % 2) {
            ++late_monitors;
            calls.emplace_back([&] {
                FakeEnv late_env;
                Java_kvo_io_VELKPort_eventLoop(late_env.get(), port.ref());
            });
        }
        std::thread second_closer;
        if (random() % 2) {
            ++double_closes;
            second_closer = std::thread([&] {
                FakeEnv closer_env;
                Java_kvo_io_VELKPort_nativeClose(closer_env.get(), port.ref(), path);
            });
        }
        Java_kvo_io_VELKPort_nativeClose(env.get(), port.ref(), path);
        if (second_closer.joinable())
            second_closer.join();
        for (std::thread& t : calls)
            t.join();
        EXPECT_FALSE(env.pending());
        // The number may be the other device's port by now: the closed object reaches nothing.
        port.timeout = 0;
        jbyteArray probe = fake_byte_array(8);
        Java_kvo_io_VELKPort_readArray(env.get(), port.ref(), probe, 0, 8);
        if (!env.pending())
            ++stale_reached;
        env.clearPending();
        Java_kvo_io_VELKPort_nativeClose(env.get(), port.ref(), path);
        ++rounds;
    };
    {
        Watchdog watchdog(load_phase() + milliseconds(60000), "close rounds");
        std::vector<std::thread> closers;
        for (int t = 0; t < 2; ++t)
            closers.emplace_back([&, t] {
                std::minstd_rand random(t + 600);
                Clock::time_point end = Clock::now() + load_phase();
                while (Clock::now() < end)
                    run_round(static_cast<int>(random() % 2), random);
            });
        for (std::thread& t : closers)
            t.join();
        stop = true;
        for (std::thread& t : far_ends)
            t.join();
    }
    EXPECT_EQ(foreign, 0) << "bytes of one device reached the other";
    EXPECT_EQ(stale_reached, 0) << "a closed object reached a port";
    EXPECT_GT(rounds, 10);
    EXPECT_GT(read_bytes, 0);
    std::printf("close races: %ld rounds (%ld with a second close, %ld with a monitor starting at the close), "
                "%ld bytes read, %ld events\n",
                rounds.load(), double_closes.load(), late_monitors.load(), read_bytes.load(), monitor_events.load());
}

}  // namespace

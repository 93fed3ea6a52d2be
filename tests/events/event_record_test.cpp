// The event monitor without a JVM: its start and the handle it publishes, the
// requests of other threads through its port's record, the drain's event,
// event delivery, and the data-available decision and pacing of a pass.
#include "SerialImp.h"
#include "fake_jni.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

extern "C" {
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeSetEventFlag(JNIEnv*, jobject, jint, jint, jboolean);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_eventLoop(JNIEnv*, jobject);
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_interruptEventLoop(JNIEnv*, jobject);
}

namespace {

// Descriptor numbers that are not open: the set-up probes fail on them.
constexpr int UNUSED_FD = 900;

// A monitor as eventLoop starts it, without running its passes, on a share
// of its own (a port record's when given one). Its passes run as if their
// wait had seen input.
struct MonitorOf {
    FakeEnv& env;
    FakePort port;
    jobject ref;
    jclass port_class;
    MonitorShare own_share;
    std::optional<PortMonitor> monitor;
    jint handle = 0;

    MonitorOf(FakeEnv& e, int fd) : env(e), ref(port.ref()), port_class(e.get()->GetObjectClass(ref))
    {
        port.fd = fd;
    }
    ~MonitorOf()
    {
        end();
        env.get()->DeleteLocalRef(port_class);
    }
    MonitorOf(const MonitorOf&) = delete;
    MonitorOf& operator=(const MonitorOf&) = delete;

    // The handle the monitor took its share over with: 0 until it started.
    Status start(MonitorShare* share = nullptr, jclass of_class = nullptr)
    {
        MonitorShare& taken = share ? *share : own_share;
        monitor.emplace(env.get(), ref, of_class ? of_class : port_class, port.fd, taken);
        Status started = monitor->start();
        handle = taken.running();
        return started;
    }
    MonitorShare& share() { return own_share; }
    void passes(int count)
    {
        for (int i = 0; i < count; ++i)
            monitor->detect_events(true);
    }
    void end() { monitor.reset(); }
};

// The record open() makes for a port object, through which its instance
// methods reach the descriptor; the port is closed (nothing to put back in a
// driver) at the end of the scope, which also closes the descriptor.
struct OpenRecord {
    FakeEnv& env;
    jobject ref;

    OpenRecord(FakeEnv& e, FakePort& port) : env(e), ref(port.ref())
    {
        port_facts facts {port.fd, "/dev/ttyEVENTREC", "", static_cast<int>(getpid()), driver_changes {}};
        EXPECT_TRUE(register_open_port(env.get(), ref, facts).ok());
    }
    ~OpenRecord() { EXPECT_TRUE(close_owned_port(env.get(), ref, [](int, driver_changes*) {}).ok()); }
    OpenRecord(const OpenRecord&) = delete;
    OpenRecord& operator=(const OpenRecord&) = delete;
};

// A monitor on the share of its port's record, as eventLoop runs it, with
// the test thread's own call on the port holding the record.
struct MonitorOfOpenPort {
    MonitorOf of;
    OpenRecord open;
    PortCall call;

    MonitorOfOpenPort(FakeEnv& env, int fd) : of(env, fd), open(env, of.port), call(env.get(), of.ref) {}
    ~MonitorOfOpenPort() { of.end(); }
    Status start() { return of.start(call.monitor()); }
    MonitorShare& share() { return *call.monitor(); }
};

class EventRecord : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_FALSE(any_monitor_runs()) << "a test left a monitor running";
        EXPECT_EQ(env_.localRefs(), 0);
    }

    FakeEnv env_;
};

// The drain of each port reaches the monitor whose handle its object holds
// until that monitor ends; ending one leaves the others reachable.
TEST_F(EventRecord, TheDrainReachesEachPortsMonitorByItsHandleUntilItEnds)
{
    MonitorOfOpenPort a(env_, UNUSED_FD), b(env_, UNUSED_FD + 1), c(env_, UNUSED_FD + 2), d(env_, UNUSED_FD + 3);
    auto reachable = [this](MonitorOfOpenPort& m, jint handle) {
        long before = m.of.port.events[SPE_OUTPUT_BUFFER_EMPTY];
        report_output_empty(env_.get(), m.of.ref, m.call, handle);
        return m.of.port.events[SPE_OUTPUT_BUFFER_EMPTY] > before;
    };
    MonitorOfOpenPort* ports[] = {&a, &b, &c};
    jint handles[4];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ports[i]->start().ok());
        handles[i] = ports[i]->of.handle;
        EXPECT_TRUE(ports[i]->share().set_event(handles[i], SPE_OUTPUT_BUFFER_EMPTY, true).ok());
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(reachable(*ports[i], handles[i])) << i;
    EXPECT_FALSE(reachable(a, handles[1])) << "another port's monitor";

    b.of.end();
    EXPECT_TRUE(reachable(a, handles[0]));
    EXPECT_FALSE(reachable(b, handles[1])) << "ended";
    EXPECT_TRUE(reachable(c, handles[2]));
    a.of.end();
    EXPECT_FALSE(reachable(a, handles[0]));
    EXPECT_TRUE(reachable(c, handles[2]));
    ASSERT_TRUE(d.start().ok());
    handles[3] = d.of.handle;
    EXPECT_TRUE(d.share().set_event(handles[3], SPE_OUTPUT_BUFFER_EMPTY, true).ok());
    EXPECT_TRUE(reachable(c, handles[2]));
    EXPECT_TRUE(reachable(d, handles[3])) << "started after the others ended";
    c.of.end();
    d.of.end();
    EXPECT_FALSE(reachable(c, handles[2]));
    EXPECT_FALSE(reachable(d, handles[3]));
}

// A monitor just started delivers nothing until a flag is enabled, though
// bytes wait; its handle reaches Java when it is published.
TEST_F(EventRecord, AStartedMonitorDeliversNothingUntilAnEventIsEnabled)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    {
        MonitorOfOpenPort m(env_, pipe_fds[0]);
        ASSERT_TRUE(m.start().ok());
        EXPECT_NE(m.of.handle, 0);
        m.of.monitor->publish();
        EXPECT_EQ(m.of.port.eis, m.of.handle);
        EXPECT_EQ(m.of.port.monitorThreadLock, JNI_FALSE);

        m.of.passes(1);
        for (int code = 0; code < EVENT_FLAG_COUNT; ++code)
            EXPECT_EQ(m.of.port.events[code], 0) << "event " << code << " while every event is off";
        Java_kvo_io_VELKPort_nativeSetEventFlag(env_.get(), m.of.ref, pipe_fds[0], SPE_DATA_AVAILABLE, JNI_TRUE);
        m.of.passes(1);
        EXPECT_EQ(m.of.port.events[SPE_DATA_AVAILABLE], 1);
    }
    close(pipe_fds[1]);  // the read end goes with the port
}

TEST_F(EventRecord, HandlesAreNeverZeroAndNotReusedSoon)
{
    jint seen[3];
    for (jint& handle : seen) {
        MonitorOf m(env_, UNUSED_FD);
        ASSERT_TRUE(m.start().ok());
        handle = m.handle;
    }
    EXPECT_NE(seen[0], 0);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
}

// A port has one running monitor: one that starts takes the share over, the
// one it displaced stops and sees none of its requests, and the displaced
// one's end leaves the share to the later one.
TEST_F(EventRecord, AMonitorDisplacedByALaterOneOfItsPortStops)
{
    MonitorShare share;
    MonitorOf earlier(env_, UNUSED_FD), later(env_, UNUSED_FD);
    ASSERT_TRUE(earlier.start(&share).ok());
    EXPECT_FALSE(earlier.monitor->stopping());
    ASSERT_TRUE(later.start(&share).ok());
    EXPECT_TRUE(earlier.monitor->stopping());
    EXPECT_FALSE(later.monitor->stopping());
    EXPECT_EQ(share.set_event(earlier.handle, SPE_CD, true).error(), ESRCH) << "a request for the displaced monitor";
    EXPECT_TRUE(share.set_event(later.handle, SPE_OUTPUT_BUFFER_EMPTY, true).ok());
    EXPECT_FALSE(share.requests_of(earlier.handle).enabled(SPE_OUTPUT_BUFFER_EMPTY));
    earlier.end();
    EXPECT_EQ(share.running(), later.handle);
    EXPECT_TRUE(share.requests_of(later.handle).enabled(SPE_OUTPUT_BUFFER_EMPTY));
    later.end();
    EXPECT_EQ(share.running(), 0);
}

// True once `done` holds, false after five seconds.
template <typename Done>
bool within_five_seconds(Done done)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        usleep(1000);
    }
    return true;
}

// Two eventLoops on one port, as two Java threads may start them: the later
// takes over, and the earlier, which no request reaches any more, ends.
TEST_F(EventRecord, AnEventLoopStartedBesideAnotherOnItsPortEndsTheOther)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    FakePort port;
    port.fd = pipe_fds[0];
    std::atomic<int> ended {0};
    auto run_monitor = [&port, &ended] {
        FakeEnv env;
        Java_kvo_io_VELKPort_eventLoop(env.get(), port.ref());
        ++ended;
    };
    std::optional<OpenRecord> open(std::in_place, env_, port);
    std::thread earlier(run_monitor);
    EXPECT_TRUE(within_five_seconds([&port] { return port.monitorThreadLock == JNI_FALSE; }));
    jint earlier_handle = port.eis;
    port.monitorThreadLock = JNI_TRUE;
    std::thread later(run_monitor);
    EXPECT_TRUE(within_five_seconds([&port] { return port.monitorThreadLock == JNI_FALSE; }));
    EXPECT_NE(port.eis, earlier_handle);
    EXPECT_TRUE(within_five_seconds([&ended] { return ended == 1; })) << "the displaced monitor still runs";
    Java_kvo_io_VELKPort_interruptEventLoop(env_.get(), port.ref());
    later.join();
    open.reset();  // the close ends whatever still runs
    earlier.join();
    close(pipe_fds[1]);
}

TEST_F(EventRecord, AStartWithoutTheCallbackFailsAndTakesNoShare)
{
    MonitorOf m(env_, UNUSED_FD);
    jclass no_callback = env_.get()->FindClass("java/lang/Object");
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.start(nullptr, no_callback).error(), ENOSYS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "initialise_event_info_struct: initialise failed!\n");
    EXPECT_EQ(m.share().running(), 0);
    EXPECT_FALSE(any_monitor_runs());
    EXPECT_EQ(env_.pendingClass(), "java/lang/NoSuchMethodError") << "reaches the caller of eventLoop";
    env_.clearPending();
    env_.get()->DeleteLocalRef(no_callback);
}

TEST_F(EventRecord, EnableFlagsAreSetInTheObjectsOwnMonitorForKnownCodesOnly)
{
    MonitorOfOpenPort m(env_, UNUSED_FD);
    ASSERT_TRUE(m.start().ok());
    m.of.monitor->publish();
    JNIEnv* env = env_.get();
    jint handle = m.of.handle;
    // Other objects on the same descriptor: one whose "eis" names no monitor
    // of it (a stale object of a port whose number was reused), and one with
    // the owner's fields copied (a clone).
    FakePort stale, copied;
    stale.fd = UNUSED_FD;
    stale.eis = handle + 1;
    copied.fd = UNUSED_FD;
    copied.eis = handle;
    for (FakePort* other : {&stale, &copied}) {
        testing::internal::CaptureStderr();
        Java_kvo_io_VELKPort_nativeSetEventFlag(env, other->ref(), UNUSED_FD, SPE_CD, JNI_TRUE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "nativeSetEventFlag !fd\n");
        EXPECT_FALSE(m.share().requests_of(handle).enabled(SPE_CD))
            << "an object that is not the owner reached its monitor";
    }
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, m.of.ref, UNUSED_FD, SPE_DATA_AVAILABLE, JNI_TRUE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, m.of.ref, UNUSED_FD, SPE_OUTPUT_BUFFER_EMPTY, JNI_TRUE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, m.of.ref, UNUSED_FD, SPE_DATA_AVAILABLE, JNI_FALSE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, m.of.ref, UNUSED_FD, EVENT_FLAG_COUNT, JNI_TRUE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, m.of.ref, UNUSED_FD, -1, JNI_TRUE);
    MonitorRequests asked = m.share().requests_of(handle);
    EXPECT_FALSE(asked.enabled(SPE_DATA_AVAILABLE));
    EXPECT_TRUE(asked.enabled(SPE_OUTPUT_BUFFER_EMPTY));
    for (int code = 0; code < EVENT_FLAG_COUNT; ++code)
        EXPECT_EQ(asked.enabled(code), code == SPE_OUTPUT_BUFFER_EMPTY) << code;
}

// The drain sends event 2 itself, on its own thread's environment, through a
// sink made for it, while the monitor its object names has it enabled and
// runs.
TEST_F(EventRecord, TheDrainSendsOutputEmptyOnItsOwnThreadWhileTheMonitorHasItEnabled)
{
    MonitorOfOpenPort m(env_, UNUSED_FD);
    ASSERT_TRUE(m.start().ok());
    jint handle = m.of.handle;
    FakeEnv drainer;
    JNIEnv* delivered_on = nullptr;
    m.of.port.onEvent = [&](JNIEnv* env, FakePort&, jint, jboolean) { delivered_on = env; };
    report_output_empty(drainer.get(), m.of.ref, m.call, handle);
    EXPECT_EQ(m.of.port.events[SPE_OUTPUT_BUFFER_EMPTY], 0) << "event 2 off";

    EXPECT_TRUE(m.share().set_event(handle, SPE_OUTPUT_BUFFER_EMPTY, true).ok());
    EXPECT_TRUE(m.share().set_event(handle, SPE_CD, true).ok());
    report_output_empty(drainer.get(), m.of.ref, m.call, handle + 1);
    EXPECT_EQ(m.of.port.events[SPE_OUTPUT_BUFFER_EMPTY], 0) << "a handle of no running monitor";
    report_output_empty(drainer.get(), m.of.ref, m.call, handle);
    EXPECT_EQ(m.of.port.events[SPE_OUTPUT_BUFFER_EMPTY], 1);
    EXPECT_EQ(delivered_on, drainer.get());
    EXPECT_EQ(m.of.port.events[SPE_CD], 0);
    EXPECT_EQ(drainer.localRefs(), 0);

    EXPECT_TRUE(m.share().ask_to_stop().ok());
    report_output_empty(drainer.get(), m.of.ref, m.call, handle);
    EXPECT_EQ(m.of.port.events[SPE_OUTPUT_BUFFER_EMPTY], 1) << "the monitor was asked to stop";
}

TEST_F(EventRecord, DeliveryPassesTheEventsStateToTheCallback)
{
    MonitorOf m(env_, UNUSED_FD);
    event_sink sink = sink_for(env_.get(), m.ref, m.port_class);
    ASSERT_NE(sink.send_event, nullptr);
    jboolean last_state = JNI_FALSE;
    m.port.onEvent = [&](JNIEnv*, FakePort&, jint, jboolean state) { last_state = state; };
    deliver_event(sink, UNUSED_FD, SPE_CTS, true);
    EXPECT_EQ(last_state, JNI_TRUE);
    deliver_event(sink, UNUSED_FD, SPE_CTS, false);
    EXPECT_EQ(last_state, JNI_FALSE);
    EXPECT_EQ(m.port.events[SPE_CTS], 2);
}

// A pass over a pipe that holds bytes: only the data step has anything to find.
struct DataStepCase {
    bool enabled;
    // Number of read holds in progress; any above zero keeps the event back.
    int reading;
    long events;
};

class DataStep : public EventRecord, public ::testing::WithParamInterface<DataStepCase> {};

TEST_P(DataStep, DataAvailableIsSentOnlyWhileEnabledAndNoReadIsInProgress)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    {
        MonitorOf m(env_, pipe_fds[0]);
        ASSERT_TRUE(m.start().ok());
        EXPECT_TRUE(m.share().set_event(m.handle, SPE_DATA_AVAILABLE, GetParam().enabled).ok());
        for (int i = 0; i < GetParam().reading; ++i)
            m.share().begin_read();
        m.passes(1);
        EXPECT_EQ(m.port.events[SPE_DATA_AVAILABLE], GetParam().events);
        for (int i = 0; i < GetParam().reading; ++i)
            m.share().end_read(0);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataStep,
                         ::testing::Values(DataStepCase {true, 0, 1}, DataStepCase {true, 1, 0},
                                           DataStepCase {true, 2, 0}, DataStepCase {false, 0, 0}));

// Bytes in a pipe stand for bytes waiting in the driver; the passes run
// back to back, far within the pause.
class DataPacingOfPasses : public EventRecord {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(pipe_fds_), 0);
        monitor_ = std::make_unique<MonitorOf>(env_, pipe_fds_[0]);
        ASSERT_TRUE(monitor_->start().ok());
        EXPECT_TRUE(monitor_->share().set_event(monitor_->handle, SPE_DATA_AVAILABLE, true).ok());
    }
    void TearDown() override
    {
        monitor_.reset();
        close(pipe_fds_[0]);
        close(pipe_fds_[1]);
        EventRecord::TearDown();
    }
    void arrive(const char* bytes) { ASSERT_EQ(write(pipe_fds_[1], bytes, strlen(bytes)), (ssize_t)strlen(bytes)); }
    void take(size_t count)
    {
        char buffer[16];
        ASSERT_EQ(read(pipe_fds_[0], buffer, count), (ssize_t)count);
    }
    long passes(int count)
    {
        monitor_->passes(count);
        return monitor_->port.events[SPE_DATA_AVAILABLE];
    }
    // What a timed read of the port does around its read.
    void timed_read_takes(size_t count)
    {
        monitor_->share().begin_read();
        take(count);
        monitor_->share().end_read(static_cast<unsigned int>(count));
    }

    int pipe_fds_[2];
    std::unique_ptr<MonitorOf> monitor_;
};

TEST_F(DataPacingOfPasses, UnreadBytesAreAnnouncedOnceUntilThePauseHasPassed)
{
    arrive("abc");
    EXPECT_EQ(passes(5), 1);
    usleep(22000);
    EXPECT_EQ(passes(5), 2) << "announced again after the pause";
}

TEST_F(DataPacingOfPasses, BytesBehindReadOnesAreAnnouncedAtTheNextPass)
{
    arrive("abc");
    EXPECT_EQ(passes(1), 1);
    timed_read_takes(3);
    arrive("def");  // as many as before: only the read tells they are new
    EXPECT_EQ(passes(1), 2);
    EXPECT_EQ(passes(3), 2) << "and then paced again";
}

TEST_F(DataPacingOfPasses, AFallingCountEndsThePause)
{
    arrive("abcd");
    EXPECT_EQ(passes(1), 1);
    take(2);
    arrive("e");
    EXPECT_EQ(passes(1), 2);
}

TEST_F(DataPacingOfPasses, BytesAfterAnEmptyDriverAreNewWhoeverReadThem)
{
    arrive("abc");
    EXPECT_EQ(passes(1), 1);
    take(3);
    EXPECT_EQ(passes(1), 1);
    arrive("abc");
    EXPECT_EQ(passes(1), 2);
}

TEST_F(DataPacingOfPasses, AReadThatTookNothingLeavesThePauseAlone)
{
    arrive("abc");
    EXPECT_EQ(passes(1), 1);
    timed_read_takes(0);
    EXPECT_EQ(passes(3), 1);
}

// The pause before a pass that input started: taken only while bytes the
// reads have not taken wait, and only up to a millisecond after the pass two
// before.
struct PauseCase {
    const char* what;
    int waiting;                // counted at the previous look
    unsigned int taken;         // by timed reads since
    long long two_before_us;    // the start of the pass two before, from now
    long long pause_us;
};

class UnreadBytesPause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(UnreadBytesPause, OnlyBytesLeftUnreadHoldThePassBack)
{
    const PauseCase& c = GetParam();
    const long long now_us = 5000000;
    const unsigned int taken_at_count = 4000000000u;  // the count wraps
    DataPacing pacing;
    pacing.counted(c.waiting, taken_at_count);
    pacing.pass_started(now_us + c.two_before_us);
    pacing.pass_started(now_us - 100);
    EXPECT_EQ(pacing.unread_bytes_pause_us(taken_at_count + c.taken, now_us), c.pause_us) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadBytesPause,
                         ::testing::Values(PauseCase {"nothing waited", 0, 0, -200, 0},
                                           PauseCase {"the reads took what was counted", 32, 32, -200, 0},
                                           PauseCase {"and more that came behind it", 32, 40, -200, 0},
                                           PauseCase {"a busy reader took a part", 32, 1, -200, 800},
                                           PauseCase {"no read", 32, 0, -999, 1},
                                           PauseCase {"the pass two before was long ago", 32, 0, -1000, 0}));

}  // namespace

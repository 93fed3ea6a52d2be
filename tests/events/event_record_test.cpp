// The event record without a JVM: the list of running monitors, set-up,
// the holds of timed reads, the drain's copy, event delivery and the
// data-available decision of a pass.
#include "SerialImp.h"
#include "events/monitor.h"
#include "fake_jni.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>

extern "C" JNIEXPORT void JNICALL Java_kvo_io_VELKPort_nativeSetEventFlag(JNIEnv*, jobject, jint, jint, jboolean);

namespace {

// Descriptor numbers that are not open: the set-up probes fail on them.
constexpr int UNUSED_FD = 900;

// A record as eventLoop sets it up, without running its passes, with the
// timed reads of its port as the port's record keeps them.
struct MonitorRecord {
    FakePort port;
    jobject ref;
    event_info_struct eis;
    port_reads reads;

    MonitorRecord(FakeEnv& env, int fd, jclass jclazz = nullptr)
    {
        std::memset(&eis, 0x5a, sizeof eis);  // set-up must not rely on a cleared record
        port.fd = fd;
        ref = port.ref();
        eis.env = env.get();
        eis.jobj = &ref;
        eis.jclazz = jclazz ? jclazz : env.get()->GetObjectClass(ref);
        eis.initialised = 0;
    }
    MonitorRecord(const MonitorRecord&) = delete;
    MonitorRecord& operator=(const MonitorRecord&) = delete;

    int set_up()
    {
        int ready = initialise_event_info_struct(&eis);
        eis.reads = &reads;
        reads.monitor_handle = eis.handle;
        eis.ret = 1;  // the passes run as if their wait had seen input
        return ready;
    }
    void tear_down() { finalize_event_info_struct(&eis); }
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
        EXPECT_TRUE(register_open_port(env.get(), ref, facts));
    }
    ~OpenRecord() { close_owned_port(env.get(), ref, [](int, driver_changes*) {}); }
    OpenRecord(const OpenRecord&) = delete;
    OpenRecord& operator=(const OpenRecord&) = delete;
};

class EventRecord : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(first_monitor_record(), nullptr) << "a test left a record listed";
        EXPECT_EQ(env_.localRefs(), 0);
    }

    FakeEnv env_;
};

// A listed record is the one its handle and descriptor reach (a drain finds
// it so); tearing one down takes it alone out of reach.
TEST_F(EventRecord, EachListedRecordIsReachedByItsHandleUntilItIsTornDown)
{
    MonitorRecord a(env_, UNUSED_FD), b(env_, UNUSED_FD + 1), c(env_, UNUSED_FD + 2);
    MonitorRecord* records[] = {&a, &b, &c};
    for (MonitorRecord* r : records)
        ASSERT_EQ(r->set_up(), 1);
    auto reachable = [this](MonitorRecord& r) {
        r.eis.eventflags[SPE_OUTPUT_BUFFER_EMPTY] = 1;
        event_info_struct copy;
        if (!output_empty_copy(env_.get(), &r.ref, r.eis.handle, r.port.fd, &copy))
            return false;
        env_.get()->DeleteLocalRef(copy.jclazz);
        return true;
    };
    for (MonitorRecord* r : records)
        EXPECT_TRUE(reachable(*r)) << r->port.fd;

    b.tear_down();
    EXPECT_TRUE(reachable(a));
    EXPECT_FALSE(reachable(b)) << "torn down from the middle";
    EXPECT_TRUE(reachable(c));
    a.tear_down();
    EXPECT_FALSE(reachable(a)) << "torn down from the head";
    EXPECT_TRUE(reachable(c));
    MonitorRecord d(env_, UNUSED_FD + 3);
    ASSERT_EQ(d.set_up(), 1);
    EXPECT_TRUE(reachable(c));
    EXPECT_TRUE(reachable(d)) << "listed after the others were taken out";
    c.tear_down();
    d.tear_down();
    EXPECT_FALSE(reachable(c));
    EXPECT_FALSE(reachable(d));
}

// A record just set up delivers nothing until a flag is enabled, though bytes
// wait; its handle reaches Java when the monitor thread is published.
TEST_F(EventRecord, ASetUpRecordDeliversNothingUntilAnEventIsEnabled)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    MonitorRecord r(env_, pipe_fds[0]);
    OpenRecord open(env_, r.port);
    ASSERT_EQ(r.set_up(), 1);
    EXPECT_NE(r.eis.handle, 0);
    EXPECT_EQ(r.eis.fd, pipe_fds[0]) << "the record is the Java descriptor's";
    EXPECT_EQ(init_threads(&r.eis), 1);
    EXPECT_EQ(r.port.eis, r.eis.handle);
    unlock_monitor_thread(&r.eis);
    EXPECT_EQ(r.port.monitorThreadLock, JNI_FALSE);

    report_serial_events(&r.eis);
    for (int code = 0; code < EVENT_FLAG_COUNT; ++code)
        EXPECT_EQ(r.port.events[code], 0) << "event " << code << " while every event is off";
    Java_kvo_io_VELKPort_nativeSetEventFlag(env_.get(), r.ref, pipe_fds[0], SPE_DATA_AVAILABLE, JNI_TRUE);
    report_serial_events(&r.eis);
    EXPECT_EQ(r.port.events[SPE_DATA_AVAILABLE], 1);
    r.tear_down();
    close(pipe_fds[1]);  // the read end goes with the port
}

TEST_F(EventRecord, HandlesAreNeverZeroAndNotReusedSoon)
{
    jint seen[3];
    for (jint& handle : seen) {
        MonitorRecord r(env_, UNUSED_FD);
        ASSERT_EQ(r.set_up(), 1);
        handle = r.eis.handle;
        r.tear_down();
    }
    EXPECT_NE(seen[0], 0);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_NE(seen[0], seen[2]);
}

TEST_F(EventRecord, SetUpWithoutTheCallbackFailsAndListsNothing)
{
    MonitorRecord r(env_, UNUSED_FD, env_.get()->FindClass("java/lang/Object"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.set_up(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "initialise_event_info_struct: initialise failed!\n");
    EXPECT_EQ(first_monitor_record(), nullptr);
    EXPECT_EQ(env_.pendingClass(), "java/lang/NoSuchMethodError") << "reaches the caller of eventLoop";
    env_.clearPending();
}

TEST_F(EventRecord, EnableFlagsAreSetInTheObjectsOwnMonitorForKnownCodesOnly)
{
    MonitorRecord r(env_, UNUSED_FD);
    OpenRecord open(env_, r.port);
    ASSERT_EQ(r.set_up(), 1);
    init_threads(&r.eis);
    JNIEnv* env = env_.get();
    // Other objects on the same descriptor: one whose "eis" names no monitor
    // of it (a stale object of a port whose number was reused), and one with
    // the owner's fields copied (a clone).
    FakePort stale, copied;
    stale.fd = UNUSED_FD;
    stale.eis = r.eis.handle + 1;
    copied.fd = UNUSED_FD;
    copied.eis = r.eis.handle;
    for (FakePort* other : {&stale, &copied}) {
        testing::internal::CaptureStderr();
        Java_kvo_io_VELKPort_nativeSetEventFlag(env, other->ref(), UNUSED_FD, SPE_CD, JNI_TRUE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "nativeSetEventFlag !fd\n");
        EXPECT_EQ(r.eis.eventflags[SPE_CD], 0) << "an object that is not the owner reached its monitor";
    }
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, r.ref, UNUSED_FD, SPE_DATA_AVAILABLE, JNI_TRUE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, r.ref, UNUSED_FD, SPE_OUTPUT_BUFFER_EMPTY, JNI_TRUE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, r.ref, UNUSED_FD, SPE_DATA_AVAILABLE, JNI_FALSE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, r.ref, UNUSED_FD, EVENT_FLAG_COUNT, JNI_TRUE);
    Java_kvo_io_VELKPort_nativeSetEventFlag(env, r.ref, UNUSED_FD, -1, JNI_TRUE);
    EXPECT_EQ(r.eis.eventflags[SPE_DATA_AVAILABLE], 0);
    EXPECT_EQ(r.eis.eventflags[SPE_OUTPUT_BUFFER_EMPTY], 1);
    r.tear_down();
}

TEST_F(EventRecord, TheDrainGetsACopyForItsOwnThreadWhileOutputEmptyIsEnabled)
{
    MonitorRecord r(env_, UNUSED_FD);
    ASSERT_EQ(r.set_up(), 1);
    FakeEnv drainer;
    FakePort drained;
    drained.fd = UNUSED_FD;
    jobject drained_ref = drained.ref();
    event_info_struct copy;
    EXPECT_FALSE(output_empty_copy(drainer.get(), &drained_ref, r.eis.handle, UNUSED_FD, &copy)) << "event 2 off";

    r.eis.eventflags[SPE_OUTPUT_BUFFER_EMPTY] = 1;
    r.eis.eventflags[SPE_CD] = 1;
    EXPECT_FALSE(output_empty_copy(drainer.get(), &drained_ref, r.eis.handle, UNUSED_FD + 1, &copy));
    ASSERT_TRUE(output_empty_copy(drainer.get(), &drained_ref, r.eis.handle, UNUSED_FD, &copy));
    EXPECT_EQ(copy.env, drainer.get());
    EXPECT_EQ(copy.jobj, &drained_ref);
    EXPECT_EQ(copy.fd, UNUSED_FD);
    EXPECT_EQ(copy.eventflags[SPE_CD], 1);
    EXPECT_NE(copy.send_event, nullptr);
    EXPECT_EQ(send_event(&copy, SPE_OUTPUT_BUFFER_EMPTY, 1), 1);
    EXPECT_EQ(drained.events[SPE_OUTPUT_BUFFER_EMPTY], 1);
    EXPECT_EQ(r.port.events[SPE_OUTPUT_BUFFER_EMPTY], 0);
    drainer.get()->DeleteLocalRef(copy.jclazz);
    EXPECT_EQ(drainer.localRefs(), 0);
    r.tear_down();
}

TEST_F(EventRecord, SendEventPassesTheSignOfItsFlagAsTheState)
{
    MonitorRecord r(env_, UNUSED_FD);
    ASSERT_EQ(r.set_up(), 1);
    jboolean last_state = JNI_FALSE;
    r.port.onEvent = [&](JNIEnv*, FakePort&, jint, jboolean state) { last_state = state; };
    EXPECT_EQ(send_event(&r.eis, SPE_CTS, 0x20), 1);
    EXPECT_EQ(last_state, JNI_TRUE);
    EXPECT_EQ(send_event(&r.eis, SPE_CTS, -0x20), 1);
    EXPECT_EQ(last_state, JNI_FALSE);
    EXPECT_EQ(r.port.events[SPE_CTS], 2);
    EXPECT_EQ(send_event(nullptr, SPE_CTS, 1), -1);
    jclass jclazz = r.eis.jclazz;
    r.eis.jclazz = nullptr;
    EXPECT_EQ(send_event(&r.eis, SPE_CTS, 1), 1);
    EXPECT_EQ(r.port.events[SPE_CTS], 2) << "no class: nothing is called";
    r.eis.jclazz = jclazz;
    r.tear_down();
}

// A pass over a pipe that holds bytes: only the data step has anything to find.
struct DataStepCase {
    int enabled;
    int reading;
    long events;
};

class DataStep : public EventRecord, public ::testing::WithParamInterface<DataStepCase> {};

TEST_P(DataStep, DataAvailableIsSentOnlyWhileEnabledAndNoReadIsInProgress)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    MonitorRecord r(env_, pipe_fds[0]);
    ASSERT_EQ(r.set_up(), 1);
    r.eis.eventflags[SPE_DATA_AVAILABLE] = GetParam().enabled;
    r.reads.in_progress = GetParam().reading;
    report_serial_events(&r.eis);
    EXPECT_EQ(r.port.events[SPE_DATA_AVAILABLE], GetParam().events);
    EXPECT_EQ(r.eis.tv_sleep.tv_usec, 1000) << "the data step does not sleep: the pass keeps its time";
    r.tear_down();
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataStep,
                         ::testing::Values(DataStepCase {1, 0, 1}, DataStepCase {1, 1, 0}, DataStepCase {1, 2, 0},
                                           DataStepCase {0, 0, 0}));

// Bytes in a pipe stand for bytes waiting in the driver; the passes run
// back to back, far within the pause.
class DataPacing : public EventRecord {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(pipe_fds_), 0);
        record_ = std::make_unique<MonitorRecord>(env_, pipe_fds_[0]);
        ASSERT_EQ(record_->set_up(), 1);
        record_->eis.eventflags[SPE_DATA_AVAILABLE] = 1;
    }
    void TearDown() override
    {
        record_->tear_down();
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
        for (int i = 0; i < count; ++i)
            report_serial_events(&record_->eis);
        return record_->port.events[SPE_DATA_AVAILABLE];
    }
    // What a timed read of the port does around its read.
    void timed_read_takes(size_t count)
    {
        ++record_->reads.in_progress;
        take(count);
        record_->reads.bytes_taken += static_cast<unsigned int>(count);
        --record_->reads.in_progress;
    }

    int pipe_fds_[2];
    std::unique_ptr<MonitorRecord> record_;
};

TEST_F(DataPacing, UnreadBytesAreAnnouncedOnceUntilThePauseHasPassed)
{
    arrive("abc");
    EXPECT_EQ(passes(5), 1);
    usleep(22000);
    EXPECT_EQ(passes(5), 2) << "announced again after the pause";
}

TEST_F(DataPacing, BytesBehindReadOnesAreAnnouncedAtTheNextPass)
{
    arrive("abc");
    EXPECT_EQ(passes(1), 1);
    timed_read_takes(3);
    arrive("def");  // as many as before: only the read tells they are new
    EXPECT_EQ(passes(1), 2);
    EXPECT_EQ(passes(3), 2) << "and then paced again";
}

TEST_F(DataPacing, AFallingCountEndsThePause)
{
    arrive("abcd");
    EXPECT_EQ(passes(1), 1);
    take(2);
    arrive("e");
    EXPECT_EQ(passes(1), 2);
}

TEST_F(DataPacing, BytesAfterAnEmptyDriverAreNewWhoeverReadThem)
{
    arrive("abc");
    EXPECT_EQ(passes(1), 1);
    take(3);
    EXPECT_EQ(passes(1), 1);
    arrive("abc");
    EXPECT_EQ(passes(1), 2);
}

TEST_F(DataPacing, AReadThatTookNothingLeavesThePauseAlone)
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

class UnreadBytesPause : public EventRecord, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(UnreadBytesPause, OnlyBytesLeftUnreadHoldThePassBack)
{
    const PauseCase& c = GetParam();
    MonitorRecord r(env_, UNUSED_FD);
    ASSERT_EQ(r.set_up(), 1);
    const long long now_us = 5000000;
    r.eis.data_waiting = c.waiting;
    r.eis.bytes_taken_at_look = 4000000000u;  // the count wraps
    r.reads.bytes_taken = 4000000000u + c.taken;
    r.eis.previous_pass_start_us = now_us + c.two_before_us;
    EXPECT_EQ(unread_bytes_pause_us(&r.eis, now_us), c.pause_us) << c.what;
    r.tear_down();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadBytesPause,
                         ::testing::Values(PauseCase {"nothing waited", 0, 0, -200, 0},
                                           PauseCase {"the reads took what was counted", 32, 32, -200, 0},
                                           PauseCase {"and more that came behind it", 32, 40, -200, 0},
                                           PauseCase {"a busy reader took a part", 32, 1, -200, 800},
                                           PauseCase {"no read", 32, 0, -999, 1},
                                           PauseCase {"the pass two before was long ago", 32, 0, -1000, 0}));

}  // namespace

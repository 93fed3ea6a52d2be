// What the running monitor of a port shares with the other calls on the
// port: which monitor runs (its handle), what other threads ask of it (its
// event flags, its end), and the timed reads in progress with the bytes they
// took. It lives in the port's record, which outlives every call on the
// port, so that each call reaches it through its own PortCall, without a
// lock. A port has one running monitor at a time: a monitor that starts takes
// the share over with every event off, and the one it displaced sees that
// and ends.
#ifndef VELK_RECORD_MONITOR_SHARE_H
#define VELK_RECORD_MONITOR_SHARE_H

#include <jni.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/status.h"
#include "bridge/java_codes.h"

// What one monitor is asked, as one reading of the share shows it.
class MonitorRequests {
public:
    // For a monitor whose share is another's or gone: stop, every event off.
    static MonitorRequests stopped() { return MonitorRequests(STOP); }

    bool stop() const { return (bits_ & STOP) != 0; }
    // No event is wanted of a monitor asked to stop; codes beyond the flags
    // (0 to EVENT_FLAG_COUNT - 1) are never enabled.
    bool enabled(int code) const
    {
        return !stop() && code >= 0 && code < EVENT_FLAG_COUNT && (bits_ >> code & 1U) != 0;
    }

private:
    friend class MonitorShare;
    static constexpr std::uint32_t STOP = 1U << 31;
    static_assert(EVENT_FLAG_COUNT < 31, "the event flags and the stop bit share one word");
    explicit MonitorRequests(std::uint32_t bits) : bits_(bits) {}
    std::uint32_t bits_;
};

class MonitorShare {
public:
    // The running monitor's handle: never 0; 0 while none runs.
    jint running() const { return handle_in(word_.load(std::memory_order_acquire)); }

    // The monitor's side. It takes the share over as it starts, with every
    // event off and no stop asked, and gives it back as it ends, unless a
    // later monitor of the port has taken it over meanwhile.
    void take_over(jint handle) { word_.store(word_of(handle, 0), std::memory_order_release); }
    void give_back(jint handle)
    {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        while (handle_in(word) == handle && !word_.compare_exchange_weak(word, 0, std::memory_order_acq_rel))
            ;
    }
    // The requests of the monitor `handle`: stop once it no longer runs.
    MonitorRequests requests_of(jint handle) const
    {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        return handle != 0 && handle_in(word) == handle ? MonitorRequests(bits_in(word)) : MonitorRequests::stopped();
    }

    // Other threads' side. Both fail with ESRCH, changing nothing, when the
    // monitor they name (`handle`; for the stop, any) does not run; a code
    // that names no flag changes nothing either.
    Status set_event(jint handle, int code, bool enabled)
    {
        std::uint32_t flag = code >= 0 && code < EVENT_FLAG_COUNT ? 1U << code : 0;
        return update_requests(handle,
                               [flag, enabled](std::uint32_t bits) { return enabled ? bits | flag : bits & ~flag; });
    }
    Status ask_to_stop()
    {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        do {
            if (handle_in(word) == 0)
                return Status::failed(ESRCH);
        } while (!word_.compare_exchange_weak(word, word | MonitorRequests::STOP, std::memory_order_acq_rel));
        return Status::done();
    }

    // The timed reads' side: a read holds the data event back from
    // begin_read to end_read, which tells the monitor how many bytes it took.
    void begin_read() { reads_in_progress_.fetch_add(1, std::memory_order_acq_rel); }
    void end_read(unsigned int bytes)
    {
        // Before the hold ends: a monitor that sees no read in progress sees what it took.
        bytes_taken_.fetch_add(bytes, std::memory_order_release);
        reads_in_progress_.fetch_sub(1, std::memory_order_acq_rel);
    }
    bool read_in_progress() const { return reads_in_progress_.load(std::memory_order_acquire) > 0; }
    // The bytes the reads took; wraps, and only differences count.
    unsigned int bytes_taken() const { return bytes_taken_.load(std::memory_order_acquire); }

private:
    // One word, so that a request is always the running monitor's own: the
    // handle above, the stop bit and the event flags below.
    static std::uint64_t word_of(jint handle, std::uint32_t bits)
    {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(handle)) << 32 | bits;
    }
    static jint handle_in(std::uint64_t word) { return static_cast<jint>(static_cast<std::uint32_t>(word >> 32)); }
    static std::uint32_t bits_in(std::uint64_t word) { return static_cast<std::uint32_t>(word); }

    template <typename Update>
    Status update_requests(jint handle, Update bits_after)
    {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        do {
            if (handle == 0 || handle_in(word) != handle)
                return Status::failed(ESRCH);
        } while (!word_.compare_exchange_weak(word, word_of(handle, bits_after(bits_in(word))),
                                              std::memory_order_acq_rel));
        return Status::done();
    }

    std::atomic<std::uint64_t> word_ {0};
    std::atomic<int> reads_in_progress_ {0};
    std::atomic<unsigned int> bytes_taken_ {0};
};

#endif

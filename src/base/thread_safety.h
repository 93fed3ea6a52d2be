// Locks that say what they guard, so that clang's thread-safety analysis
// (-Wthread-safety, run by the build where clang is installed) checks every
// access: a member GUARDED_BY a lock is touched only while it is held, and a
// function that REQUIRES it is called only so. Other compilers see plain
// locks.
#ifndef VELK_BASE_THREAD_SAFETY_H
#define VELK_BASE_THREAD_SAFETY_H

#include <chrono>
#include <mutex>

#if defined(__clang__)
#define VELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) VELK_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VELK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) VELK_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) VELK_THREAD_ANNOTATION(pt_guarded_by(lock))
#define REQUIRES(...) VELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(lock) VELK_THREAD_ANNOTATION(lock_returned(lock))

// A mutex that can also be waited for with a bound (the exit hook must not
// wait for ever for a lock a thread parked by the VM holds).
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    bool try_lock_until(std::chrono::steady_clock::time_point deadline) TRY_ACQUIRE(true)
    {
        return mutex_.try_lock_until(deadline);
    }

private:
    std::timed_mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY Hold {
public:
    explicit Hold(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Hold() RELEASE() { mutex_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Mutex& mutex_;
};

#endif

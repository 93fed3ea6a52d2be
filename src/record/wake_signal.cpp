// The wake signal. A signal whose handler does nothing ends a thread's wait in
// the kernel (select and poll, a write held by flow control, tcdrain, a
// break, a pause) with EINTR. It is chosen among real-time signals nobody
// handles, and checked before each sending: a library may reset its action
// meanwhile.
#include "record/wake_signal.h"

#include "base/syscall_guards.h"
#include "base/thread_safety.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void ignore_wake_signal(int) {}

// The real-time signals that may serve, highest first. The JDK uses
// SIGRTMAX - 2 for its own interrupts; profilers and other libraries take
// others. One whose action is still the default is nobody's.
constexpr int WAKE_SIGNAL_OFFSETS[] = {3, 4, 5, 6, 7, 8, 9, 10};

bool is_default(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

bool is_ours(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == ignore_wake_signal;
}

// Installs the no-op handler on the first candidate whose action is still
// SIG_DFL (or the library's own already); a handler another library
// installed meanwhile is put back at once. 0 when every candidate is taken.
int choose_wake_signal()
{
    for (int offset : WAKE_SIGNAL_OFFSETS) {
        int signal = SIGRTMAX - offset;
        if (signal <= SIGRTMIN)
            break;
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0 || !(is_default(old) || is_ours(old)))
            continue;
        struct sigaction action {};
        action.sa_handler = ignore_wake_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (sigaction(signal, &action, &old) != 0)
            continue;
        if (is_default(old) || is_ours(old))
            return signal;
        sigaction(signal, &old, nullptr);
    }
    return 0;
}

// Guards the choice: two threads that choose at once (two senders, or a
// sender and a thread asking how to wait) choose one signal.
Mutex choice_lock;
// -1 until the first choice; then the signal, or 0 for none. Written under
// choice_lock, read without it.
std::atomic<int> chosen {-1};

int choose_under_lock() REQUIRES(choice_lock)
{
    int signal = choose_wake_signal();
    chosen.store(signal, std::memory_order_release);
    return signal;
}

// The signal, chosen at its first use.
int wake_signal()
{
    int signal = chosen.load(std::memory_order_acquire);
    if (signal >= 0)
        return signal;
    Hold hold(choice_lock);
    signal = chosen.load(std::memory_order_relaxed);
    return signal >= 0 ? signal : choose_under_lock();
}

bool still_ours(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && is_ours(current);
}

// The signal to send now: the chosen one while its action is still the
// library's, else one chosen again; 0 when none is left.
int signal_to_send()
{
    Hold hold(choice_lock);
    int signal = chosen.load(std::memory_order_relaxed);
    if (signal > 0 && still_ours(signal))
        return signal;
    return choose_under_lock();
}

// Whether thread tid of this process blocks signal, from its SigBlk mask in
// /proc; false when that cannot be read.
bool thread_blocks(pid_t tid, int signal)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", static_cast<int>(tid));
    Descriptor status(open(path, O_RDONLY | O_CLOEXEC));
    if (!status)
        return false;
    char text[4096];
    ssize_t got = read(status.get(), text, sizeof text - 1);
    if (got <= 0)
        return false;
    text[got] = '\0';
    const char* line = std::strstr(text, "\nSigBlk:");
    if (!line)
        return false;
    unsigned long long mask = std::strtoull(line + 8, nullptr, 16);
    return (mask >> (signal - 1)) & 1ULL;
}

// The calling thread's kernel id, asked once per thread.
thread_local pid_t own_tid = 0;

// The calling thread's signal mask, as last looked at. A look is a system
// call, which would cost a write of a few bytes several per cent, so the
// answer is looked at again after this many questions (or for another
// signal): threads set their masks as they start, as a rule, and one that
// blocks the signal later waits in slices at the latest after this many
// calls.
constexpr unsigned QUESTIONS_PER_MASK_LOOK = 64;

struct mask_look {
    int signal = 0;
    bool blocked = false;
    unsigned questions = 0;
};

thread_local mask_look last_look;

}  // namespace

wakeable_thread calling_thread()
{
    if (own_tid == 0)
        own_tid = static_cast<pid_t>(syscall(SYS_gettid));
    return {pthread_self(), own_tid};
}

Wake wake(const wakeable_thread& thread)
{
    int signal = signal_to_send();
    if (!signal)
        return Wake::no_signal_left;
    if (thread_blocks(thread.tid, signal))
        return Wake::blocked;
    pthread_kill(thread.thread, signal);
    return Wake::sent;
}

bool waits_in_slices_here()
{
    int signal = wake_signal();
    if (signal == 0)
        return true;
    if (last_look.signal != signal || last_look.questions >= QUESTIONS_PER_MASK_LOOK) {
        sigset_t mask;
        last_look.blocked = pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, signal) == 1;
        last_look.signal = signal;
        last_look.questions = 0;
    }
    ++last_look.questions;
    return last_look.blocked;
}

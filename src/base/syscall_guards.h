// Scoped owners for system calls: errno kept across clean-up, a descriptor
// closed on every path out, and the retry of a call a signal interrupted.
#ifndef VELK_SYSCALL_GUARDS_H
#define VELK_SYSCALL_GUARDS_H

#include <unistd.h>

#include <cerrno>

// Keeps errno from its construction to the end of its scope, so that the
// clean-up and messages of a failure path do not change the errno the
// caller reports.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;
    int value() const { return saved_; }

private:
    int saved_;
};

// An open descriptor (or -1), closed at the end of its scope unless handed
// over with release(). Its close keeps errno: a failure path closes what it
// opened and still reports the error that made it fail.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close()
    {
        if (fd_ < 0)
            return;
        KeepErrno kept;
        ::close(fd_);
        fd_ = -1;
    }
    // Closes the descriptor held and holds fd instead.
    void reset(int fd)
    {
        close();
        fd_ = fd;
    }

private:
    int fd_;
};

// Makes a system call again while it fails with EINTR (a signal came before
// it did anything) and go_on() agrees; answers the last call's result, with
// its errno. A call that must give up at a close or after some attempts says
// so in go_on; a plain retry takes the one-argument form.
template <typename Call, typename GoOn>
auto retry_on_eintr(Call call, GoOn go_on) -> decltype(call())
{
    auto result = call();
    while (result < 0 && errno == EINTR && go_on())
        result = call();
    return result;
}

template <typename Call>
auto retry_on_eintr(Call call) -> decltype(call())
{
    return retry_on_eintr(call, [] { return true; });
}

#endif

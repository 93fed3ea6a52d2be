// The one way the library's own functions say how a step went: done, or
// failed with the errno value that says why. Only the exported functions
// turn it into what their callers expect (the documented 0 and 1, a
// jboolean, a Java exception); inside the library nothing answers a bare
// int or bool for success.
#ifndef VELK_BASE_STATUS_H
#define VELK_BASE_STATUS_H

#include <cerrno>

class [[nodiscard]] Status {
public:
    static Status done() { return Status(0); }
    // A failure always has a cause: 0 would read as success.
    static Status failed(int error) { return Status(error != 0 ? error : EIO); }
    // The failure a system call just reported in errno.
    static Status from_errno() { return failed(errno); }
    // A system call's answer: -1 (or any negative) is a failure with errno.
    static Status of_call(long result) { return result < 0 ? from_errno() : done(); }

    bool ok() const { return error_ == 0; }
    explicit operator bool() const { return ok(); }
    // The errno value of a failure; 0 when done.
    int error() const { return error_; }
    // Puts the failure's errno back for callers that report from errno.
    const Status& restore_errno() const
    {
        if (error_ != 0)
            errno = error_;
        return *this;
    }

private:
    explicit Status(int error) : error_(error) {}
    int error_;
};

#endif

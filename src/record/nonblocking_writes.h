// The non-blocking open file of a port whose writes wait for room in slices.
#ifndef VELK_RECORD_NONBLOCKING_WRITES_H
#define VELK_RECORD_NONBLOCKING_WRITES_H

class PortCall;
struct open_port;

// While a write of the call waits for room in slices (the calling thread
// cannot be woken by a signal), the port's open file is non-blocking, so that
// no write of it blocks in the kernel, where only a signal or the line moving
// ends the wait. Writers of the port on other threads then meet EAGAIN and
// wait for room too. Should fcntl refuse, the write blocks as usual.
class NonBlockingWrites {
public:
    // Touches nothing unless `wanted` (the call waits in slices).
    NonBlockingWrites(const PortCall& call, bool wanted);
    ~NonBlockingWrites();
    NonBlockingWrites(const NonBlockingWrites&) = delete;
    NonBlockingWrites& operator=(const NonBlockingWrites&) = delete;

private:
    open_port* port_;
};

#endif

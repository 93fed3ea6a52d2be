// The test of a tty that is gone for good.
#ifndef VELK_BASE_LOST_PORT_H
#define VELK_BASE_LOST_PORT_H

// True, with errno EIO, when the tty of fd has been hung up for good: its
// device was removed (a USB adapter pulled out) or the far end of a pty
// closed. Such a descriptor stays readable, reads 0 bytes, and a drain
// blocked on unsent output returns success. Answered at once: it waits for
// no hang-up that is still on its way.
bool port_is_lost(int fd);

#endif

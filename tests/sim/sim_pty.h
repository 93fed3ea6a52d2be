// Pseudo-terminal pairs for tests: the library opens the slave, the test
// plays the far end on the master.
#ifndef VELK_SIM_PTY_H
#define VELK_SIM_PTY_H

#include <string>

#include "sim_device.h"

namespace sim {

struct PairMade {
    int master = -1;    // -1 on failure
    std::string slave;  // the slave's path
    std::string error;  // what failed, for the test's exception
};

// A new pair in raw mode, its slave held open by the pair itself so that the
// master never reads EIO between the library's opens. With link, link becomes
// a symlink to the slave; with simulated, the slave answers like a UART.
SIM_EXPORT PairMade open_pair(const char* link, bool simulated);
// Closes the master (the slave hangs up), the held slave and the link.
SIM_EXPORT void close_pair(int master, const char* link);
// Plays a USB adapter pulled out: the slave hangs up for good (readable, every
// read 0 bytes, write and every request EIO), a drain waiting on the device
// returns success, and the device node and the link vanish. The master's
// descriptor number stays the pair's key until close_pair; answers "" or what
// failed.
SIM_EXPORT std::string unplug_pair(int master, const char* link);

}  // namespace sim

#endif

// The exit hook that puts the drivers back as the library found them.
#include "library/exit_hook.h"

#include "port/preopened.h"
#include "record/port_calls.h"
#include "settings/settings.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

// The longest the exit hook waits for the locks of the records: other
// threads hold them for bookkeeping and for one driver change at a time,
// never across a JNI call, so they come free within milliseconds unless a
// driver request stalls. The process ends in any case.
constexpr std::chrono::milliseconds EXIT_WAIT {2000};

// The process that loaded the library. A child made by fork that calls exit
// inherits the exit handler, and must not undo the ports its parent still uses.
pid_t loading_process = 0;

void put_drivers_back_at_exit()
{
    if (getpid() == loading_process)
        put_drivers_back();
}

}  // namespace

// At exit the VM parks each thread that calls into it, wherever it is, and
// such a thread may hold a lock of the records for good.
void put_drivers_back()
{
    auto give_up = std::chrono::steady_clock::now() + EXIT_WAIT;
    undo_driver_changes_of_open_ports(undo_driver_changes, give_up);
    undo_driver_changes_of_preopened_ports(give_up);
}

void register_exit_hook()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        loading_process = getpid();
        std::atexit(put_drivers_back_at_exit);
    });
}

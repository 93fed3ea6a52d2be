// The serial port library's declarations in one header, for programs and
// tests that want all of them: an umbrella over the narrow headers of each
// floor. The library's own files include only the narrow headers they use,
// each from its own floor or one below (tools/check-layers):
//   base/      clock, wait for input, lost-port test, status, locks, errno
//              and descriptor guards, function references, linked lists,
//              trace channels
//   bridge/    Java exceptions and error texts, JNI guards, Java array
//              slices, Java codes and field access, the exact texts
//   lock/      lock files
//   record/    the record of an open port and the calls in flight on it
//   settings/  line settings, modem lines, the kernel's serial driver
//   events/    the event monitor
//   transfer/  reads, writes, drain, break
//   port/      open and close, the ports prepared by name
//   driver/    port discovery
//   library/   load hooks, the exit hook and the exported C helpers
#ifndef VELK_SERIALIMP_H
#define VELK_SERIALIMP_H

#include "base/clock.h"
#include "base/export.h"
#include "base/input_wait.h"
#include "base/lost_port.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/java_arrays.h"
#include "bridge/java_codes.h"
#include "bridge/jni_guards.h"
#include "events/monitor.h"
#include "events/monitor_holds.h"
#include "library/library.h"
#include "lock/lock.h"
#include "port/port.h"
#include "port/preopened.h"
#include "record/driver_changes.h"
#include "record/monitor_share.h"
#include "record/nonblocking_writes.h"
#include "record/port_calls.h"
#include "record/port_close.h"
#include "record/wake_signal.h"
#include "settings/settings.h"
#include "transfer/transfer.h"

#endif

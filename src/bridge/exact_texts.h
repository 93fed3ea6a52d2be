// EXACT TEXTS: the messages the test suite compares byte for byte, spaces,
// tabs and newlines included. Java programs and people reading the logs of
// long-running services match them as well, so they are kept letter for
// letter; change one only together with the tests that compare it. A text
// that is given in pieces is completed at its one place of use, as its
// comment shows (<path> a lock file's path, <error> error_text of errno: the English text in every locale).
// The version string and the device directory are VELK_VERSION and
// DEVICEDIR in bridge/java_codes.h.
#ifndef VELK_BRIDGE_EXACT_TEXTS_H
#define VELK_BRIDGE_EXACT_TEXTS_H

// ---- standard output: the only lines the library writes there ----------------

constexpr char TEXT_ON_LOAD[] = "Experimental:  JNI_OnLoad called.\n";
constexpr char TEXT_ON_UNLOAD[] = "Experimental:  JNI_OnUnload called.\n";
// "Parity missed <code>\n"
constexpr char TEXT_PARITY_MISSED[] = "Parity missed ";

// ---- standard error -------------------------------------------------------------

// A native method read "fd" as its port's descriptor and found 0 there
// (PortObject::descriptor).
constexpr char TEXT_INVALID_FD[] = "get_java_var: invalid file descriptor\n";
constexpr char TEXT_EVENT_FLAG_NO_MONITOR[] = "nativeSetEventFlag !index\n";
constexpr char TEXT_EVENT_FLAG_NO_RECORD[] = "nativeSetEventFlag !fd\n";
constexpr char TEXT_RECORD_SET_UP_FAILED[] = "initialise_event_info_struct: initialise failed!\n";

// "VELK fhs_lock() Error: creating lock file: <path>: <error>\n"
constexpr char TEXT_LOCK_CREATE_FAILED[] = "VELK fhs_lock() Error: creating lock file: ";
// "VELK Warning:  Removing stale lock file. <path>\n"
constexpr char TEXT_STALE_LOCK_REMOVED[] = "VELK Warning:  Removing stale lock file. ";
// "VELK Error:  Unable to \t\t\t\t\tremove stale lock file: <path>\n"
constexpr char TEXT_STALE_LOCK_KEPT[] = "VELK Error:  Unable to \t\t\t\t\tremove stale lock file: ";
// "VELK Error:  Stale lock file kept: another process holds the lock directory (flock): <path>\n"
constexpr char TEXT_LOCK_DIR_HELD[] =
    "VELK Error:  Stale lock file kept: another process holds the lock directory (flock): ";
// "VELK Error:  Unexpected lock file: <path>\n Please report to the VELK developers\n"
constexpr char TEXT_FOREIGN_LOCK[] = "VELK Error:  Unexpected lock file: ";
constexpr char TEXT_FOREIGN_LOCK_END[] = "\n Please report to the VELK developers\n";
// Two texts without a newline, written one after the other:
// "check_group_uucp(): error testing lock file creation Error details:<error>"
constexpr char TEXT_LOCK_DIR_TEST_FAILED[] = "check_group_uucp(): error testing lock file creation Error details:";
constexpr char TEXT_NO_LOCK_PERMISSION[] = "check_lock_status: No permission to create lock file.\n"
                                           "please see: How can I use Lock Files with velk? in INSTALL\n";
// "VELK uucp_lock() <path> is there\n"
constexpr char TEXT_NUMBERS_LOCK_EXISTS[] = "VELK uucp_lock() ";
constexpr char TEXT_NUMBERS_LOCK_EXISTS_END[] = " is there\n";
// "VELK uucp_lock() Error: creating lock file: <path>\n"
constexpr char TEXT_NUMBERS_LOCK_NOT_MADE[] = "VELK uucp_lock() Error: creating lock file: ";

// ---- exception messages (throw_java_exception: "<message> in <operation>") ----

// The library's own texts, for refusals the native methods' documented texts
// do not cover.
// open() of a device that another program holds with an exclusive flock.
constexpr char TEXT_DEVICE_FLOCKED[] = "Device or resource busy: another program holds the device (flock)";
// open() through a name whose links kept leading to another device at the
// open than the one just locked.
constexpr char TEXT_DEVICE_MOVED[] = "Device or resource busy: the name led to another device while it was opened";
constexpr char TEXT_FLOW_CONTROL_REFUSED[] = "flow control type not supported";
// Given where the operation's name goes: "<error> in Not implemented... yet"
constexpr char TEXT_NOT_IMPLEMENTED[] = "Not implemented... yet";
constexpr char TEXT_BY_NAME_SPEED_REFUSED[] = "BaudRate could not be set to the specified value";
constexpr char TEXT_INVALID_LENGTH[] = "Invalid length";

#endif

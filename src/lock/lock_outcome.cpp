// The one place where the texts of the lock steps are written: every step
// answers an outcome, and the outcome's text comes from here.
#include "lock/lock_outcome.h"

#include "base/syscall_guards.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/exact_texts.h"

#include <cerrno>

namespace {

void write_text(const std::string& text)
{
    report_error(text.c_str());
}

// Two texts without a newline: what follows runs on in the same line.
void write_creation_test_failure(int error)
{
    report_error(TEXT_LOCK_DIR_TEST_FAILED);
    report_error(error_text(error));
}

}  // namespace

void report_lock_outcome(const LockAnswer& answer)
{
    KeepErrno kept;
    const std::string& path = answer.path;
    switch (answer.outcome) {
    case LockOutcome::taken:
    case LockOutcome::name_too_long:
    case LockOutcome::no_lock_directory:
    case LockOutcome::no_device:
        return;  // errno alone says why
    case LockOutcome::creation_test_failed:
        return write_creation_test_failure(answer.error);
    case LockOutcome::no_permission:
        write_creation_test_failure(answer.error);
        return report_error(TEXT_NO_LOCK_PERMISSION);
    case LockOutcome::foreign_lock:
        return write_text(TEXT_FOREIGN_LOCK + path + TEXT_FOREIGN_LOCK_END);
    case LockOutcome::held_by_live_process:
    case LockOutcome::held_without_owner:
    case LockOutcome::create_failed:
        return write_text(TEXT_LOCK_CREATE_FAILED + path + ": " + error_text(answer.error) + "\n");
    case LockOutcome::lock_directory_held:
        return write_text(TEXT_LOCK_DIR_HELD + path + "\n");
    case LockOutcome::removing_stale_lock:
        return write_text(TEXT_STALE_LOCK_REMOVED + path + "\n");
    case LockOutcome::stale_lock_kept:
        return write_text(TEXT_STALE_LOCK_KEPT + path + "\n");
    case LockOutcome::numbers_lock_exists:
        return write_text(TEXT_NUMBERS_LOCK_EXISTS + path + TEXT_NUMBERS_LOCK_EXISTS_END);
    case LockOutcome::numbers_lock_not_made:
        return write_text(TEXT_NUMBERS_LOCK_NOT_MADE + path + "\n");
    }
}

Status conclude(const LockAnswer& answer)
{
    report_lock_outcome(answer);
    if (answer.taken())
        return Status::done();
    Status refused = Status::failed(answer.error);
    refused.restore_errno();
    return refused;
}

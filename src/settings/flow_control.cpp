// Flow control (RTS/CTS and XON/XOFF), the end-of-input character (VEOF) and
// the parity-error character, which the terminal interface cannot replace.
#include "base/status.h"
#include "base/trace.h"
#include "bridge/bridge.h"
#include "bridge/exact_texts.h"
#include "bridge/java_codes.h"
#include "record/port_calls.h"

#include <termios.h>

#include <cerrno>

namespace {

void set_flag(tcflag_t* word, tcflag_t flag, bool on)
{
    *word = on ? *word | flag : *word & ~flag;
}

// Reads the port's terminal settings, lets `change` alter them, and applies
// them at once. EBADF for a call that may not touch the port.
template <typename Change>
Status update_terminal_settings(const PortCall& port, Change change)
{
    struct termios ttyset;
    if (!port)
        return Status::failed(EBADF);
    if (tcgetattr(port.fd(), &ttyset) < 0)
        return Status::from_errno();
    change(ttyset);
    return Status::of_call(tcsetattr(port.fd(), TCSANOW, &ttyset));
}

}  // namespace

extern "C" {

// Mode bits 1 and 2 both mean RTS/CTS, since the terminal has one flag for
// both directions; bits of 16 and above are ignored. IXANY, which lets any
// byte restart output stopped by XOFF, is always cleared.
JNIEXPORT void JNICALL Java_kvo_io_VELKPort_setflowcontrol(JNIEnv* env, jobject jobj, jint flowmode)
{
    PortCall port(env, jobj);
    Status set = update_terminal_settings(port, [flowmode](struct termios& ttyset) {
        set_flag(&ttyset.c_cflag, CRTSCTS, flowmode & (FLOWCONTROL_RTSCTS_IN | FLOWCONTROL_RTSCTS_OUT));
        set_flag(&ttyset.c_iflag, IXANY, false);
        set_flag(&ttyset.c_iflag, IXOFF, flowmode & FLOWCONTROL_XONXOFF_IN);
        set_flag(&ttyset.c_iflag, IXON, flowmode & FLOWCONTROL_XONXOFF_OUT);
    });
    if (!set)
        throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, "", TEXT_FLOW_CONTROL_REFUSED);
}

// -1 when the settings cannot be read, as the parity query answers.
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeGetFlowControlMode(JNIEnv* env, jobject jobj, jint fd)
{
    PortCall port(env, jobj, fd);
    struct termios ttyset;
    if (!port || tcgetattr(fd, &ttyset) < 0)
        return -1;
    int mode = 0;
    if (ttyset.c_cflag & CRTSCTS)
        mode |= FLOWCONTROL_RTSCTS_IN | FLOWCONTROL_RTSCTS_OUT;
    if (ttyset.c_iflag & IXOFF)
        mode |= FLOWCONTROL_XONXOFF_IN;
    if (ttyset.c_iflag & IXON)
        mode |= FLOWCONTROL_XONXOFF_OUT;
    return mode;
}

JNIEXPORT jbyte JNICALL Java_kvo_io_VELKPort_nativeGetEndOfInputChar(JNIEnv* env, jobject jobj)
{
    PortCall port(env, jobj);
    struct termios ttyset;
    if (!port || tcgetattr(port.fd(), &ttyset) < 0) {
        report("tcgetattr failed\n");
        return -1;
    }
    return static_cast<jbyte>(ttyset.c_cc[VEOF]);
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeSetEndOfInputChar(JNIEnv* env, jobject jobj, jbyte value)
{
    PortCall port(env, jobj);
    Status set = update_terminal_settings(port, [value](struct termios& ttyset) {
        ttyset.c_cc[VEOF] = static_cast<cc_t>(value);
    });
    if (set)
        return JNI_TRUE;
    throw_io_exception(env, "nativeSetEndOfInputChar", set.error());
    report("the character could not be set\n");
    return JNI_FALSE;
}

JNIEXPORT jbyte JNICALL Java_kvo_io_VELKPort_nativeGetParityErrorChar([[maybe_unused]] JNIEnv* env,
                                                                      [[maybe_unused]] jobject jobj)
{
    return 0;
}

JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeSetParityErrorChar(JNIEnv* env, [[maybe_unused]] jobject jobj,
                                                                         [[maybe_unused]] jbyte value)
{
    throw_java_exception(env, UNSUPPORTED_COMM_OPERATION, TEXT_NOT_IMPLEMENTED, error_text(errno));
    return JNI_FALSE;
}

}  // extern "C"

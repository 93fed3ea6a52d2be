// A port's serial parameters as Java sets them: speed, data bits, stop bits
// and parity in one step, and the parity read back.
#include "base/trace.h"
#include "bridge/java_codes.h"
#include "record/port_calls.h"
#include "settings/character_format.h"
#include "settings/line_change.h"
#include "settings/settings.h"

#include <sys/ioctl.h>
#include <termios.h>


Status set_port_params(int fd, driver_changes* changes, const line_params& params)
{
    struct termios ttyset;
    if (tcgetattr(fd, &ttyset) < 0) {
        report("Cannot Get Serial Port Settings\n");
        return Status::from_errno();
    }
    if (Status taken = set_data_bits(&ttyset.c_cflag, params.data_bits); !taken) {
        report("Invalid Data Bits Selected\n");
        return taken;
    }
    if (Status taken = set_stop_bits(&ttyset.c_cflag, params.stop_bits); !taken) {
        report("Invalid Stop Bits Selected\n");
        return taken;
    }
    if (Status taken = set_parity(&ttyset.c_cflag, params.parity); !taken) {
        report("Invalid Parity Selected\n");
        return taken;
    }
    // Hanging up: DTR goes low before the line changes.
    if (params.speed == 0)
        set_modem_line(fd, TIOCM_DTR, JNI_FALSE);
    return apply_line_settings(fd, changes, ttyset, params.speed);
}

extern "C" {

// The result is a failure flag: true when the settings were not applied.
JNIEXPORT jboolean JNICALL Java_kvo_io_VELKPort_nativeSetSerialPortParams(
    JNIEnv* env, jobject jobj, jint speed, jint dataBits, jint stopBits, jint parity)
{
    PortCall port(env, jobj);
    if (!port)
        return JNI_TRUE;
    if (!is_line_speed(speed)) {
        report("invalid cspeed\n");
        return JNI_TRUE;
    }
    DriverChangesHold changes(port);
    if (!changes.get() || !set_port_params(port.fd(), changes.get(), {speed, dataBits, stopBits, parity})) {
        report("set_port_params failed\n");
        return JNI_TRUE;
    }
    return JNI_FALSE;
}

// Unlike the by-name query, PARODD without PARENB reads as no parity here.
JNIEXPORT jint JNICALL Java_kvo_io_VELKPort_nativeGetParity(JNIEnv* env, jobject jobj, jint fd)
{
    PortCall port(env, jobj, fd);
    struct termios ttyset;
    if (!port || tcgetattr(fd, &ttyset) < 0) {
        report("tcgetattr failed\n");
        return -1;
    }
    int parity = get_java_parity(ttyset.c_cflag);
    return parity < 0 ? JPARITY_NONE : parity;
}

}  // extern "C"

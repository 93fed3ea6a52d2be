// The codes and names the library shares with its Java classes.
#ifndef VELK_BRIDGE_JAVA_CODES_H
#define VELK_BRIDGE_JAVA_CODES_H

enum velk_event_code {
    SPE_DATA_AVAILABLE = 1,
    SPE_OUTPUT_BUFFER_EMPTY = 2,
    SPE_CTS = 3,
    SPE_DSR = 4,
    SPE_RI = 5,
    SPE_CD = 6,
    SPE_OE = 7,
    SPE_PE = 8,
    SPE_FE = 9,
    SPE_BI = 10,
    // The port hung up for good: sent once, only while enabled
    // (kvo.io.SerialLine enables it), so programs that know only the codes
    // 1 to 10 never see it.
    SPE_LINE_LOST = 11,
};
constexpr int EVENT_FLAG_COUNT = 12;  // index 0 belongs to no event

enum velk_parity_code { JPARITY_NONE = 0, JPARITY_ODD = 1, JPARITY_EVEN = 2 };

enum velk_flow_bits {
    FLOWCONTROL_RTSCTS_IN = 1,
    FLOWCONTROL_RTSCTS_OUT = 2,
    FLOWCONTROL_XONXOFF_IN = 4,
    FLOWCONTROL_XONXOFF_OUT = 8,
};

// Exception class of settings that the port or its driver refuses.
#define UNSUPPORTED_COMM_OPERATION "kvo/io/UnsupportedCommOperationException"

#define DEVICEDIR "/dev/"
#define VELK_VERSION "VELK-2.1-7pre19"

#endif

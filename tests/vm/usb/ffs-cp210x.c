/* ffs-cp210x: a FunctionFS function that answers a CP210x's vendor control
 * requests well enough for the guest's cp210x driver to bind, and carries the
 * bulk data to and from a pseudo-terminal, the far end of the line.  Not an
 * emulator: a register store that logs every request.
 *   ffs-cp210x FFSDIR FARLINK   (FunctionFS mounted at FFSDIR; FARLINK becomes
 *                                a link to the far end's pty, in raw mode)
 * Modem inputs come from /tmp/cp-inputs (hex byte, CP210x GET_MDMSTS bits:
 * 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD), read at every GET_MDMSTS.
 * Besides the request log, stdout carries the line as the chip was told to
 * run it, "params BAUD PARITY DATA STOP", at every change of rate or line
 * control, and "break on|off SECONDS" (CLOCK_MONOTONIC) at every SET_BREAK.
 * In the event-insertion mode (EMBED_EVENTS with an escape character, which
 * the driver asks for whenever INPCK is set) a data byte equal to the escape
 * character goes to the host as the escape character and 0x00, as the chip
 * does; the mode ends with the request or with IFC_ENABLE off.
 * "FFS ready" on stdout says that the function can be bound to a UDC: once
 * the descriptors are written, and again after each UNBIND, when the old
 * binding's events are all handled.  The program keeps ep0 and the endpoint
 * files open for its whole life: f_fs counts the function ready only while
 * they are open, and refuses a bind (ENODEV) once the last one is closed. */
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
/* x86_64 only: little-endian, so the descriptor fields are stored as is */
#define LE32(x) (x)
#define LE16(x) (x)

/* The eventfd field (FUNCTIONFS_EVENTFD) is filled in at start. */
static struct {
    struct usb_functionfs_descs_head_v2 header;
    __le32 eventfd;
    __le32 fs_count, hs_count;
    struct {
        struct usb_interface_descriptor intf;
        struct usb_endpoint_descriptor_no_audio in, out;
    } __attribute__((packed)) fs, hs;
} __attribute__((packed)) descriptors = {
    .header = { .magic = LE32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2), .length = LE32(sizeof descriptors),
                .flags = LE32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP
                           | FUNCTIONFS_EVENTFD) },
    .fs_count = LE32(3), .hs_count = LE32(3),
    .fs = { { sizeof(struct usb_interface_descriptor), USB_DT_INTERFACE, 0, 0, 2, 0xff, 0, 0, 1 },
            { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, LE16(64), 0 },
            { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, LE16(64), 0 } },
    .hs = { { sizeof(struct usb_interface_descriptor), USB_DT_INTERFACE, 0, 0, 2, 0xff, 0, 0, 1 },
            { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 1 | USB_DIR_IN, USB_ENDPOINT_XFER_BULK, LE16(512), 0 },
            { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 2 | USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, LE16(512), 0 } },
};
static const struct {
    struct usb_functionfs_strings_head header;
    struct { __le16 code; const char s[sizeof "CP2102 USB to UART"]; } __attribute__((packed)) lang0;
} __attribute__((packed)) strings = {
    .header = { .magic = LE32(FUNCTIONFS_STRINGS_MAGIC), .length = LE32(sizeof strings),
                .str_count = LE32(1), .lang_count = LE32(1) },
    .lang0 = { LE16(0x0409), "CP2102 USB to UART" },
};

static char dir[256];
static unsigned char baud[4], flow[16], chars[6];
static unsigned line_ctl = 0x0800, mhs = 0;
static int ep_in = -1, ep_out = -1, pty_master = -1;
/* 0: plain data; else the escape character of the event-insertion mode */
static volatile unsigned char escape_char;
static pthread_t to_far_thr, from_far_thr; static int relay_started;

static const char *rname(int r) {
    switch (r) {
    case 0x00: return "IFC_ENABLE"; case 0x01: return "SET_BAUDDIV"; case 0x02: return "GET_BAUDDIV";
    case 0x03: return "SET_LINE_CTL"; case 0x04: return "GET_LINE_CTL"; case 0x05: return "SET_BREAK";
    case 0x06: return "IMM_CHAR"; case 0x07: return "SET_MHS"; case 0x08: return "GET_MDMSTS";
    case 0x09: return "SET_XON"; case 0x0A: return "SET_XOFF"; case 0x0B: return "SET_EVENTMASK";
    case 0x0C: return "GET_EVENTMASK"; case 0x0D: return "SET_CHAR"; case 0x0E: return "GET_CHARS";
    case 0x0F: return "GET_PROPS"; case 0x10: return "GET_COMM_STATUS"; case 0x11: return "RESET";
    case 0x12: return "PURGE"; case 0x13: return "SET_FLOW"; case 0x14: return "GET_FLOW";
    case 0x15: return "EMBED_EVENTS"; case 0x16: return "GET_EVENTSTATE"; case 0x19: return "SET_CHARS";
    case 0x1D: return "GET_BAUDRATE"; case 0x1E: return "SET_BAUDRATE"; case 0xFF: return "VENDOR_SPECIFIC";
    }
    return "?";
}
static double monotonic(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
static int write_all(int fd, const unsigned char *b, int n) {
    for (int o = 0; o < n;) { int w = write(fd, b + o, n - o); if (w < 0) { if (errno == EINTR) continue; return -1; } o += w; }
    return 0;
}
/* Host to far end: bulk OUT data into the pty.  Between an unbind and the
 * next enable the endpoint reads fail; keep trying, slowly. */
static void *to_far(void *arg) {
    /* one high-speed packet per read, so that a hold leaves the rest unsent */
    (void)arg; unsigned char b[512];
    for (;;) {
        while (access("/tmp/cp-hold", F_OK) == 0) usleep(10000);
        int n = read(ep_out, b, sizeof b);
        if (n < 0) { if (errno != EINTR) usleep(20000); continue; }
        if (write_all(pty_master, b, n) < 0) fprintf(stderr, "FFS pty write: %s\n", strerror(errno));
    }
    return NULL;
}
/* Far end to host: pty bytes as bulk IN data, escaped in event-insertion mode. */
static void *from_far(void *arg) {
    (void)arg; unsigned char b[2048], out[4096];
    for (;;) {
        int n = read(pty_master, b, sizeof b);
        if (n < 0) { if (errno != EINTR) usleep(20000); continue; }
        int m = 0; unsigned char esc = escape_char;
        for (int i = 0; i < n; i++) { out[m++] = b[i]; if (esc && b[i] == esc) out[m++] = 0x00; }
        while (write_all(ep_in, out, m) < 0) usleep(20000);
    }
    return NULL;
}
static const char parity_letter[] = "NOEMS";
static void print_params(void) {
    unsigned rate = baud[0] | baud[1] << 8 | baud[2] << 16 | (unsigned)baud[3] << 24, p = (line_ctl >> 4) & 15, st = line_ctl & 15;
    printf("params %u %c %u %s\n", rate, p < 5 ? parity_letter[p] : '?', line_ctl >> 8, st == 0 ? "1" : st == 1 ? "1.5" : "2");
}
/* The stage of a request under way on ep0, 0 between stages.  f_fs queues
 * a data or status stage before it takes the link's state into account, and
 * an unbind that comes in that moment neither finds the stage to dequeue nor
 * fails it: the stage then waits for good, holding the function's mutex,
 * for which the unbind waits in functionfs_unbind.  Any f_fs event queued
 * while a stage is under way (SUSPEND, DISABLE and UNBIND of a cable pull,
 * or the host's next request once this one is done) means that the stage's
 * request is over, as f_fs takes it when it cancels a setup; the watcher then
 * interrupts the stage (SIGUSR1, to the ep0 thread alone), and f_fs dequeues
 * it (EINTR).  The lock makes "queued while the stage is under way" exact: a
 * stage starts by taking the events counted so far off f_fs's eventfd. */
static pthread_mutex_t stage_lock = PTHREAD_MUTEX_INITIALIZER;
static long stage_under_way;
static pthread_t ep0_thread;
static int events_fd = -1;
static void interrupted(int signal) { (void)signal; }
static void *watch_stages(void *arg) {
    (void)arg;
    for (;;) {
        struct pollfd p = { .fd = events_fd, .events = POLLIN };
        if (poll(&p, 1, -1) < 0) continue;
        uint64_t count;
        pthread_mutex_lock(&stage_lock);
        long stage = read(events_fd, &count, sizeof count) > 0 ? stage_under_way : 0;
        /* a signal that comes before the stage's system call waits is lost: repeat while the stage lasts */
        while (stage && stage == stage_under_way) {
            pthread_kill(ep0_thread, SIGUSR1);
            pthread_mutex_unlock(&stage_lock);
            usleep(5000);
            pthread_mutex_lock(&stage_lock);
        }
        pthread_mutex_unlock(&stage_lock);
    }
    return NULL;
}
/* One data or status stage: a read (OUT) or write (IN) of ep0. */
static int ep0_stage(int ep0, int in, unsigned char *buf, int len) {
    static long stages;
    uint64_t count;
    pthread_mutex_lock(&stage_lock);
    while (read(events_fd, &count, sizeof count) > 0) {}
    stage_under_way = ++stages;
    pthread_mutex_unlock(&stage_lock);
    int n = in ? write(ep0, buf, len) : read(ep0, buf, len);
    int saved = errno;
    pthread_mutex_lock(&stage_lock);
    stage_under_way = 0;
    pthread_mutex_unlock(&stage_lock);
    errno = saved;
    return n;
}
/* A data or status stage that failed other than by a cancel (EIDRM) can
 * leave its request pending in f_fs: once the link is down usb_ep_queue
 * refuses the stage (ESHUTDOWN) and f_fs keeps the request, which happens
 * when the request and the SUSPEND of an unbind were read in one go.  The
 * next read of events would find it and halt ep0 (EL2HLT).  A halt made here,
 * as f_fs offers it (a read for an IN request, a write for an OUT one), ends
 * the request, so that ep0 goes back to events. */
static void end_failed_stage(int ep0, int in, int error, char *extra, size_t size) {
    size_t used = strlen(extra);
    snprintf(extra + used, size - used, " %s: %s", in ? "reply" : "read", strerror(error));
    if (error == EIDRM) return;
    unsigned char none = 0;
    int r = ep0_stage(ep0, !in, &none, 0);
    used = strlen(extra);
    snprintf(extra + used, size - used, "; request ended with a halt: %s", r < 0 ? strerror(errno) : "done");
}
static void setup(const struct usb_ctrlrequest *c, int ep0) {
    int in = c->bRequestType & USB_DIR_IN, len = le16toh(c->wLength), val = le16toh(c->wValue);
    unsigned char buf[256] = {0}; char extra[128] = "";
    if (len > (int)sizeof buf) len = sizeof buf;
    if (in) {
        switch (c->bRequest) {
        case 0xFF: if (val == 0x370B) buf[0] = 0x02; break;             /* GET_PARTNUM: CP2102 */
        case 0x04: buf[0] = line_ctl & 0xff; buf[1] = line_ctl >> 8; break;
        case 0x1D: memcpy(buf, baud, 4); break;
        case 0x14: memcpy(buf, flow, 16); break;
        case 0x0E: memcpy(buf, chars, 6); break;
        case 0x08: {
            unsigned inputs = 0x30; FILE *f = fopen("/tmp/cp-inputs", "r");
            if (f) { if (fscanf(f, "%x", &inputs) != 1) inputs = 0x30; fclose(f); }
            buf[0] = (mhs & 3) | (inputs & 0xf0); snprintf(extra, sizeof extra, " -> 0x%02x", buf[0]); break; }
        }
        if (ep0_stage(ep0, 1, buf, len) < 0) end_failed_stage(ep0, 1, errno, extra, sizeof extra);
    } else {
        /* A request without data is acknowledged by the zero-length read,
         * after its log lines: when the driver's request returns, the log
         * already shows it (a test reads the log right after the call). */
        int failed = len && ep0_stage(ep0, 0, buf, len) < 0 ? errno : 0;
        /* a request whose data did not come changes nothing */
        if (failed) end_failed_stage(ep0, 0, failed, extra, sizeof extra);
        else switch (c->bRequest) {
        case 0x1E: memcpy(baud, buf, 4); snprintf(extra, sizeof extra, " rate=%u", buf[0] | buf[1] << 8 | buf[2] << 16 | (unsigned)buf[3] << 24); break;
        case 0x03: line_ctl = val; snprintf(extra, sizeof extra, " bits=%d parity=%d stop=%d", val >> 8, (val >> 4) & 15, val & 15); break;
        case 0x07: if (val & 0x100) mhs = (mhs & ~1u) | (val & 1); if (val & 0x200) mhs = (mhs & ~2u) | (val & 2);
                   snprintf(extra, sizeof extra, " DTR=%d RTS=%d", mhs & 1, (mhs >> 1) & 1); break;
        case 0x13: memcpy(flow, buf, 16); snprintf(extra, sizeof extra, " ctrlhandshake=0x%08x flowreplace=0x%08x",
                   buf[0] | buf[1] << 8 | buf[2] << 16 | (unsigned)buf[3] << 24, buf[4] | buf[5] << 8 | buf[6] << 16 | (unsigned)buf[7] << 24); break;
        case 0x19: memcpy(chars, buf, 6); break;
        case 0x05: snprintf(extra, sizeof extra, " %s", val ? "BREAK ON" : "break off"); break;
        case 0x00: snprintf(extra, sizeof extra, " %s", val ? "enable" : "disable"); if (!val) escape_char = 0; break;
        case 0x15: escape_char = val & 0xff; snprintf(extra, sizeof extra, " escape=0x%02x", val & 0xff); break;
        }
    }
    printf("FFS setup %02x %02x %-15s wValue=%04x wIndex=%04x wLength=%d%s\n", c->bRequestType, c->bRequest, rname(c->bRequest),
           val, le16toh(c->wIndex), le16toh(c->wLength), extra);
    if (!in && (c->bRequest == 0x1E || c->bRequest == 0x03)) print_params();
    if (!in && c->bRequest == 0x05) printf("break %s %.6f\n", val ? "on" : "off", monotonic());
    fflush(stdout);
    if (!in && !len && ep0_stage(ep0, 0, buf, 0) < 0) {
        extra[0] = 0;
        end_failed_stage(ep0, 0, errno, extra, sizeof extra);
        printf("FFS setup %02x %02x status stage%s\n", c->bRequestType, c->bRequest, extra);
    }
}
/* The next events of ep0.  A blocking read of ep0 waits for events while
 * holding the function's mutex, and kernels before 6.1.190 (Debian's 6.1.0-50
 * has 6.1.176) take that mutex in functionfs_unbind before they post the
 * UNBIND event that would end the wait: an unbind of the gadget then sleeps
 * for good in functionfs_unbind, and with it the program that wrote to the
 * UDC file.  poll waits without the mutex; the read that follows does not
 * wait (EAGAIN when the event went to no one or the mutex was taken). */
static int read_events(int ep0, struct usb_functionfs_event *e, size_t size) {
    struct pollfd p = { .fd = ep0, .events = POLLIN };
    if (poll(&p, 1, -1) < 0) return -1;
    int flags = fcntl(ep0, F_GETFL);
    fcntl(ep0, F_SETFL, flags | O_NONBLOCK);
    int n = read(ep0, e, size);
    int saved = errno;
    fcntl(ep0, F_SETFL, flags);  /* the setup stages' reads and writes wait for the host */
    errno = saved;
    return n;
}
int main(int argc, char **argv) {
    if (argc < 3) { fprintf(stderr, "usage: ffs-cp210x FFSDIR FARLINK\n"); return 2; }
    snprintf(dir, sizeof dir, "%s", argv[1]); setvbuf(stdout, NULL, _IOLBF, 0);
    char p[300]; snprintf(p, sizeof p, "%s/ep0", dir);
    int ep0 = open(p, O_RDWR);
    if (ep0 < 0) { perror(p); return 1; }
    /* without SA_RESTART: the watcher's SIGUSR1, sent to this thread alone, ends a stage */
    struct sigaction on_usr1 = { .sa_handler = interrupted };
    sigaction(SIGUSR1, &on_usr1, NULL);
    ep0_thread = pthread_self();
    events_fd = eventfd(0, EFD_NONBLOCK);
    pthread_t watcher;
    if (events_fd < 0 || pthread_create(&watcher, NULL, watch_stages, NULL)) { perror("FFS watcher"); return 1; }
    descriptors.eventfd = LE32(events_fd);
    if (write(ep0, &descriptors, sizeof descriptors) < 0) { perror("write descriptors"); return 1; }
    if (write(ep0, &strings, sizeof strings) < 0) { perror("write strings"); return 1; }
    snprintf(p, sizeof p, "%s/ep1", dir); ep_in = open(p, O_RDWR);
    snprintf(p, sizeof p, "%s/ep2", dir); ep_out = open(p, O_RDWR);
    if (ep_in < 0 || ep_out < 0) { perror("ep1/ep2"); return 1; }
    /* The far end: a pty whose slave this program also keeps open, so that
     * the master never reads EIO while the test has the slave closed, and
     * whose raw settings stay put. */
    pty_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty_master < 0 || grantpt(pty_master) || unlockpt(pty_master)) { perror("pty"); return 1; }
    int slave = open(ptsname(pty_master), O_RDWR | O_NOCTTY);
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t)) { perror("pty slave"); return 1; }
    cfmakeraw(&t); tcsetattr(slave, TCSANOW, &t);
    unlink(argv[2]);
    if (symlink(ptsname(pty_master), argv[2])) { perror("far-end link"); return 1; }
    printf("FFS ready\n");
    static const char *ev[] = {"BIND", "UNBIND", "ENABLE", "DISABLE", "SETUP", "SUSPEND", "RESUME"};
    for (;;) {
        struct usb_functionfs_event e[4];
        int n = read_events(ep0, e, sizeof e);
        /* EIDRM: f_fs cancelled a setup (another event arrived first); the
         * events are still queued, so read again.  EL2HLT: f_fs ended a
         * request left pending with a halt; ep0 is back to events.  Any
         * other error ends the program, and f_fs then drops the function. */
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == EIDRM || errno == EL2HLT) { printf("FFS ep0 read: %s, continuing\n", strerror(errno)); continue; }
            printf("FFS ends: ep0 read: %s\n", strerror(errno));
            return 1;
        }
        for (int i = 0; i < n / (int)sizeof e[0]; i++) {
            if (e[i].type == FUNCTIONFS_SETUP) { setup(&e[i].u.setup, ep0); continue; }
            printf("FFS event %s\n", e[i].type < 7 ? ev[e[i].type] : "?");
            if (e[i].type == FUNCTIONFS_UNBIND) printf("FFS ready\n");
            if (e[i].type == FUNCTIONFS_ENABLE && !relay_started) {
                relay_started = 1;
                pthread_create(&to_far_thr, NULL, to_far, NULL); pthread_create(&from_far_thr, NULL, from_far, NULL);
            }
        }
    }
}

/* The far end of the benchmark's pseudo-terminal pairs.

   velk-bench-far ROLE [ARGS]

   Makes the pairs, keeps a raw-mode descriptor of each slave open (so the
   line never hangs up between two users of the port and never echoes),
   prints "SLAVE <path>" for each pair and then "READY", and plays ROLE on
   the master side until its standard input closes:

     sink                        reads and discards everything
     source TOTAL CHUNK          after one byte from the port, writes TOTAL
                                 bytes in writes of CHUNK bytes
     echo                        writes back every byte it reads
     stamp COUNT GAPMIN GAPMAX   after one byte from the port, COUNT times:
                                 waits GAPMIN..GAPMAX microseconds, writes the
                                 8-byte CLOCK_MONOTONIC time in nanoseconds,
                                 waits for one acknowledging byte
     respond                     answers every 8 bytes it reads with 32 bytes
     frame COUNT GAPMIN GAPMAX   as stamp, but each stamp is the second half of
                                 a 16-byte frame: 8 bytes, a pause of
                                 FRAME_PAUSE_US, then the stamp
     idle PAIRS                  makes PAIRS pairs and stays silent */
#define _GNU_SOURCE
#include "bench_common.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { MAX_PAIRS = 256, IO_BUFFER = 65536, REQUEST_BYTES = 8, REPLY_BYTES = 32 };
/* Between the halves of a frame: long enough for the first half to be
   announced, as by a device that sends a header and then computes the rest. */
enum { FRAME_PAUSE_US = 3000 };

struct role {
    const char* name;
    long args[3];
    int master;
};

static int open_pair(void)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0)
        die("posix_openpt");
    const char* slave = ptsname(master);
    if (!slave)
        die("ptsname");
    open_raw_port(slave); /* held open for the life of the far end */
    printf("SLAVE %s\n", slave);
    return master;
}

static void discard_forever(int master)
{
    static char buffer[IO_BUFFER];
    while (read(master, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
}

static void wait_for_go(int master)
{
    char go;
    while (read(master, &go, 1) != 1) {
        if (errno != EINTR)
            die("waiting for the start byte");
    }
}

static void play_source(const struct role* role)
{
    static char buffer[IO_BUFFER];
    long total = role->args[0];
    long chunk = role->args[1] < IO_BUFFER ? role->args[1] : IO_BUFFER;
    memset(buffer, 0x5a, sizeof buffer);
    wait_for_go(role->master);
    for (long sent = 0; sent < total; sent += chunk) {
        long n = total - sent < chunk ? total - sent : chunk;
        if (write_all(role->master, buffer, (size_t)n) < 0)
            die("source write");
    }
    discard_forever(role->master);
}

static void play_echo(int master)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || write_all(master, buffer, (size_t)n) < 0)
            return;
    }
}

/* A device that answers each 8-byte request with a 32-byte reply. */
static void play_respond(int master)
{
    char reply[REPLY_BYTES];
    memset(reply, 0x52, sizeof reply);
    size_t pending = 0;
    for (;;) {
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (pending += (size_t)n; pending >= REQUEST_BYTES; pending -= REQUEST_BYTES) {
            if (write_all(master, reply, sizeof reply) < 0)
                return;
        }
    }
}

/* True when a byte came back within two seconds. */
static int acknowledged(int master)
{
    struct pollfd pfd = {master, POLLIN, 0};
    if (poll(&pfd, 1, 2000) != 1)
        return 0;
    char ack[64];
    return read(master, ack, sizeof ack) > 0;
}

/* The stamps, each after a random gap; framed: each behind 8 bytes sent
   FRAME_PAUSE_US before it. */
static void play_stamp(const struct role* role, int framed)
{
    long count = role->args[0], gap_min = role->args[1], gap_max = role->args[2];
    unsigned int seed = (unsigned int)monotonic_ns();
    int misses = 0;
    static const char head[8] = "FRAME---";
    wait_for_go(role->master);
    for (long i = 0; i < count; ++i) {
        usleep((useconds_t)(gap_min + rand_r(&seed) % (gap_max - gap_min + 1)));
        if (framed) {
            if (write_all(role->master, head, sizeof head) < 0)
                die("frame write");
            usleep(FRAME_PAUSE_US);
        }
        int64_t stamp = monotonic_ns();
        if (write_all(role->master, &stamp, sizeof stamp) < 0)
            die("stamp write");
        if (!acknowledged(role->master))
            ++misses;
    }
    printf("DONE misses=%d\n", misses);
    fflush(stdout);
    discard_forever(role->master);
}

static void* play(void* arg)
{
    const struct role* role = arg;
    if (!strcmp(role->name, "sink"))
        discard_forever(role->master);
    else if (!strcmp(role->name, "source"))
        play_source(role);
    else if (!strcmp(role->name, "echo"))
        play_echo(role->master);
    else if (!strcmp(role->name, "stamp"))
        play_stamp(role, 0);
    else if (!strcmp(role->name, "frame"))
        play_stamp(role, 1);
    else if (!strcmp(role->name, "respond"))
        play_respond(role->master);
    return NULL;
}

static int known_role(const char* name, int argc)
{
    static const struct {
        const char* name;
        int args;
    } roles[] = {{"sink", 0}, {"source", 2}, {"echo", 0}, {"stamp", 3}, {"frame", 3}, {"respond", 0}, {"idle", 1}};
    for (size_t i = 0; i < sizeof roles / sizeof roles[0]; ++i) {
        if (!strcmp(name, roles[i].name))
            return argc == roles[i].args;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2 || !known_role(argv[1], argc - 2)) {
        fprintf(stderr, "usage: %s sink | source TOTAL CHUNK | echo | stamp COUNT GAPMIN GAPMAX | frame COUNT GAPMIN GAPMAX | respond | idle PAIRS\n",
                argv[0]);
        return 2;
    }
    struct role role = {argv[1], {0, 0, 0}, -1};
    for (int i = 2; i < argc; ++i)
        role.args[i - 2] = atol(argv[i]);

    int pairs = !strcmp(role.name, "idle") ? (int)role.args[0] : 1;
    if (pairs < 1 || pairs > MAX_PAIRS) {
        fprintf(stderr, "PAIRS must be 1..%d\n", MAX_PAIRS);
        return 2;
    }
    for (int i = 0; i < pairs; ++i)
        role.master = open_pair();
    printf("READY\n");
    fflush(stdout);

    pthread_t player;
    if (strcmp(role.name, "idle") && pthread_create(&player, NULL, play, &role) != 0)
        die("pthread_create");
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
    }
    _exit(0);
}

/*
 * The far end of a Modbus RTU exchange, made with libmodbus: a slave or a
 * master on the master side of a pty pair it makes (its slave side linked at
 * LINK, for the serial library to open), or a client that opens a serial
 * device itself and times its requests (the C counterpart of the
 * benchmark's Modbus row).
 *
 *   modbus_peer slave LINK                 serves holding registers 0..99
 *                                          (register i holds 1000 + i) until
 *                                          it is ended
 *   modbus_peer master LINK FIRST COUNT    waits for a line on standard input,
 *                                          then reads COUNT registers from
 *                                          FIRST of slave 1, writes register
 *                                          FIRST + 1 and reads it back
 *   modbus_peer client DEVICE SPEED COUNT WARMUP
 *                                          reads 10 registers of slave 1
 *                                          COUNT times after WARMUP, printing
 *                                          each request-to-reply time in ns
 *
 * slave and master print "ready" once LINK is there. Exit status 0 when
 * every exchange went as expected.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <modbus/modbus.h>
#include <pty.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { SLAVE_ID = 1, REGISTERS = 100, REGISTER_BASE = 1000, WRITTEN_VALUE = 4321 };

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* A pty pair in raw mode with its slave side linked at link; answers the
   master side. The slave side stays open here too, so that the master side
   reads no hang-up before the serial library opens the link, nor after it
   closes it. */
static int make_pair(const char *link)
{
    int master, slave;
    char name[256];
    if (openpty(&master, &slave, name, NULL, NULL) != 0) {
        perror("openpty");
        exit(2);
    }
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    unlink(link);
    if (symlink(name, link) != 0) {
        perror("symlink");
        exit(2);
    }
    printf("ready\n");
    fflush(stdout);
    return master;
}

/* An RTU context on descriptor fd (libmodbus never opens it). */
static modbus_t *context_on(int fd)
{
    modbus_t *ctx = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
    if (!ctx || modbus_set_socket(ctx, fd) != 0 || modbus_set_slave(ctx, SLAVE_ID) != 0) {
        fprintf(stderr, "modbus context: %s\n", modbus_strerror(errno));
        exit(2);
    }
    modbus_set_response_timeout(ctx, 2, 0);
    return ctx;
}

static int serve(const char *link)
{
    int fd = make_pair(link);
    modbus_t *ctx = context_on(fd);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, REGISTERS, 0);
    for (int i = 0; i < REGISTERS; ++i)
        map->tab_registers[i] = (uint16_t)(REGISTER_BASE + i);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        int got = modbus_receive(ctx, query);
        if (got > 0) {
            modbus_reply(ctx, query, got, map);
        } else if (got < 0 && errno == EBADF) {
            break;
        }
    }
    modbus_mapping_free(map);
    modbus_free(ctx);
    return 0;
}

static int print_registers(modbus_t *ctx, int first, int count)
{
    uint16_t values[REGISTERS];
    if (modbus_read_registers(ctx, first, count, values) != count) {
        printf("read failed: %s\n", modbus_strerror(errno));
        return 1;
    }
    printf("read %d registers from %d:", count, first);
    for (int i = 0; i < count; ++i)
        printf(" %u", values[i]);
    printf("\n");
    return 0;
}

static int command(const char *link, int first, int count)
{
    int fd = make_pair(link);
    char go[16];
    if (!fgets(go, sizeof go, stdin))
        return 2;
    modbus_t *ctx = context_on(fd);
    int failed = print_registers(ctx, first, count);
    if (modbus_write_register(ctx, first + 1, WRITTEN_VALUE) != 1) {
        printf("write failed: %s\n", modbus_strerror(errno));
        failed = 1;
    }
    failed |= print_registers(ctx, first + 1, 1);
    fflush(stdout);
    modbus_free(ctx);
    close(fd);
    return failed;
}

static int time_requests(const char *device, int speed, int count, int warmup)
{
    modbus_t *ctx = modbus_new_rtu(device, speed, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, SLAVE_ID) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_peer: %s: %s\n", device, modbus_strerror(errno));
        return 2;
    }
    modbus_set_response_timeout(ctx, 2, 0);
    uint16_t values[10];
    for (int i = 0; i < warmup + count; ++i) {
        long long start = now_ns();
        if (modbus_read_registers(ctx, 0, 10, values) != 10) {
            fprintf(stderr, "modbus_peer: request %d: %s\n", i, modbus_strerror(errno));
            return 1;
        }
        if (i >= warmup)
            printf("%lld\n", now_ns() - start);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "slave") == 0)
        return serve(argv[2]);
    if (argc == 5 && strcmp(argv[1], "master") == 0)
        return command(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc == 6 && strcmp(argv[1], "client") == 0)
        return time_requests(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    fprintf(stderr, "usage: modbus_peer slave LINK | master LINK FIRST COUNT | client DEVICE SPEED COUNT WARMUP\n");
    return 2;
}

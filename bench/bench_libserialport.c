/* The benchmark's libserialport client, configured as a user would for this device.
 *   bench_libserialport PORT N blocking|next [--drain]
 *   bench_libserialport PORT N open
 * blocking: sp_blocking_read of 1024 bytes with the 1324 ms total timeout (it has no gap timeout);
 * next: the window built from sp_blocking_read_next (100 ms gap after the first byte), the time
 * left rounded up to whole milliseconds (its timeouts have no finer unit), so it never ends early.
 * One CSV line per exchange: start_ns,end_ns,cpu_ns,bytes,wakes. open: one line per open and
 * close with the line settings, in microseconds. */
#include <libserialport.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exchange_clock.h"

static int window_next(struct sp_port* port, char* buffer) {
    const int64_t end_total = now_ns() + 1324 * 1000000LL;
    int got = 0;
    while (got < 1024) {
        int64_t left_ms = (end_total - now_ns() + 999999) / 1000000;
        if (got > 0 && left_ms > 100) {
            left_ms = 100;
        }
        if (left_ms <= 0) {
            break;
        }
        const int n = sp_blocking_read_next(port, buffer + got, 1024 - got, (unsigned)left_ms);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    return got;
}

/* 9600 8N1, no flow control, DTR and RTS off: the line every client sets. */
static void configure(struct sp_port* port) {
    sp_set_baudrate(port, 9600);
    sp_set_bits(port, 8);
    sp_set_parity(port, SP_PARITY_NONE);
    sp_set_stopbits(port, 1);
    sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE);
    sp_set_dtr(port, SP_DTR_OFF);
    sp_set_rts(port, SP_RTS_OFF);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: bench_libserialport PORT N blocking|next [--drain]\n");
        return 2;
    }
    const long n = atol(argv[2]);
    if (strcmp(argv[3], "open") == 0) {
        for (long i = 0; i < n; ++i) {
            const int64_t t0 = now_ns();
            struct sp_port* p = NULL;
            if (sp_get_port_by_name(argv[1], &p) != SP_OK ||
                sp_open(p, SP_MODE_READ_WRITE) != SP_OK) {
                fprintf(stderr, "libserialport: %s\n", sp_last_error_message());
                return 3;
            }
            configure(p);
            sp_close(p);
            sp_free_port(p);
            printf("%.1f\n", (double)(now_ns() - t0) / 1000.0);
        }
        return 0;
    }
    const int next = strcmp(argv[3], "next") == 0;
    const int drain = argc > 4 && strcmp(argv[4], "--drain") == 0;
    struct sp_port* port = NULL;
    if (sp_get_port_by_name(argv[1], &port) != SP_OK ||
        sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        fprintf(stderr, "libserialport: %s\n", sp_last_error_message());
        return 3;
    }
    configure(port);
    static const char frame[] = "\xAA\xFA\xAA\r\n";
    char buffer[1024];
    for (long i = 0; i < n; ++i) {
        const long wakes0 = wakes();
        const int64_t cpu0 = cpu_ns();
        const int64_t t0 = now_ns();
        sp_blocking_write(port, frame, 5, 0);
        const int got =
            next ? window_next(port, buffer) : sp_blocking_read(port, buffer, 1024, 1324);
        const int64_t t1 = now_ns();
        const int64_t cpu1 = cpu_ns();
        const long wakes1 = wakes();
        printf("%lld,%lld,%lld,%d,%ld\n", (long long)t0, (long long)t1, (long long)(cpu1 - cpu0),
               got, wakes1 - wakes0);
        if (drain) {
            window_next(port, buffer);
        }
    }
    sp_close(port);
    sp_free_port(port);
    return 0;
}

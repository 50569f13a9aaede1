/* Prints the Zelvo device's version and settings.
 *
 *     cc -o zelvo-version zelvo-version.c $(pkg-config --cflags --libs zelvodll)
 *     ./zelvo-version /dev/ttyUSB0
 *
 * Each command is one exchange: the frame goes out, and the reply is what arrives within one
 * read window, copied into a buffer the caller owns. */
#include <errno.h>
#include <stdio.h>

#include <ZelvoDll.h>

/* One command's reply, or why there is none. Returns 0 when a reply came. */
static int show(const char* what, ZelvoPort* port, int32_t n, const char* reply) {
    if (n < 0) {
        fprintf(stderr, "%s: %s\n", what, ZelvoErrorText(port));
        return 1;
    }
    if (n == 0) {
        fprintf(stderr, "%s: no reply within the read window\n", what);
        return 1;
    }
    printf("%-9s %.*s", what, (int)n, reply);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT   (/dev/ttyUSB0, rfc2217://HOST:PORT, ...)\n", argv[0]);
        return 2;
    }
    ZelvoPort* port = ZelvoOpen(argv[1]);
    if (port == NULL) {
        int error = errno;
        fprintf(stderr, "%s (errno %d)\n", ZelvoErrorText(NULL), error);
        return 3;
    }
    char reply[ZELVO_REPLY_MAX_LENGTH];
    int failed = show("version:", port, ZelvoGetVer(port, reply, sizeof reply), reply);
    failed |= show("settings:", port, ZelvoReadSet(port, reply, sizeof reply), reply);
    ZelvoClose(port);
    return failed;
}

/* A second host process for exclusivity tests, written in C against the public header.
 *   port_probe open PATH   try to open PATH, print 1 or 0, close, exit
 *   port_probe hold PATH   open PATH, print 1 or 0, hold it until standard input closes
 *   port_probe why PATH    try ZelvoOpen(PATH): print 1, or 0, errno and the reason, a line */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "ZelvoDll.h"

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "why") == 0) {
        ZelvoPort* port = ZelvoOpen(argv[2]);
        if (port != NULL) {
            printf("1\n");
            ZelvoClose(port);
        } else {
            const int error = errno;
            printf("0 %d %s\n", error, ZelvoErrorText(NULL));
        }
        return 0;
    }
    if (argc != 3 || (strcmp(argv[1], "open") != 0 && strcmp(argv[1], "hold") != 0)) {
        fprintf(stderr, "usage: port_probe open|hold|why PATH\n");
        return 2;
    }
    const bool opened = OpenCommPort(argv[2]);
    printf("%d\n", opened ? 1 : 0);
    fflush(stdout);
    if (strcmp(argv[1], "hold") == 0) {
        while (getchar() != EOF) {
        }
    }
    CloseCommPort();
    return 0;
}

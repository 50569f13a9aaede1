/* A tiny host built against an installed ZelvoDll. With a port name it asks the version. */
#include <stdio.h>

#include <ZelvoDll.h>

int main(int argc, char** argv) {
    if (test() != 3) {
        return 1;
    }
    if (argc < 2) {
        printf("loaded, test() = 3\n");
        return 0;
    }
    if (!OpenCommPort(argv[1])) {
        return 3;
    }
    char* reply = GetVer();
    printf("%.*s", (int)ReplyLength(reply), reply);
    ReleaseReply(reply);
    CloseCommPort();
    return 0;
}

/* A C host linked against the import library, calling through the header's declarations. */
#include <stdio.h>
#include <string.h>

#include "ZelvoDll.h"

int main(void) {
    int failed = 0;
    failed += test() != 3;
    failed += CloseCommPort() != false;
    failed += WriteSet("1234x67", 0, 0, NULL) != NULL;
    failed += strcmp(GetErrorText(), "'x' is not a valid integer value") != 0;
    char* reply = PortRead();
    failed += reply == NULL || ReplyLength(reply) != 0;
    ReleaseReply(reply);
    printf("import library host: %d passed, %d failed\n", 5 - failed, failed);
    return failed == 0 ? 0 : 1;
}

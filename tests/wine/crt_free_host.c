/* A host as an MSVC-style toolchain builds it from the Windows kit alone: compiled by clang-cl
 * as C (/TC) and as C++ (/TP), linked by lld-link against the kit's ZelvoDll.lib with no C
 * runtime and no SDK (the few kernel32 calls are declared here), run under Wine.
 *   crt_free_host.exe       (the simulated device behind COM1) */
#include "ZelvoDll.h"

#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
#ifdef __cplusplus
}
#endif

static unsigned long length_of(const char* text) {
    unsigned long n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

static void say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), text, length_of(text), &written, 0);
}

static int failures = 0;

static void check(int ok, const char* what) {
    say(ok ? "ok     " : "FAILED ");
    say(what);
    say("\r\n");
    failures += !ok;
}

static int same(const char* a, int length, const char* b) {
    int i = 0;
    for (; i < length; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
    }
    return b[length] == '\0';
}

#ifdef __cplusplus
extern "C"
#endif
    void
    start(void) {
    static const char version[] = "ZELVO-SIM 1.0.0\r\n";
    char buffer[64];
    check(test() == 3, "test()");
    check(OpenCommPort("COM1"), "OpenCommPort(COM1)");
    char* reply = GetVer();
    check(reply != 0 && same(reply, ReplyLength(reply), version), "GetVer");
    ReleaseReply(reply);
    check(CloseCommPort(), "CloseCommPort");
    ZelvoPort* port = ZelvoOpen("COM1");
    check(port != 0, "ZelvoOpen(COM1)");
    int32_t n = ZelvoGetVer(port, buffer, (int32_t)sizeof buffer);
    check(n > 0 && same(buffer, n, version), "ZelvoGetVer");
    check(ZelvoClose(port), "ZelvoClose");
    say(failures == 0 ? "crt-free host: all passed\r\n" : "crt-free host: FAILED\r\n");
    ExitProcess(failures == 0 ? 0 : 1);
}

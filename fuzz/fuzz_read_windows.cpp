// A device that sends arbitrary bytes and goes away: read windows until the line is empty must
// return every byte once, in order, at most 1024 a window, with zeros after the data.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZelvoDll.h"
#include "fuzz_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) {
        return 0;  // stays within one pipe buffer, so the writes below never block
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    // Written in pieces whose sizes the input's first byte picks.
    const std::size_t piece = 1 + (size ? data[0] : 0) * 7;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        if (::write(fds[1], data + at, n) != static_cast<ssize_t>(n)) {
            std::abort();
        }
    }
    ::close(fds[1]);
    zelvo::fuzz::set_next_port(fds[0]);
    if (!OpenCommPort("fuzz")) {
        std::abort();
    }
    std::vector<std::uint8_t> received;
    for (std::size_t window = 0; window <= size / ZELVO_REPLY_MAX_LENGTH + 2; ++window) {
        char* reply = PortRead();
        const std::int32_t n = ReplyLength(reply);
        if (n < 0 || n > ZELVO_REPLY_MAX_LENGTH) {
            std::abort();
        }
        for (int i = n; i < ZELVO_REPLY_BUFFER_SIZE; ++i) {
            if (reply[i] != 0) {
                std::abort();
            }
        }
        received.insert(received.end(), reply, reply + n);
        ReleaseReply(reply);
        if (n == 0) {
            break;
        }
    }
    if (received.size() != size || (size && std::memcmp(received.data(), data, size) != 0)) {
        std::abort();
    }
    CloseCommPort();
    return 0;
}

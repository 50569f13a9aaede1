/*
 * Gets from the data pointer the host holds back to the block around it, so the length can be read
 * and the block freed from that pointer alone. Only pointers that came from allocate_reply may be
 * passed back in, since nothing here can tell another pointer apart.
 */
#include "serial/reply_buffer.h"

#include <cstdint>
#include <cstdlib>

#include "ZelvoDll.h"
#include "platform/hot_path.h"
#include "transport/read_window.h"

namespace zelvo::serial {
namespace {

struct ReplyBlock {
    std::int32_t length;
    // Keeps data on a 16-byte boundary, as malloc would have placed it.
    alignas(16) char data[kReplyBufferSize];
};
static_assert(kReplyBufferSize == ZELVO_REPLY_BUFFER_SIZE);
static_assert(transport::kWindowCapacity == ZELVO_REPLY_MAX_LENGTH);
static_assert(transport::kWindowCapacity + ZELVO_REPLY_MAX_LENGTH <= kReplyBufferSize,
              "received data must be followed by zero bytes");

// With a 4-byte length padded to the 16-byte boundary, data starts at offset 16, so this steps
// back 16 bytes.
ReplyBlock* block_of(const char* reply) {
    return reinterpret_cast<ReplyBlock*>(const_cast<char*>(reply) - offsetof(ReplyBlock, data));
}

}  // namespace

char* allocate_reply() {
    // calloc supplies both the starting length of 0 and the zero bytes after the received data.
    auto* block = static_cast<ReplyBlock*>(std::calloc(1, sizeof(ReplyBlock)));
    return block == nullptr ? nullptr : block->data;
}

void set_reply_length(char* reply, std::size_t length) {
    block_of(reply)->length = static_cast<std::int32_t>(length);
}

ZELVO_HOT_PATH char* read_reply(Port* port) {
    char* reply = allocate_reply();
    if (reply != nullptr && port != nullptr) {
        const std::size_t received =
            port->read(reinterpret_cast<std::uint8_t*>(reply), transport::kWindowCapacity);
        set_reply_length(reply, received);
    }
    return reply;
}

ZELVO_HOT_PATH void free_reply(char* reply) {
    if (reply != nullptr) {
        std::free(block_of(reply));
    }
}

ZELVO_HOT_PATH std::int32_t reply_length(const char* reply) {
    return reply == nullptr ? 0 : block_of(reply)->length;
}

}  // namespace zelvo::serial

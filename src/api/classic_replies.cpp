// The classic reply buffers, given back and measured.
#include "ZelvoDll.h"
#include "platform/hot_path.h"
#include "serial/reply_buffer.h"

using namespace zelvo;

extern "C" ZELVO_HOT_PATH ZELVO_API void ZELVO_CALL ReleaseReply(char* reply) {
    serial::free_reply(reply);
}

extern "C" ZELVO_HOT_PATH ZELVO_API int32_t ZELVO_CALL ReplyLength(const char* reply) {
    return serial::reply_length(reply);
}

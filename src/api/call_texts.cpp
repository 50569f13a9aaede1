#include "api/call_texts.h"

namespace zelvo::api {
namespace {

// Per thread: a host that calls from several threads reads the reason for its own thread's
// latest refusal, which another thread's call cannot overwrite in between.
thread_local ErrorText t_classic_error_text;
thread_local ErrorText t_open_error_text;

}  // namespace

ErrorText& classic_error_text() {
    return t_classic_error_text;
}

ErrorText& open_error_text() {
    return t_open_error_text;
}

}  // namespace zelvo::api

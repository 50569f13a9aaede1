// The per-thread texts of the calls that have no port to keep a reason on.
#pragma once

#include "common/error_text.h"

namespace zelvo::api {

// The text GetErrorText returns: the latest refusal of a classic call made on this thread.
ErrorText& classic_error_text();

// Why the latest ZelvoOpen on this thread failed.
ErrorText& open_error_text();

}  // namespace zelvo::api

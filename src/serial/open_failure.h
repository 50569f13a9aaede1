// The text that says why a port could not be opened, for both APIs.
#pragma once

#include "common/error_text.h"

namespace zelvo::serial {

// Records in text() "cannot open NAME: WHAT<the system's reason>" from the platform's latest
// error (or the transport's own detail, where it gave one; WHAT is left out before a detail that
// is a whole reason), or "cannot open NAME: not a serial
// device" for a name that is none. A long name is shortened so that the reason is kept whole.
// errno (and the last-error value) are left as they were: the per-thread text is reached only
// once they are saved, since the first use of a thread's storage may reset the last-error value
// on Windows.
void describe_open_failure(ErrorText& (*text)(), const char* name, const char* what);

}  // namespace zelvo::serial

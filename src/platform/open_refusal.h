// Why a local device could not be opened, in words a user can act on: who holds it, whose it
// is and how to be let in. One implementation per backend.
#pragma once

namespace zelvo::platform {

// Writes the account of the failed open of the local device name with the system's error into
// out (size at least 1): "in use by pid 4242 (zelvo)", "Permission denied: /dev/ttyUSB0 belongs
// to the group dialout (mode 0660); add the user to it: ...". False, with out untouched, where
// there is nothing to add to the system's own text. The system's error is left as it was.
bool explain_open_refusal(const char* name, int error, char* out, unsigned size);

// Whether the system's error says that no device has that name (ENOENT; ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND).
bool is_no_such_device_error(int error);

}  // namespace zelvo::platform

// The system's error values and process facts, one implementation per backend: errno on POSIX,
// the last-error value on Windows.
#pragma once

namespace zelvo::platform {

// The error the latest failing call on this thread left.
int last_system_error();

// Sets errno, or the last-error value on Windows.
void set_system_error(int error);

// The error value for a name that is not a serial device: ENOTTY, or ERROR_INVALID_HANDLE.
int not_a_serial_device_error();

// The error value of a call that an interrupt ended: ECANCELED, or ERROR_OPERATION_ABORTED.
int cancelled_error();

// Sets the error value for a malformed port name: EINVAL, or ERROR_INVALID_NAME.
void set_invalid_name_error();

// Sets the error value for a device name that names no present device: ENOENT, or
// ERROR_FILE_NOT_FOUND.
void set_not_found_error();

// Sets the error value for a device name that names several present devices: ENOTUNIQ (a name
// that is not unique), or ERROR_DUP_NAME.
void set_ambiguous_name_error();

// The system's description of an error value, cut to fit size (which is at least 1). The
// system's error value is left as it was.
void describe_system_error(int error, char* out, unsigned size);

// This process's id. A transport inherited through fork() belongs to the process that opened
// it: in a child it only releases its descriptors, and never purges the line, drops its modem
// lines, clears its exclusivity or wakes the opener's waits.
long current_process_id();

// Has handler run in the child after every fork() (POSIX; nothing on Windows). Registered once
// however often it is called.
void call_in_fork_child(void (*handler)());

}  // namespace zelvo::platform

// The system's error values, one implementation per backend: errno on POSIX, the last-error
// value on Windows. Every error the library reports is set through here, and kept across
// clean-up with SavedSystemError.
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

// Sets the error value for a call that memory ran out for: ENOMEM, or ERROR_NOT_ENOUGH_MEMORY.
void set_out_of_memory_error();

// Sets the error value for an option the server refused, or a negotiation it never answered.
void set_protocol_error(bool refused);

// Sets the error value for a server that broke the protocol (a subnegotiation without end):
// EPROTO, or WSAEPROTOTYPE on Windows.
void set_protocol_violation_error();

// Sets the error value for line settings the server did not take (EINVAL,
// ERROR_INVALID_PARAMETER), as a local device that refuses them.
void set_settings_refused_error();

// Sets the error value for a port held by another program or a server busy with another
// client: EBUSY, or ERROR_BUSY.
void set_busy_error();

// The system's description of an error value, cut to fit size (which is at least 1). The
// system's error value is left as it was.
void describe_system_error(int error, char* out, unsigned size);

// All of this thread's error state: errno, and on Windows the last-error value beside it.
struct SystemErrorState {
    int error_number;
    unsigned long last_error;
};
SystemErrorState current_error_state();
void restore_error_state(const SystemErrorState& state);

// Keeps the error state across a scope, so that the error of a failed system call survives the
// clean-up and the formatting that follow it.
class SavedSystemError {
  public:
    SavedSystemError() : state_(current_error_state()) {}
    ~SavedSystemError() { restore_error_state(state_); }
    SavedSystemError(const SavedSystemError&) = delete;
    SavedSystemError& operator=(const SavedSystemError&) = delete;

  private:
    SystemErrorState state_;
};

}  // namespace zelvo::platform

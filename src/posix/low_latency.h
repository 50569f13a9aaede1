// The driver's low-latency mode (ASYNC_LOW_LATENCY): a USB adapter's driver then hands received
// bytes over at once instead of holding them for its latency timer (ftdi_sio: 16 ms, set to 1 ms
// in this mode), so a read window sees each byte when it came.
#pragma once

namespace zelvo::platform {

// Turns the mode on where the driver has it: true when this call turned it on (close turns it
// off again); false when it was on already or the driver has no such setting (a
// pseudo-terminal, CDC-ACM), which is no failure. errno is left as it was.
bool turn_on_low_latency(int fd);

// Turns the mode off again, as far as the device still allows (it may have gone away).
void turn_off_low_latency(int fd);

}  // namespace zelvo::platform

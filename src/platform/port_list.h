// The serial ports of this machine, as the system lists them; nothing is opened.
#pragma once

namespace zelvo::platform {

// One port, its texts valid during the visit: the name a host opens (/dev/ttyUSB0, COM3), the
// USB vendor:product in lower-case hex and the adapter's serial number ("" where unknown or not
// USB), and a description (the adapter's maker and product, or the driver behind the port).
struct PortEntry {
    const char* name;
    const char* usb_id;
    const char* serial;
    const char* description;
};

// Calls visit for every serial port, in the order of their names (COM2 before COM10). Linux:
// every terminal in /sys/class/tty with a device behind it, less the legacy UART slots that
// have no hardware. Windows: the ports the registry's SERIALCOMM map lists, described by
// SetupAPI where it knows them. False when memory ran out before the list was whole.
bool for_each_serial_port(void (*visit)(void* context, const PortEntry& entry), void* context);

}  // namespace zelvo::platform

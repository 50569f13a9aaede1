/*
 * Reads the vendor, product and, where one exists, serial number out of a Windows device instance
 * id, searching an upper-cased copy and taking the serial from the original.
 */
#include "device_instance_id.h"

#include <algorithm>
#include <cctype>

namespace zelvo::cli {
namespace {

bool is_hex4(const std::string& text, std::size_t at) {
    return at + 4 <= text.size() &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

UsbIdentity usb_identity_of(const std::string& instance_id) {
    std::string id = instance_id;  // ids compare without regard to case
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto vid = id.find("VID_");
    const auto pid = id.find("PID_");
    // Both fields must be present with four hex digits each, or the whole identity stays empty.
    if (vid == std::string::npos || pid == std::string::npos || !is_hex4(id, vid + 4) ||
        !is_hex4(id, pid + 4)) {
        return {};
    }
    UsbIdentity identity;
    identity.usb_id = id.substr(vid + 4, 4) + ":" + id.substr(pid + 4, 4);
    std::transform(identity.usb_id.begin(), identity.usb_id.end(), identity.usb_id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Upper-casing keeps the length, so positions in id hold in instance_id too.
    const auto last = instance_id.rfind('\\');
    const std::string tail = last == std::string::npos ? "" : instance_id.substr(last + 1);
    // In USB\VID_0403&PID_6001\A10K5XYZ the first backslash from index 4 on and the last are both
    // at 21, so exactly one part follows the ids.
    if (id.rfind("USB\\", 0) == 0 && id.find('\\', 4) == last && !tail.empty() &&
        tail.find('&') == std::string::npos) {
        identity.serial_number = tail;  // as the device reports it, case kept
    }
    return identity;
}

}  // namespace zelvo::cli

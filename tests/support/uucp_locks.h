// The UUCP lock files of a device, as the programs that share a machine read and write them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace zelvo::tests {

inline const std::string kLockFolder = "/var/lock";

// LCK..<path without /dev/, further / as _>, in the lock folder.
inline std::string uucp_lock_path(const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return kLockFolder + "/LCK.." + name;
}

// The pid the device's name lock holds, or -1 when there is none.
inline long uucp_lock_pid(const std::string& device) {
    std::ifstream in(uucp_lock_path(device));
    long pid = -1;
    if (!(in >> pid)) {
        return -1;
    }
    return pid;
}

// Writes a lock as another program would (HDB: ten right-aligned digits and a newline).
inline void write_uucp_lock(const std::string& file, long pid) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out != nullptr) {
        std::fprintf(out, "%10ld\n", pid);
        std::fclose(out);
    }
}

// Whether this user can take locks here at all.
inline bool lock_folder_writable() {
    return ::access(kLockFolder.c_str(), W_OK) == 0;
}

}  // namespace zelvo::tests

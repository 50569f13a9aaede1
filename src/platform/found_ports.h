// What both backends' port listings build: the ports found, held until they are visited in
// the order of their names.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/port_list.h"

namespace zelvo::platform {

// One port a listing found, with room for its texts.
struct FoundPort {
    char name[72];
    char usb_id[16];
    char serial[128];
    char description[256];
};

// The ports found so far, in a buffer that grows as the listing goes (malloc and realloc: the
// library links no C++ runtime).
class FoundPorts {
  public:
    FoundPorts() = default;
    FoundPorts(const FoundPorts&) = delete;
    FoundPorts& operator=(const FoundPorts&) = delete;
    ~FoundPorts() { std::free(ports_); }

    // A new entry, all zero; null once memory ran out, and the list is then not whole.
    FoundPort* add() {
        if (count_ == room_) {
            const std::size_t room = room_ == 0 ? 16 : 2 * room_;
            auto* more = static_cast<FoundPort*>(std::realloc(ports_, room * sizeof(FoundPort)));
            if (more == nullptr) {
                whole_ = false;
                return nullptr;
            }
            ports_ = more;
            room_ = room;
        }
        FoundPort* port = &ports_[count_++];
        std::memset(port, 0, sizeof *port);
        return port;
    }

    std::size_t size() const { return count_; }
    FoundPort& operator[](std::size_t i) { return ports_[i]; }

    // Visits every port, sorted by compare (which gets two FoundPort pointers); says whether
    // the list is whole.
    bool visit_sorted(int (*compare)(const void*, const void*),
                      void (*visit)(void* context, const PortEntry& entry), void* context) {
        if (count_ > 0) {
            std::qsort(ports_, count_, sizeof(FoundPort), compare);
        }
        for (std::size_t i = 0; i < count_; ++i) {
            const FoundPort& p = ports_[i];
            visit(context, PortEntry{p.name, p.usb_id, p.serial, p.description});
        }
        return whole_;
    }

  private:
    FoundPort* ports_ = nullptr;
    std::size_t count_ = 0;
    std::size_t room_ = 0;
    bool whole_ = true;
};

}  // namespace zelvo::platform

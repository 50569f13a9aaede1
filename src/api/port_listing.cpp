// ZelvoListPorts: the machine's serial ports as plain text, one line each.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ZelvoDll.h"
#include "platform/error_values.h"
#include "platform/port_list.h"

namespace {

// The list as it is built: grown on the heap, counted when memory runs out.
struct ListText {
    char* text = nullptr;
    std::size_t size = 0;
    std::size_t room = 0;
    bool short_of_memory = false;

    void add(const char* part, std::size_t n) {
        if (size + n + 1 > room) {
            std::size_t wanted = room == 0 ? 1024 : room;
            while (size + n + 1 > wanted) {
                wanted *= 2;
            }
            auto* more = static_cast<char*>(std::realloc(text, wanted));
            if (more == nullptr) {
                short_of_memory = true;
                return;
            }
            text = more;
            room = wanted;
        }
        std::memcpy(text + size, part, n);
        size += n;
        text[size] = '\0';
    }
    // A field: tabs and line ends inside it become spaces, so every line keeps its four fields.
    void field(const char* value, char end) {
        for (const char* p = value; *p != '\0'; ++p) {
            const char c = *p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p;
            add(&c, 1);
        }
        add(&end, 1);
    }
};

void add_port(void* context, const zelvo::platform::PortEntry& port) {
    auto& list = *static_cast<ListText*>(context);
    list.field(port.name, '\t');
    list.field(port.usb_id, '\t');
    list.field(port.serial, '\t');
    list.field(port.description, '\n');
}

}  // namespace

extern "C" ZELVO_API int32_t ZELVO_CALL ZelvoListPorts(char* buffer, int32_t capacity) {
    if (capacity < 0 || (buffer == nullptr && capacity > 0)) {
        return ZELVO_REFUSED;
    }
    ListText list;
    list.add("", 0);
    const bool whole = zelvo::platform::for_each_serial_port(add_port, &list);
    if (!whole || list.short_of_memory || list.text == nullptr || list.size >= INT32_MAX) {
        std::free(list.text);
        zelvo::platform::set_out_of_memory_error();
        return ZELVO_REFUSED;
    }
    const auto needed = static_cast<int32_t>(list.size + 1);
    if (capacity >= needed) {
        std::memcpy(buffer, list.text, list.size + 1);
    }
    std::free(list.text);
    return needed;
}

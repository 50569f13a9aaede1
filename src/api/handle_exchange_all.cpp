// ZelvoExchangeAll: one exchange on each of many ports, from one thread, in one window's time.
#include <algorithm>

#include "ZelvoDll.h"
#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/owned_arrays.h"
#include "serial/exchange_all.h"
#include "serial/handle_table.h"
#include "serial/transfer_results.h"
#include "transport/read_window.h"

using namespace zelvo;

namespace {

// The loops over a call's ports load each next batch of ports' fields in one go, so that the
// loads overlap rather than stall each turn.
constexpr std::size_t kBatch = 32;

// A port the call holds locked, and where the call names it.
struct Held {
    serial::Port* port;
    std::size_t index;
};

// At the start of each batch of a loop over held ports (at i): the next batch's, and at the
// first, the first batch's too.
void prefetch_ports(const Held* held, std::size_t i, std::size_t n) {
    if (i % kBatch != 0) {
        return;
    }
    const std::size_t end = i + 2 * kBatch < n ? i + 2 * kBatch : n;
    for (std::size_t k = i == 0 ? 0 : i + kBatch; k < end; ++k) {
        held[k].port->prefetch();
    }
}

}  // namespace

extern "C" ZELVO_HOT_PATH ZELVO_API int32_t ZELVO_CALL
ZelvoExchangeAll(ZelvoPort* const* ports, const void* const* frames, const int32_t* lengths,
                 void* const* buffers, const int32_t* capacities, int32_t* results, int32_t count) {
    if (count < 0 || count > static_cast<int32_t>(serial::kMaxOpenPorts)) {
        return ZELVO_REFUSED;
    }
    if (count == 0) {
        return 0;
    }
    if (ports == nullptr || buffers == nullptr || capacities == nullptr || results == nullptr ||
        (frames != nullptr && lengths == nullptr)) {
        return ZELVO_REFUSED;
    }
    const auto n = static_cast<std::size_t>(count);
    serial::PortsInUse in_use(ports, n);
    platform::OwnedArrays<serial::Exchange, Held> arrays(n);
    if (!in_use.allocated() || !arrays.allocated()) {
        platform::set_out_of_memory_error();
        return ZELVO_REFUSED;
    }
    serial::Exchange* const exchanges = arrays.get<0>();
    Held* const held = arrays.get<1>();
    // Each port's lock, taken in one order (by address), so that two calls on overlapping sets
    // never wait on each other in a circle. A port named twice refuses the call.
    std::size_t named = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (in_use.ports()[i] != nullptr) {
            held[named++] = Held{in_use.ports()[i], i};
        }
    }
    std::sort(held, held + named, [](const Held& a, const Held& b) { return a.port < b.port; });
    for (std::size_t i = 1; i < named; ++i) {
        if (held[i].port == held[i - 1].port) {
            return ZELVO_REFUSED;
        }
    }
    for (std::size_t i = 0; i < named; ++i) {
        prefetch_ports(held, i, named);
        held[i].port->mutex().lock();
        held[i].port->begin_call();  // a cancel of this port ends its part of the call
    }
    for (std::size_t i = 0; i < n; ++i) {
        serial::Port* port = in_use.ports()[i];
        serial::Exchange& e = exchanges[i];
        e = serial::Exchange{nullptr, nullptr, 0, nullptr, 0, ZELVO_REFUSED};
        if (port == nullptr || !serial::buffer_acceptable(*port, buffers[i], capacities[i])) {
            continue;  // not an open port, or refused with its reason
        }
        // A null frame only reads; another is refused as ZelvoWrite refuses it.
        const void* frame = frames != nullptr ? frames[i] : nullptr;
        const std::optional<std::size_t> size =
            frame != nullptr ? serial::accepted_frame(*port, frame, lengths[i])
                             : std::optional<std::size_t>(0);
        if (!size) {
            continue;
        }
        e.port = port;
        e.frame = static_cast<const std::uint8_t*>(frame);
        e.frame_size = *size;
        e.buffer = static_cast<std::uint8_t*>(buffers[i]);
        e.capacity = std::min(static_cast<std::size_t>(capacities[i]), transport::kWindowCapacity);
    }
    const bool done = serial::exchange_all(exchanges, n);  // out of memory: nothing sent
    if (done) {
        for (std::size_t i = 0; i < n; ++i) {
            results[i] = exchanges[i].result;
        }
    }
    // Windows read on other threads set their errors there: the caller's is the last failing
    // port's recorded one (each failing port's text is its recorded one already).
    std::size_t last_failed = n;
    int last_error = 0;
    for (std::size_t i = 0; i < named; ++i) {
        prefetch_ports(held, i, named);
        serial::Port* port = held[i].port;
        const std::size_t index = held[i].index;
        if (done && exchanges[index].port != nullptr &&
            port->last_end() == transport::ReadEnd::device_gone &&
            (last_failed == n || index > last_failed)) {
            last_failed = index;
            last_error = port->last_error();
        }
        port->end_call();
        port->mutex().unlock();
    }
    if (last_failed != n) {
        platform::set_system_error(last_error);
    }
    return done ? 0 : ZELVO_REFUSED;
}

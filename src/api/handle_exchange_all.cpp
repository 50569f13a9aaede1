// ZelvoExchangeAll: one exchange on each of many ports, from one thread, in one window's time.
#include <algorithm>

#include "ZelvoDll.h"
#include "platform/error_values.h"
#include "platform/owned_array.h"
#include "serial/exchange_all.h"
#include "serial/handle_table.h"
#include "serial/transfer_results.h"
#include "transport/read_window.h"

using namespace zelvo;

namespace {

// The loops over a call's ports load each next batch of ports' fields in one go, so that the
// loads overlap rather than stall each turn.
constexpr std::size_t kBatch = 32;

serial::Port* port_of(serial::Port* port) {
    return port;
}
serial::Port* port_of(const serial::PortInUse& in_use) {
    return in_use.get();
}

// At the start of each batch of a loop over items (at i): the next batch's ports, and at the
// first, the first batch's too.
template <typename Item>
void prefetch_ports(const Item* items, std::size_t i, std::size_t n) {
    if (i % kBatch != 0) {
        return;
    }
    const std::size_t end = i + 2 * kBatch < n ? i + 2 * kBatch : n;
    for (std::size_t k = i == 0 ? 0 : i + kBatch; k < end; ++k) {
        if (serial::Port* port = port_of(items[k])) {
            port->prefetch();
        }
    }
}

}  // namespace

extern "C" ZELVO_API int32_t ZELVO_CALL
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
    platform::OwnedArray<serial::PortInUse> in_use(n, [ports](std::size_t i) { return ports[i]; });
    platform::OwnedArray<serial::Exchange> exchanges(n);
    platform::OwnedArray<serial::Port*> order(n);
    if (!in_use.allocated() || !exchanges.allocated() || !order.allocated()) {
        platform::set_out_of_memory_error();
        return ZELVO_REFUSED;
    }
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = in_use[i].get();
    }
    // Each port's lock, taken in one order (by address), so that two calls on overlapping sets
    // never wait on each other in a circle. A port named twice refuses the call.
    std::sort(order.begin(), order.end());
    bool twice = false;
    bool refused = false;
    std::size_t locked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        prefetch_ports(order.data(), i, n);
        if (order[i] == nullptr) {
            continue;
        }
        if (i > 0 && order[i] == order[i - 1]) {
            twice = true;
            continue;
        }
        order[i]->mutex().lock();
        order[i]->begin_call();  // a cancel of this port ends its part of the call
        order[locked++] = order[i];
    }
    if (!twice) {
        for (std::size_t i = 0; i < n; ++i) {
            serial::Port* port = in_use[i].get();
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
            e.capacity =
                std::min(static_cast<std::size_t>(capacities[i]), transport::kWindowCapacity);
        }
        refused = !serial::exchange_all(exchanges.data(), n);  // out of memory: nothing sent
    }
    if (!twice && !refused) {
        serial::Port* last_failed = nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            prefetch_ports(in_use.data(), i, n);
            results[i] = exchanges[i].result;
            serial::Port* port = exchanges[i].port;
            if (port != nullptr && port->last_end() == transport::ReadEnd::device_gone) {
                last_failed = port;
            }
        }
        // Windows read on other threads set their errors there: the caller's is the last
        // failing port's recorded one.
        if (last_failed != nullptr) {
            last_failed->restore_last_error();
        }
    }
    for (std::size_t i = 0; i < locked; ++i) {
        prefetch_ports(order.data(), i, locked);
        order[i]->end_call();
        order[i]->mutex().unlock();
    }
    return twice || refused ? ZELVO_REFUSED : 0;
}

#include "serial/exchange_all.h"

#include "ZelvoDll.h"
#include "platform/owned_array.h"
#include "platform/threads.h"
#include "serial/transfer_results.h"
#include "transport/window_timing.h"

namespace zelvo::serial {
namespace {

void read_alone(void* exchange) {
    auto* e = static_cast<Exchange*>(exchange);
    e->result = read_into(*e->port, e->buffer, static_cast<std::int32_t>(e->capacity));
}

// Every window in one wait; false, with no window begun, when any port cannot share it.
bool read_in_one_wait(Exchange** reading, std::size_t n) {
    platform::OwnedArray<transport::WindowSource*> sources(n);
    platform::OwnedArray<std::uint8_t*> buffers(n);
    platform::OwnedArray<std::size_t> capacities(n);
    platform::OwnedArray<transport::WindowResult> results(n);
    bool shared =
        sources.allocated() && buffers.allocated() && capacities.allocated() && results.allocated();
    std::size_t begun = 0;
    for (; shared && begun < n; ++begun) {
        sources[begun] = reading[begun]->port->begin_shared_window();
        shared = sources[begun] != nullptr;
        buffers[begun] = reading[begun]->buffer;
        capacities[begun] = reading[begun]->capacity;
    }
    if (shared) {
        shared = transport::run_windows(sources.data(), buffers.data(), capacities.data(),
                                        results.data(), n);
    }
    for (std::size_t i = 0; i < begun; ++i) {
        Exchange& e = *reading[i];
        if (sources[i] == nullptr) {
            continue;
        }
        if (!shared) {
            e.port->cancel_shared_window();
            continue;
        }
        const std::size_t received = e.port->end_shared_window(results[i]);
        e.result = received == 0 && e.port->gone() ? ZELVO_DEVICE_GONE
                                                   : static_cast<std::int32_t>(received);
    }
    return shared;
}

}  // namespace

void exchange_all(Exchange* exchanges, std::size_t count) {
    platform::OwnedArray<Exchange*> reading(count);
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Exchange& e = exchanges[i];
        if (e.port == nullptr) {
            continue;
        }
        if (e.frame != nullptr && send_frame(*e.port, e.frame, e.frame_size) < 0) {
            e.result = ZELVO_DEVICE_GONE;
            continue;
        }
        if (e.port->gone()) {
            read_alone(&e);  // fails at once, with the recorded error
        } else if (reading.allocated()) {
            reading[n++] = &e;
        } else {
            read_alone(&e);  // no memory to read together: one after another
        }
    }
    if (n > 0 && !read_in_one_wait(reading.data(), n)) {
        platform::run_together(read_alone, reinterpret_cast<void* const*>(reading.data()), n);
    }
}

}  // namespace zelvo::serial

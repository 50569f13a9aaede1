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

// The whole exchange of a port that opens its device again first.
void send_and_read_alone(void* exchange) {
    auto* e = static_cast<Exchange*>(exchange);
    if (e->frame != nullptr && send_frame(*e->port, e->frame, e->frame_size) < 0) {
        e->result = ZELVO_DEVICE_GONE;
        return;
    }
    read_alone(e);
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

// The ports that are there: every frame sent, then every window read in one wait (or each on a
// thread of its own where they cannot share one).
struct PresentPorts {
    Exchange** exchanges;
    std::size_t count;
};

void exchange_present(PresentPorts& present) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < present.count; ++i) {
        Exchange& e = *present.exchanges[i];
        if (e.frame != nullptr && send_frame(*e.port, e.frame, e.frame_size) < 0) {
            e.result = ZELVO_DEVICE_GONE;
        } else if (e.port->gone()) {
            read_alone(&e);  // fails at once, with the recorded error
        } else {
            present.exchanges[n++] = &e;
        }
    }
    if (n > 0 && !read_in_one_wait(present.exchanges, n)) {
        platform::run_together(read_alone, reinterpret_cast<void* const*>(present.exchanges), n);
    }
}

void exchange_present_task(void* present) {
    exchange_present(*static_cast<PresentPorts*>(present));
}

// One of the call's parts run together: the present ports' exchanges, or one reopening port's.
struct Part {
    void (*run)(void*);
    void* arg;
};

void run_part(void* part) {
    auto* p = static_cast<Part*>(part);
    p->run(p->arg);
}

// The present ports' exchanges on this thread and each reopening port's on a thread of its own,
// all at once.
void exchange_beside_reopens(PresentPorts& present, Exchange** reopening, std::size_t n) {
    platform::OwnedArray<Part> parts(n + 1);
    platform::OwnedArray<void*> part_args(n + 1);
    if (!parts.allocated() || !part_args.allocated()) {
        exchange_present(present);
        for (std::size_t i = 0; i < n; ++i) {  // no memory for the threads: in turn
            send_and_read_alone(reopening[i]);
        }
        return;
    }
    parts[0] = Part{exchange_present_task, &present};
    for (std::size_t i = 0; i < n; ++i) {
        parts[i + 1] = Part{send_and_read_alone, reopening[i]};
    }
    for (std::size_t i = 0; i <= n; ++i) {
        part_args[i] = &parts[i];
    }
    platform::run_together(run_part, part_args.data(), n + 1);  // the present ports here
}

}  // namespace

// A port that must open its device again (a gateway that restarted) takes up to an open's
// time: each such port's exchange runs on a thread of its own, beside the present ports' one
// wait on this thread, so that no reopen holds back another port's window, nor waits for another
// reopen.
void exchange_all(Exchange* exchanges, std::size_t count) {
    // The present ports from the front, the reopening ones from the back.
    platform::OwnedArray<Exchange*> sorted(count);
    if (!sorted.allocated()) {
        // No memory to go together: one exchange after another.
        for (std::size_t i = 0; i < count; ++i) {
            if (exchanges[i].port != nullptr) {
                send_and_read_alone(&exchanges[i]);
            }
        }
        return;
    }
    PresentPorts here{sorted.data(), 0};
    std::size_t reopening = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Exchange& e = exchanges[i];
        if (e.port == nullptr) {
            continue;
        }
        if (e.port->opens_again_when_used()) {
            sorted[count - ++reopening] = &e;
        } else {
            here.exchanges[here.count++] = &e;
        }
    }
    if (reopening == 0) {
        exchange_present(here);
    } else {
        exchange_beside_reopens(here, sorted.data() + count - reopening, reopening);
    }
}

}  // namespace zelvo::serial

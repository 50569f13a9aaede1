#include "serial/exchange_all.h"

#include "ZelvoDll.h"
#include "platform/owned_array.h"
#include "platform/threads.h"
#include "platform/wake.h"
#include "serial/transfer_results.h"
#include "transport/window_timing.h"

namespace zelvo::serial {
namespace {

void read_alone(void* exchange) {
    auto* e = static_cast<Exchange*>(exchange);
    e->result = read_into(*e->port, e->buffer, static_cast<std::int32_t>(e->capacity));
}

// A port's whole exchange on its own: one that opens its device again first, or whose driver
// times its window.
void send_and_read_alone(void* exchange) {
    auto* e = static_cast<Exchange*>(exchange);
    if (e->frame != nullptr) {
        const std::int32_t sent = send_frame(*e->port, e->frame, e->frame_size);
        if (sent < 0) {
            e->result = sent;  // gone or cancelled: nothing read
            return;
        }
    }
    read_alone(e);
}

// Every window in one wait; false, with no window begun, when any port cannot share it.
// call_wake: the wake-up all of the call's waits share (null: this wait takes its own).
bool read_in_one_wait(Exchange** reading, std::size_t n, platform::Wake* call_wake) {
    platform::OwnedArray<transport::WindowSource*> sources(n);
    platform::OwnedArray<std::uint8_t*> buffers(n);
    platform::OwnedArray<std::size_t> capacities(n);
    platform::OwnedArray<transport::WindowResult> results(n);
    bool shared =
        sources.allocated() && buffers.allocated() && capacities.allocated() && results.allocated();
    // The wait's wake-up, which a cancel of a port without one of its own signals (none: such a
    // window runs to its end).
    platform::Wake* wake = !shared                ? nullptr
                           : call_wake != nullptr ? call_wake
                                                  : platform::take_wake();
    std::size_t begun = 0;
    for (; shared && begun < n; ++begun) {
        sources[begun] = reading[begun]->port->begin_shared_window(wake);
        shared = sources[begun] != nullptr;
        buffers[begun] = reading[begun]->buffer;
        capacities[begun] = reading[begun]->capacity;
    }
    if (shared) {
        shared = transport::run_windows(sources.data(), buffers.data(), capacities.data(),
                                        results.data(), n, wake);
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
    if (wake != nullptr && wake != call_wake) {
        platform::give_back_wake(wake);  // after every window's end: no cancel signals it now
    }
    return shared;
}

// A call's ports are served in parts that run together: each group of ports whose windows
// share a wait, and each port that runs alone. A wait's work in a round (its sends, its reads,
// the wait itself) grows with its ports, so a large call spreads its ports over several waits
// of at most kPortsPerWait, each on a thread of its own; a call on no more ports makes one wait,
// on the calling thread.
constexpr std::size_t kPortsPerWait = 128;

struct Group {
    Exchange** exchanges;
    std::size_t count;
    platform::Wake* call_wake;  // see read_in_one_wait
};

// Every frame of the group sent, then the windows of the ports still there read in one wait
// (each on a thread of its own where the system refuses the wait).
void exchange_in_one_wait(void* group) {
    Group& g = *static_cast<Group*>(group);
    std::size_t reading = 0;
    for (std::size_t i = 0; i < g.count; ++i) {
        Exchange& e = *g.exchanges[i];
        const std::int32_t sent =
            e.frame != nullptr ? send_frame(*e.port, e.frame, e.frame_size) : 0;
        if (sent < 0) {
            e.result = sent;  // gone or cancelled: nothing read
        } else if (e.port->gone()) {
            read_alone(&e);  // fails at once, with the recorded error
        } else {
            g.exchanges[reading++] = &e;
        }
    }
    if (reading > 0 && !read_in_one_wait(g.exchanges, reading, g.call_wake)) {
        platform::run_together(read_alone, reinterpret_cast<void* const*>(g.exchanges), reading);
    }
}

struct Part {
    void (*run)(void*);
    void* arg;
};

void run_part(void* part) {
    auto* p = static_cast<Part*>(part);
    p->run(p->arg);
}

// The groups' waits and the lone exchanges, all at once; the first part on this thread.
void run_parts(Group* groups, std::size_t group_count, Exchange** alone, std::size_t alone_count) {
    const std::size_t n = group_count + alone_count;
    platform::OwnedArray<Part> parts(n);
    platform::OwnedArray<void*> part_args(n);
    if (!parts.allocated() || !part_args.allocated()) {
        // No memory for the threads' records: one part after another.
        for (std::size_t i = 0; i < group_count; ++i) {
            exchange_in_one_wait(&groups[i]);
        }
        for (std::size_t i = 0; i < alone_count; ++i) {
            send_and_read_alone(alone[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        parts[i] = i < group_count ? Part{exchange_in_one_wait, &groups[i]}
                                   : Part{send_and_read_alone, alone[i - group_count]};
        part_args[i] = &parts[i];
    }
    platform::run_together(run_part, part_args.data(), n);
}

}  // namespace

void exchange_all(Exchange* exchanges, std::size_t count) {
    // The ports whose windows share a wait from the front, those that run alone (a driver
    // times their windows, or they open their device again first) from the back.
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
    std::size_t shared = 0;
    std::size_t alone = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Exchange& e = exchanges[i];
        if (e.port == nullptr) {
            continue;
        }
        if (e.port->gone() && !e.port->opens_again_when_used()) {
            send_and_read_alone(&e);  // fails at once, with the recorded error
        } else if (e.port->windows_share_waits()) {
            sorted[shared++] = &e;
        } else {
            sorted[count - ++alone] = &e;
        }
    }
    Exchange** lone = sorted.data() + count - alone;
    // The shared ports in waits of nearly equal size, at most kPortsPerWait each.
    const std::size_t waits = (shared + kPortsPerWait - 1) / kPortsPerWait;
    if (waits <= 1 && alone == 0) {
        Group one{sorted.data(), shared, nullptr};
        exchange_in_one_wait(&one);
        return;
    }
    platform::OwnedArray<Group> groups(waits);
    if (!groups.allocated()) {
        Group one{sorted.data(), shared, nullptr};
        run_parts(&one, shared > 0 ? 1 : 0, lone, alone);
        return;
    }
    // Several waits share one wake-up where they can: a descriptor for the call, not one for
    // each wait.
    platform::Wake* call_wake =
        waits > 1 && platform::wake_serves_many_waits() ? platform::take_wake() : nullptr;
    for (std::size_t k = 0, from = 0; k < waits; ++k) {
        const std::size_t size = (shared - from) / (waits - k);
        groups[k] = Group{sorted.data() + from, size, call_wake};
        from += size;
    }
    run_parts(groups.data(), waits, lone, alone);
    if (call_wake != nullptr) {
        platform::give_back_wake(call_wake);  // every wait has ended: no cancel signals it now
    }
}

}  // namespace zelvo::serial

#include "serial/exchange_all.h"

#include "ZelvoDll.h"
#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/owned_arrays.h"
#include "platform/prefetch.h"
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

// Starts loading what the exchange at i + 1 and those after it read first, for a loop over
// exchanges that reaches each after the previous one's system call: the exchange itself three
// turns ahead, its port's fields two, its device's one (their addresses are in the lines
// loaded before).
ZELVO_HOT_PATH void prefetch_ahead(Exchange* const* exchanges, std::size_t i, std::size_t n) {
    if (i + 3 < n) {
        platform::prefetch_for_write(exchanges[i + 3]);
    }
    if (i + 2 < n) {
        exchanges[i + 2]->port->prefetch();
    }
    if (i + 1 < n) {
        exchanges[i + 1]->port->prefetch_device();
    }
}

// The arrays one wait reads its windows into, a slice of those the call took for all its shared
// ports before it sent anything.
struct WaitSpace {
    transport::WindowSource** sources;
    std::uint8_t** buffers;
    std::size_t* capacities;
    transport::WindowResult* results;
    transport::OpenWindow* windows;
    std::size_t* queued;
};

// Every window in one wait; false, with no window begun, when any port cannot share it.
// call_wake: the wake-up all of the call's waits share (null: this wait takes its own).
bool read_in_one_wait(Exchange** reading, std::size_t n, const WaitSpace& space,
                      platform::Wake* call_wake) {
    // The wait's wake-up, which a cancel of a port without one of its own signals (none: such a
    // window runs to its end).
    platform::Wake* wake = call_wake != nullptr ? call_wake : platform::take_wake();
    bool shared = true;
    std::size_t begun = 0;
    for (; shared && begun < n; ++begun) {
        space.sources[begun] = reading[begun]->port->begin_shared_window(wake);
        shared = space.sources[begun] != nullptr;
        space.buffers[begun] = reading[begun]->buffer;
        space.capacities[begun] = reading[begun]->capacity;
    }
    if (shared) {
        shared = transport::run_windows(space.sources, space.buffers, space.capacities,
                                        space.results, space.windows, space.queued, n, wake);
    }
    for (std::size_t i = 0; i < begun; ++i) {
        prefetch_ahead(reading, i, begun);
        Exchange& e = *reading[i];
        if (space.sources[i] == nullptr) {
            continue;
        }
        if (!shared) {
            e.port->cancel_shared_window();
            continue;
        }
        const std::size_t received = e.port->end_shared_window(space.results[i]);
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
    WaitSpace space;            // count entries each
    platform::Wake* call_wake;  // see read_in_one_wait
};

// Every frame of the group sent, then the windows of the ports still there read in one wait
// (each on a thread of its own where the system refuses the wait).
ZELVO_HOT_PATH void exchange_in_one_wait(void* group) {
    Group& g = *static_cast<Group*>(group);
    std::size_t reading = 0;
    for (std::size_t i = 0; i < g.count; ++i) {
        prefetch_ahead(g.exchanges, i, g.count);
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
    if (reading > 0 && !read_in_one_wait(g.exchanges, reading, g.space, g.call_wake)) {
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

// The groups' waits and the lone exchanges, all at once; the first part on this thread. parts
// and part_args hold an entry for each.
void run_parts(Group* groups, std::size_t group_count, Exchange** alone, std::size_t alone_count,
               Part* parts, void** part_args) {
    const std::size_t n = group_count + alone_count;
    for (std::size_t i = 0; i < n; ++i) {
        parts[i] = i < group_count ? Part{exchange_in_one_wait, &groups[i]}
                                   : Part{send_and_read_alone, alone[i - group_count]};
        part_args[i] = &parts[i];
    }
    platform::run_together(run_part, part_args, n);
}

}  // namespace

ZELVO_HOT_PATH bool exchange_all(Exchange* exchanges, std::size_t count) {
    // Everything the call's parts need is taken before any frame goes out, so that memory
    // running short refuses the call whole rather than slow or split it.
    platform::OwnedArrays<Exchange*, transport::WindowSource*, std::uint8_t*, std::size_t,
                          transport::WindowResult, transport::OpenWindow, std::size_t>
        arrays(count);
    if (!arrays.allocated()) {
        platform::set_out_of_memory_error();
        return false;
    }
    Exchange** const sorted = arrays.get<0>();
    transport::WindowSource** const sources = arrays.get<1>();
    std::uint8_t** const buffers = arrays.get<2>();
    std::size_t* const capacities = arrays.get<3>();
    transport::WindowResult* const results = arrays.get<4>();
    transport::OpenWindow* const windows = arrays.get<5>();
    std::size_t* const queued = arrays.get<6>();
    // The ports whose windows share a wait from the front, those that run alone (a driver
    // times their windows, or they open their device again first) from the back.
    std::size_t shared = 0;
    std::size_t alone = 0;
    // A port gone for good fails at once, with the recorded error, sending nothing.
    const auto gone_for_good = [](const Exchange& e) {
        return e.port->gone() && !e.port->opens_again_when_used();
    };
    std::size_t failing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 4 < count && exchanges[i + 4].port != nullptr) {
            exchanges[i + 4].port->prefetch_device();  // which windows_share_waits() reads
        }
        Exchange& e = exchanges[i];
        if (e.port == nullptr) {
            continue;
        }
        if (gone_for_good(e)) {
            ++failing;
        } else if (e.port->windows_share_waits()) {
            sorted[shared++] = &e;
        } else {
            sorted[count - ++alone] = &e;
        }
    }
    Exchange** lone = sorted + count - alone;
    const auto space_from = [&](std::size_t from) {
        return WaitSpace{sources + from, buffers + from, capacities + from,
                         results + from, windows + from, queued + from};
    };
    // The shared ports in waits of nearly equal size, at most kPortsPerWait each.
    const std::size_t waits = (shared + kPortsPerWait - 1) / kPortsPerWait;
    const bool one_wait = waits <= 1 && alone == 0;
    platform::OwnedArrays<Group, Part, void*> part_arrays(one_wait ? 0 : waits + alone);
    if (!part_arrays.allocated()) {
        platform::set_out_of_memory_error();
        return false;
    }
    Group* const groups = part_arrays.get<0>();  // the first `waits` entries
    Part* const parts = part_arrays.get<1>();
    void** const part_args = part_arrays.get<2>();
    if (failing > 0) {
        for (std::size_t i = 0; i < count; ++i) {
            Exchange& e = exchanges[i];
            if (e.port != nullptr && gone_for_good(e)) {
                send_and_read_alone(&e);
            }
        }
    }
    if (one_wait) {
        Group one{sorted, shared, space_from(0), nullptr};
        exchange_in_one_wait(&one);
        return true;
    }
    // Several waits share one wake-up where they can: a descriptor for the call, not one for
    // each wait.
    platform::Wake* call_wake =
        waits > 1 && platform::wake_serves_many_waits() ? platform::take_wake() : nullptr;
    for (std::size_t k = 0, from = 0; k < waits; ++k) {
        const std::size_t size = (shared - from) / (waits - k);
        groups[k] = Group{sorted + from, size, space_from(from), call_wake};
        from += size;
    }
    run_parts(groups, waits, lone, alone, parts, part_args);
    if (call_wake != nullptr) {
        platform::give_back_wake(call_wake);  // every wait has ended: no cancel signals it now
    }
    return true;
}

}  // namespace zelvo::serial

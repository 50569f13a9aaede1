#include "transport/window_timing.h"

#include <cerrno>

#include "platform/error_values.h"
#include "platform/owned_array.h"
#include "platform/wait.h"

namespace zelvo::transport {

namespace {

// Counts the n bytes a read just put at buffer + received (shown to the source's observer
// first) and gives the window's deadline from now on: a gap after them, never past the total.
Nanos take(WindowSource& source, std::uint8_t* buffer, std::size_t n, WindowResult& result,
           Nanos total_deadline) {
    if (source.on_chunk != nullptr) {
        source.on_chunk(source.on_chunk_context, buffer + result.received, n);
    }
    result.received += n;
    const Nanos gap_deadline =
        platform::monotonic_now() + Nanos{kReadIntervalMs} * platform::kNanosPerMs;
    return gap_deadline < total_deadline ? gap_deadline : total_deadline;
}

}  // namespace

WindowResult run_window(WindowSource& source, std::uint8_t* buffer, std::size_t capacity) {
    const Nanos total_deadline =
        platform::monotonic_now() + Nanos{kReadTotalMs} * platform::kNanosPerMs;
    Nanos deadline = total_deadline;
    WindowResult result;
    while (result.received < capacity) {
        const int ready = source.wait_readable(deadline);
        if (ready == 0) {
            result.end = deadline < total_deadline ? ReadEnd::gap : ReadEnd::timeout;
            return result;
        }
        const long n =
            ready < 0 ? -1 : source.read_some(buffer + result.received, capacity - result.received);
        if (n < 0) {
            result.end = ReadEnd::device_gone;
            return result;
        }
        if (n > 0) {
            deadline = take(source, buffer, static_cast<std::size_t>(n), result, total_deadline);
        }
    }
    result.end = ReadEnd::full;
    return result;
}

namespace {

// One window's progress while it shares the wait with others (all began together, so they
// share their total deadline).
struct OpenWindow {
    Nanos deadline = 0;
    bool open = true;
};

void fail(WindowResult& result, OpenWindow& window, int error) {
    result.end = ReadEnd::device_gone;
    result.error = error;
    window.open = false;
}

// Takes what source has for window i, as run_window does after a wait that found it ready.
void take_input(WindowSource& source, std::uint8_t* buffer, std::size_t capacity,
                WindowResult& result, OpenWindow& window, Nanos total_deadline) {
    const long n = source.read_some(buffer + result.received, capacity - result.received);
    if (n < 0) {
        fail(result, window, platform::last_system_error());
        return;
    }
    if (n > 0) {
        window.deadline = take(source, buffer, static_cast<std::size_t>(n), result, total_deadline);
    }
    if (result.received == capacity) {
        result.end = ReadEnd::full;
        window.open = false;
    }
}

}  // namespace

bool run_windows(WindowSource* const* sources, std::uint8_t* const* buffers,
                 const std::size_t* capacities, WindowResult* results, std::size_t count) {
    platform::OwnedArray<OpenWindow> windows(count);
    platform::OwnedArray<platform::WaitItem> items(count);
    if (!windows.allocated() || !items.allocated()) {
        return false;  // the windows are read one after another instead
    }
    // The wait watches every descriptor the sources hold. Where the descriptor limit is below
    // that (lowered after the ports opened) the wait would be refused and fail every window:
    // they are read another way instead, nothing read here.
    std::size_t watched = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const WindowSource::WaitTarget target = sources[i]->wait_target();
        watched += (target.descriptor >= 0 ? 1 : 0) + (target.wake_descriptor >= 0 ? 1 : 0);
    }
    if (watched > platform::wait_descriptor_limit()) {
        return false;
    }
    const Nanos total_deadline =
        platform::monotonic_now() + Nanos{kReadTotalMs} * platform::kNanosPerMs;
    std::size_t open = 0;
    for (std::size_t i = 0; i < count; ++i) {
        results[i] = WindowResult{0, ReadEnd::timeout};
        windows[i].deadline = total_deadline;
        windows[i].open = capacities[i] > 0;
        if (!windows[i].open) {
            results[i].end = ReadEnd::full;
        }
        open += windows[i].open ? 1 : 0;
    }
    bool waited = true;
    while (open > 0) {
        // Input already there is taken before any wait; the wait ends at the nearest deadline.
        bool any_ready = false;
        Nanos nearest = INT64_MAX;
        for (std::size_t i = 0; i < count; ++i) {
            if (!windows[i].open) {
                items[i] = platform::WaitItem{};
                continue;
            }
            const WindowSource::WaitTarget target = sources[i]->wait_target();
            items[i] = platform::WaitItem{target.descriptor, target.wake_descriptor};
            if (target.ready) {
                take_input(*sources[i], buffers[i], capacities[i], results[i], windows[i],
                           total_deadline);
                any_ready = true;
            } else if (windows[i].deadline < nearest) {
                nearest = windows[i].deadline;
            }
        }
        if (!any_ready) {
            const int shown = platform::wait_any(items.data(), count, nearest);
            if (shown < 0) {
                waited = errno != ENOSYS;
                if (!waited) {
                    break;
                }
                const int error = platform::last_system_error();
                for (std::size_t i = 0; i < count; ++i) {  // the wait itself failed
                    if (windows[i].open) {
                        fail(results[i], windows[i], error);
                    }
                }
            }
            const Nanos now = platform::monotonic_now();
            for (std::size_t i = 0; i < count && shown >= 0; ++i) {
                if (!windows[i].open) {
                    continue;
                }
                if (items[i].woken) {
                    fail(results[i], windows[i], platform::cancelled_error());
                } else if (items[i].readable) {
                    take_input(*sources[i], buffers[i], capacities[i], results[i], windows[i],
                               total_deadline);
                } else if (items[i].hung_up) {
                    // The source's own wait says how it failed, with its error value.
                    const int ready = sources[i]->wait_readable(now + platform::kNanosPerMs);
                    if (ready < 0) {
                        fail(results[i], windows[i], platform::last_system_error());
                    } else if (ready > 0) {
                        take_input(*sources[i], buffers[i], capacities[i], results[i], windows[i],
                                   total_deadline);
                    }
                } else if (now >= windows[i].deadline) {
                    results[i].end =
                        windows[i].deadline < total_deadline ? ReadEnd::gap : ReadEnd::timeout;
                    windows[i].open = false;
                }
            }
        }
        open = 0;
        for (std::size_t i = 0; i < count; ++i) {
            open += windows[i].open ? 1 : 0;
        }
    }
    return waited;
}

}  // namespace zelvo::transport

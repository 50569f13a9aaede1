// The read window's timing for every transport that waits for input itself (a local device on
// POSIX, network connections everywhere); Windows' local devices are timed by the driver and
// classified with driver_window_end() instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/wait.h"
#include "platform/wake.h"
#include "transport/read_window.h"

namespace zelvo::transport {

using platform::Nanos;

struct KeptWait;

// Where a window's bytes come from.
class WindowSource {
  public:
    // Waits until input may be read or the deadline passes: 1 ready, 0 at the deadline, -1 when
    // the connection failed or hung up (the error value set), or with cancelled_error() when
    // the wait was ended from another thread. Never returns before the deadline with nothing
    // ready.
    virtual int wait_readable(Nanos deadline) = 0;
    // Reads what is there, up to capacity bytes for the host: the count delivered, 0 when
    // nothing for the host came (protocol bytes only, or nothing after all), -1 when the
    // connection failed or was closed (the error value set).
    virtual long read_some(std::uint8_t* buffer, std::size_t capacity) = 0;

    // For windows that run at the same time in one wait: the handle that is readable when
    // input may be read (none: this source cannot share a wait), the one that ends its waits
    // from another thread, whether input is there already (decoded, waiting to be delivered),
    // and whether that wake-up handle is the source's own until it closes (a wait may then keep
    // it registered from one call to the next, as it keeps the input).
    struct WaitTarget {
        platform::WaitHandle descriptor = platform::kNoWaitHandle;
        platform::WaitHandle wake_descriptor = platform::kNoWaitHandle;
        bool ready = false;
        bool wake_lasts = false;
    };
    virtual WaitTarget wait_target() { return {}; }

    // Set by a cancel of the window in progress, before it wakes the wait (see
    // Transport::cancel); cleared when the transfer ends.
    std::atomic<bool> cancel_requested{false};

    // Where the source's input is registered between shared waits (kept_waits.h), written under
    // the kept waits' lock. kept_in is also read without it by the call that holds the set it
    // names (see watch_input), which no other thread then writes.
    std::atomic<KeptWait*> kept_in{nullptr};
    std::size_t kept_slot = 0;
    platform::WaitHandle kept_input = platform::kNoWaitHandle;
    platform::WaitHandle kept_wake = platform::kNoWaitHandle;  // none: not kept

    // Sees each run of bytes a window takes, as it takes it (a host's trace); null: nobody.
    void (*on_chunk)(void* context, const std::uint8_t* data, std::size_t size) = nullptr;
    void* on_chunk_context = nullptr;

  protected:
    WindowSource() = default;
    ~WindowSource() = default;
};

// One window from source: ends as read_window.h says, each end decided from its own deadline.
WindowResult run_window(WindowSource& source, std::uint8_t* buffer, std::size_t capacity);

// What run_windows keeps of each window while it runs.
struct OpenWindow {
    Nanos deadline = 0;
    bool open = false;
    bool queued = false;  // on the list of sources with input already decoded
    bool in_gap_order = false;
    bool wake_watched = false;       // its own wake-up is in the wait, for this call only
    std::size_t earlier = SIZE_MAX;  // the gap order: windows that took bytes (SIZE_MAX: none)
    std::size_t later = SIZE_MAX;
};

// One window on each of count sources at once, in one wait, each timed from its own start (the
// time of this call) and ending as run_window would end it alone; the work of each pass is
// that of the inputs that arrived. Every source must have a wait target. results[i] receives
// window i's end. wake (null: none): the wake-up the sources without one of their own were
// given (Transport::begin_transfer); when it is signalled, the windows whose source has
// cancel_requested end as cancelled. False, with nothing read, where the system refuses the
// wait (no memory, or no descriptor for it).
// windows and queued: count entries each, as made (OpenWindow{}), the state the wait keeps for
// each window, taken by the caller before it sent anything (so that memory running short
// refuses its call whole).
bool run_windows(WindowSource* const* sources, std::uint8_t* const* buffers,
                 const std::size_t* capacities, WindowResult* results, OpenWindow* windows,
                 std::size_t* queued, std::size_t count, platform::Wake* wake);

}  // namespace zelvo::transport

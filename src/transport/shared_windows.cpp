// Windows on many sources in one wait. A pass costs what arrived in it, never a scan of every
// window: the wait reports only the sources that are ready, and the nearest deadline is at hand
// because gap deadlines are set in time order (each is the end of the pass that read the bytes
// plus the same interval), so the windows that took bytes are kept in one list, oldest deadline
// first. The windows read in one pass share its end as their bytes' time: it is after every
// byte the pass read, so no gap is cut short, and their gaps end at one wake-up rather than one
// each, a read's time apart.
#include <cstdint>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/owned_array.h"
#include "platform/prefetch.h"
#include "platform/wait.h"
#include "transport/kept_waits.h"
#include "transport/window_progress.h"
#include "transport/window_timing.h"

namespace zelvo::transport {
namespace {

constexpr std::size_t kNone = SIZE_MAX;
constexpr std::size_t kEventsPerPass = 64;

// Window i's handles in the wait: its input under tag 2i (kept_waits.h), its wake-up under
// 2i + 1.
constexpr std::size_t own_wake_tag(std::size_t i) {
    return 2 * i + 1;
}

class SharedWindows {
  public:
    SharedWindows(WindowSource* const* sources, std::uint8_t* const* buffers,
                  const std::size_t* capacities, WindowResult* results, OpenWindow* windows,
                  std::size_t* queued, KeptWait& wait)
        : sources_(sources),
          buffers_(buffers),
          capacities_(capacities),
          results_(results),
          windows_(windows),
          queued_(queued),
          wait_(wait),
          set_(wait_set_of(wait)) {}

    // Puts every window in the wait, and wake (null: none); false, with nothing read, where the
    // system refuses one.
    bool watch(std::size_t count, platform::Wake* wake) {
        count_ = count;
        wake_ = wake;
        if (wake != nullptr) {
            const platform::WaitHandle handle = platform::wake_handle(wake);
            // A wake-up that serves several waits shows each of them every signal.
            if (!(platform::wake_serves_many_waits()
                      ? platform::wait_set_add_edge(set_, wake_tag(wait_), handle)
                      : platform::wait_set_add(set_, wake_tag(wait_), handle))) {
                return false;
            }
            shared_wake_watched_ = true;
        }
        total_deadline_ = platform::monotonic_now() + Nanos{kReadTotalMs} * platform::kNanosPerMs;
        for (std::size_t i = 0; i < count; ++i) {
            results_[i] = WindowResult{0, ReadEnd::timeout};
            OpenWindow& window = windows_[i];
            window.deadline = total_deadline_;
            if (capacities_[i] == 0) {
                results_[i].end = ReadEnd::full;
                continue;
            }
            const WindowSource::WaitTarget target = sources_[i]->wait_target();
            if (!watch_input(wait_, i, *sources_[i], target.descriptor)) {
                return false;
            }
            window.open = true;
            ++open_;
            if (target.wake_descriptor != platform::kNoWaitHandle) {
                const WatchedWake watched =
                    watch_wake(wait_, i, *sources_[i], target.wake_descriptor, target.wake_lasts);
                if (watched == WatchedWake::failed) {
                    return false;
                }
                window.wake_watched = watched == WatchedWake::for_this_call;
            }
            if (target.ready) {
                queue(i);
            }
        }
        return true;
    }

    void run() {
        platform::WaitEvent events[kEventsPerPass];
        while (open_ > 0) {
            // Input already decoded is taken before any wait.
            while (queued_count_ > 0 && open_ > 0) {
                const std::size_t i = queued_[--queued_count_];
                windows_[i].queued = false;
                if (windows_[i].open) {
                    take_input(i);
                }
            }
            const Nanos now = platform::monotonic_now();
            stamp_pass(now);
            end_expired(now);
            if (open_ == 0) {
                break;
            }
            const Nanos nearest = first_ != kNone ? windows_[first_].deadline : total_deadline_;
            const int shown = platform::wait_set_wait(set_, events, kEventsPerPass, nearest);
            if (shown < 0) {
                fail_all(platform::last_system_error());
                return;
            }
            for (int k = 0; k < shown; ++k) {
                prefetch_window(events[k].tag / 2);
            }
            for (int k = 0; k < shown; ++k) {
                if (k + 1 < shown) {
                    prefetch_source(events[k + 1].tag / 2);
                }
                handle(events[k]);
            }
        }
    }

    // Takes this call's wake-ups out of the wait, which may be kept for the next call with the
    // inputs still in it.
    void unwatch_wakes() {
        if (shared_wake_watched_) {
            platform::wait_set_remove(set_, wake_tag(wait_));
        }
        for (std::size_t i = 0; i < count_; ++i) {
            if (windows_[i].wake_watched) {
                platform::wait_set_remove(set_, own_wake_tag(i));
                windows_[i].wake_watched = false;
            }
        }
    }

  private:
    // Starts loading what handling input for window i reads: its entries, then its source.
    void prefetch_window(std::size_t i) const {
        if (i < count_) {
            platform::prefetch_for_write(&windows_[i]);
            platform::prefetch_for_write(&results_[i]);
            platform::prefetch_for_read(&sources_[i]);
        }
    }
    void prefetch_source(std::size_t i) const {
        if (i < count_) {
            platform::prefetch_head_for_write(sources_[i]);
        }
    }

    void handle(const platform::WaitEvent& event) {
        if (event.tag == wake_tag(wait_)) {
            end_cancelled();
            return;
        }
        const std::size_t i = event.tag / 2;
        if (i >= count_ || !windows_[i].open) {
            // Input after the window ended (or for a source of an earlier call kept in the
            // wait) stays for the next call; the handle leaves the wait only now, so a window
            // that ends without later input costs nothing to remove.
            if (event.tag % 2 == 0) {
                stop_watching_input(wait_, i);
            } else if (i < count_ && windows_[i].wake_watched) {
                platform::wait_set_remove(set_, event.tag);
                windows_[i].wake_watched = false;
            } else {
                stop_watching_kept_wake(wait_, i);
            }
            return;
        }
        if (event.tag == own_wake_tag(i)) {
            // A cancel, or a close (which the port tells apart).
            finish(i, ReadEnd::cancelled, platform::cancelled_error());
        } else if (event.readable) {
            take_input(i);
        } else if (event.hung_up) {
            // The source's own wait says how it failed, with its error value.
            const int ready =
                sources_[i]->wait_readable(platform::monotonic_now() + platform::kNanosPerMs);
            if (ready < 0) {
                finish(i, ReadEnd::device_gone, platform::last_system_error());
            } else if (ready > 0) {
                take_input(i);
            }
        }
    }

    // The shared wake-up was signalled: the windows a cancel asked to end end with what they
    // have. Quieted first (where no other wait shares it), so a cancel that comes during the
    // scan wakes the wait again.
    void end_cancelled() {
        if (!platform::wake_serves_many_waits()) {
            platform::quiet_wake(wake_);
        }
        for (std::size_t i = 0; i < count_ && open_ > 0; ++i) {
            if (windows_[i].open && sources_[i]->cancel_requested.load()) {
                finish(i, ReadEnd::cancelled, platform::cancelled_error());
            }
        }
    }

    // Takes what source i has, as run_window does after a wait that found it ready.
    void take_input(std::size_t i) {
        WindowSource& source = *sources_[i];
        WindowResult& result = results_[i];
        const long n =
            source.read_some(buffers_[i] + result.received, capacities_[i] - result.received);
        if (n < 0) {
            finish(i, ReadEnd::device_gone, platform::last_system_error());
            return;
        }
        if (n > 0) {
            count_bytes(source, buffers_[i], static_cast<std::size_t>(n), result);
            move_to_back(i);  // its deadline set at the pass's end (stamp_pass)
        }
        if (result.received == capacities_[i]) {
            finish(i, ReadEnd::full, 0);
        } else if (source.wait_target().ready) {
            queue(i);
        }
    }

    // Ends the windows whose deadline has passed: the gap order's front, then, at the total,
    // every window still open.
    void end_expired(Nanos now) {
        while (first_ != kNone && windows_[first_].deadline <= now) {
            const std::size_t i = first_;
            finish(i, windows_[i].deadline < total_deadline_ ? ReadEnd::gap : ReadEnd::timeout, 0);
        }
        if (now < total_deadline_) {
            return;
        }
        for (std::size_t i = 0; i < count_ && open_ > 0; ++i) {
            if (windows_[i].open) {
                finish(i, ReadEnd::timeout, 0);
            }
        }
    }

    void fail_all(int error) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (windows_[i].open) {
                finish(i, ReadEnd::device_gone, error);
            }
        }
    }

    void finish(std::size_t i, ReadEnd end, int error) {
        results_[i].end = end;
        results_[i].error = error;
        windows_[i].open = false;
        --open_;
        unlink(i);
    }

    void queue(std::size_t i) {
        if (!windows_[i].queued) {
            windows_[i].queued = true;
            queued_[queued_count_++] = i;
        }
    }

    // The windows that took bytes in the pass just ended get their gap from now, its end.
    void stamp_pass(Nanos now) {
        const Nanos deadline = gap_deadline(now, total_deadline_);
        for (std::size_t i = pass_first_; i != kNone; i = windows_[i].later) {
            windows_[i].deadline = deadline;
        }
        pass_first_ = kNone;
    }

    void unlink(std::size_t i) {
        OpenWindow& window = windows_[i];
        if (!window.in_gap_order) {
            return;
        }
        if (pass_first_ == i) {
            pass_first_ = window.later;
        }
        (window.earlier != kNone ? windows_[window.earlier].later : first_) = window.later;
        (window.later != kNone ? windows_[window.later].earlier : last_) = window.earlier;
        window.earlier = window.later = kNone;
        window.in_gap_order = false;
    }

    // Window i took bytes in this pass: its deadline, set at the pass's end, is later than
    // that of every window outside the pass.
    void move_to_back(std::size_t i) {
        unlink(i);
        OpenWindow& window = windows_[i];
        window.earlier = last_;
        (last_ != kNone ? windows_[last_].later : first_) = i;
        last_ = i;
        window.in_gap_order = true;
        if (pass_first_ == kNone) {
            pass_first_ = i;
        }
    }

    WindowSource* const* sources_;
    std::uint8_t* const* buffers_;
    const std::size_t* capacities_;
    WindowResult* results_;
    OpenWindow* windows_;
    std::size_t* queued_;
    KeptWait& wait_;
    platform::WaitSet& set_;
    bool shared_wake_watched_ = false;
    platform::Wake* wake_ = nullptr;
    std::size_t count_ = 0;
    std::size_t open_ = 0;
    std::size_t queued_count_ = 0;
    std::size_t first_ = kNone;
    std::size_t last_ = kNone;
    std::size_t pass_first_ = kNone;  // the gap order from here on took bytes in this pass
    Nanos total_deadline_ = 0;
};

}  // namespace

ZELVO_HOT_PATH bool run_windows(WindowSource* const* sources, std::uint8_t* const* buffers,
                                const std::size_t* capacities, WindowResult* results,
                                OpenWindow* windows, std::size_t* queued, std::size_t count,
                                platform::Wake* wake) {
    KeptWait* wait = take_wait(count > 0 ? sources[0] : nullptr, count);
    if (wait == nullptr) {
        return false;
    }
    SharedWindows shared(sources, buffers, capacities, results, windows, queued, *wait);
    const bool watched = shared.watch(count, wake);
    if (watched) {
        shared.run();
    }
    shared.unwatch_wakes();
    give_back_wait(wait);
    return watched;
}

}  // namespace zelvo::transport

#include "transport/kept_waits.h"

#include "platform/heap_object.h"
#include "platform/hot_path.h"
#include "platform/mutex.h"
#include "platform/owned_array.h"
#include "platform/system.h"

namespace zelvo::transport {

struct KeptWait {
    KeptWait(platform::WaitSet* wait_set, std::size_t slot_count, bool keep)
        : set(wait_set),
          slots(slot_count),
          kept(keep),
          generation(platform::fork_generation()),
          holders(keep ? slot_count : 0) {}

    platform::WaitSet* const set;
    const std::size_t slots;
    const bool kept;
    const unsigned long generation;               // the fork generation whose set it is
    platform::OwnedArray<WindowSource*> holders;  // the source registered under each slot
    std::size_t held = 0;
    bool in_use = false;
    KeptWait* next = nullptr;  // the list of kept sets
};

namespace {

// A kept set has room for at least this many windows, so that one serves any call up to the
// size of a wait.
constexpr std::size_t kLeastSlots = 128;
constexpr auto kRelaxed = std::memory_order_relaxed;
// At most this many kept sets: a host whose calls group its ports in ever new ways reuses the
// oldest free one rather than holding a descriptor for each grouping.
constexpr std::size_t kMostKept = 64;

constexpr std::size_t input_tag(std::size_t slot) {
    return 2 * slot;
}
constexpr std::size_t wake_tag_of(std::size_t slot) {
    return 2 * slot + 1;
}

// Whether source is kept in wait under slot. Without the lock, only for the call that holds wait:
// the fields were written by the set's earlier holders, before it was handed to this call (under
// the lock), and while this call holds the set nobody else writes them.
bool kept_here(const WindowSource& source, const KeptWait& wait, std::size_t slot) {
    return source.kept_in.load(kRelaxed) == &wait && source.kept_slot == slot;
}

class Registry {
  public:
    constexpr Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    // No destructor: a kept set lives only while ports registered in it are open, and like
    // their descriptors it outlives an unload that leaves them open (an unload closes no port).
    // Closing it at exit could pull it from under a close that runs later.
    ~Registry() = default;

    platform::Mutex lock;

    // A free kept set of this generation for count windows: source's own if it is free, else
    // the first free one; null when there is none.
    KeptWait* free_for(const WindowSource* source, std::size_t count) {
        KeptWait* own = source != nullptr ? source->kept_in.load(kRelaxed) : nullptr;
        if (own != nullptr && usable(*own, count)) {
            return own;
        }
        for (KeptWait* wait = first_; wait != nullptr; wait = wait->next) {
            if (usable(*wait, count)) {
                return wait;
            }
        }
        return nullptr;
    }

    // Whether one more kept set may be made; when the most are made, a free one with the fewest
    // registrations is let go first, if there is one.
    bool room_for_one() {
        if (count_ < kMostKept) {
            return true;
        }
        KeptWait* fewest = nullptr;
        for (KeptWait* wait = first_; wait != nullptr; wait = wait->next) {
            if (!wait->in_use && (fewest == nullptr || wait->held < fewest->held)) {
                fewest = wait;
            }
        }
        if (fewest == nullptr) {
            return false;
        }
        remove(fewest);  // its descriptor closed: the system drops its registrations
        return true;
    }

    void add(KeptWait* wait) {
        wait->next = first_;
        first_ = wait;
        ++count_;
    }

    // Takes the source under slot out of the set (the system told first, where the set is this
    // generation's: in a child the set is the parent's).
    void unregister(KeptWait& wait, std::size_t slot) {
        WindowSource* source = wait.holders[slot];
        if (source == nullptr) {
            return;
        }
        if (wait.generation == platform::fork_generation()) {
            platform::wait_set_remove(*wait.set, input_tag(slot));
        }
        forget_wake(wait, *source);
        wait.holders[slot] = nullptr;
        --wait.held;
        source->kept_in.store(nullptr, kRelaxed);
        if (!wait.in_use && wait.held == 0) {
            remove(&wait);
        }
    }

    // Takes the kept wake-up of source, registered in wait, out of it.
    static void forget_wake(KeptWait& wait, WindowSource& source) {
        if (source.kept_wake == platform::kNoWaitHandle) {
            return;
        }
        if (wait.generation == platform::fork_generation()) {
            platform::wait_set_remove(*wait.set, wake_tag_of(source.kept_slot));
        }
        source.kept_wake = platform::kNoWaitHandle;
    }

    // Frees a set no call has (its descriptor closed, in the generation that made it); its
    // sources are registered nowhere then.
    void remove(KeptWait* wait) {
        for (std::size_t slot = 0; slot < wait->slots && wait->held > 0; ++slot) {
            if (WindowSource* source = wait->holders[slot]) {
                source->kept_in.store(nullptr, kRelaxed);
                source->kept_wake = platform::kNoWaitHandle;
                --wait->held;
            }
        }
        for (KeptWait** link = &first_; *link != nullptr; link = &(*link)->next) {
            if (*link == wait) {
                *link = wait->next;
                --count_;
                break;
            }
        }
        if (wait->generation == platform::fork_generation()) {
            platform::wait_set_close(wait->set);
        }
        platform::delete_object(wait);
    }

    // In a fork() child: every set is the parent's.
    void let_go_in_fork_child() {
        lock.reset_in_fork_child();
        while (first_ != nullptr) {
            KeptWait* wait = first_;
            first_ = wait->next;
            for (std::size_t slot = 0; slot < wait->slots; ++slot) {
                if (wait->holders[slot] != nullptr) {
                    wait->holders[slot]->kept_in.store(nullptr, kRelaxed);
                    wait->holders[slot]->kept_wake = platform::kNoWaitHandle;
                }
            }
            platform::wait_set_close(wait->set);  // the child's descriptor of the parent's set
            platform::delete_object(wait);
        }
        count_ = 0;
    }

  private:
    static bool usable(const KeptWait& wait, std::size_t count) {
        return !wait.in_use && wait.slots >= count &&
               wait.generation == platform::fork_generation();
    }

    KeptWait* first_ = nullptr;
    std::size_t count_ = 0;
};

Registry g_registry;

KeptWait* new_wait(std::size_t count, bool keep) {
    const std::size_t slots = keep && count < kLeastSlots ? kLeastSlots : count;
    platform::WaitSet* set = platform::wait_set_open(2 * slots + 1);
    if (set == nullptr) {
        return nullptr;
    }
    KeptWait* wait = platform::new_object<KeptWait>(set, slots, keep);
    if (wait == nullptr || (keep && !wait->holders.allocated())) {
        if (wait != nullptr) {
            platform::delete_object(wait);
        }
        platform::wait_set_close(set);
        platform::set_out_of_memory_error();
        return nullptr;
    }
    wait->in_use = true;
    return wait;
}

}  // namespace

ZELVO_HOT_PATH KeptWait* take_wait(WindowSource* first, std::size_t count) {
    if (!platform::wait_set_registration_costs_a_call()) {
        return new_wait(count, false);
    }
    {
        const platform::Locked locked(g_registry.lock);
        if (KeptWait* wait = g_registry.free_for(first, count)) {
            wait->in_use = true;
            return wait;
        }
        if (!g_registry.room_for_one()) {
            return new_wait(count, false);  // every kept set is in a call: one for this call
        }
    }
    KeptWait* wait = new_wait(count, true);
    if (wait != nullptr) {
        const platform::Locked locked(g_registry.lock);
        g_registry.add(wait);
    }
    return wait;
}

ZELVO_HOT_PATH platform::WaitSet& wait_set_of(KeptWait& wait) {
    return *wait.set;
}

ZELVO_HOT_PATH std::size_t wake_tag(const KeptWait& wait) {
    return 2 * wait.slots;
}

ZELVO_HOT_PATH bool watch_input(KeptWait& wait, std::size_t slot, WindowSource& source,
                                platform::WaitHandle input) {
    if (!wait.kept) {
        return platform::wait_set_add(*wait.set, input_tag(slot), input);
    }
    if (kept_here(source, wait, slot) && source.kept_input == input) {
        return true;  // registered here by an earlier call: no lock to take
    }
    const platform::Locked locked(g_registry.lock);
    g_registry.unregister(wait, slot);  // another source's, from an earlier call
    if (KeptWait* elsewhere = source.kept_in.load(kRelaxed)) {
        // Registered elsewhere: under another slot here, or in another set, which no call
        // with this source can have now (its port is this call's).
        g_registry.unregister(*elsewhere, source.kept_slot);
    }
    if (!platform::wait_set_add(*wait.set, input_tag(slot), input)) {
        return false;
    }
    wait.holders[slot] = &source;
    ++wait.held;
    source.kept_in.store(&wait, kRelaxed);
    source.kept_slot = slot;
    source.kept_input = input;
    return true;
}

ZELVO_HOT_PATH void stop_watching_input(KeptWait& wait, std::size_t slot) {
    if (!wait.kept) {
        platform::wait_set_remove(*wait.set, input_tag(slot));
        return;
    }
    const platform::Locked locked(g_registry.lock);
    g_registry.unregister(wait, slot);
}

ZELVO_HOT_PATH WatchedWake watch_wake(KeptWait& wait, std::size_t slot, WindowSource& source,
                                      platform::WaitHandle wake, bool lasts) {
    const auto for_this_call = [&] {
        return platform::wait_set_add(*wait.set, wake_tag_of(slot), wake)
                   ? WatchedWake::for_this_call
                   : WatchedWake::failed;
    };
    if (!wait.kept || !lasts) {
        return for_this_call();
    }
    if (kept_here(source, wait, slot) && source.kept_wake == wake) {
        return WatchedWake::kept;
    }
    const platform::Locked locked(g_registry.lock);
    if (!kept_here(source, wait, slot)) {
        return for_this_call();  // its input is not kept here
    }
    Registry::forget_wake(wait, source);  // another wake-up of its own, kept before
    if (!platform::wait_set_add(*wait.set, wake_tag_of(slot), wake)) {
        return WatchedWake::failed;
    }
    source.kept_wake = wake;
    return WatchedWake::kept;
}

ZELVO_HOT_PATH void stop_watching_kept_wake(KeptWait& wait, std::size_t slot) {
    if (!wait.kept) {
        return;
    }
    const platform::Locked locked(g_registry.lock);
    if (WindowSource* source = wait.holders[slot]) {
        Registry::forget_wake(wait, *source);
    }
}

ZELVO_HOT_PATH void give_back_wait(KeptWait* wait) {
    if (!wait->kept) {
        platform::wait_set_close(wait->set);
        platform::delete_object(wait);
        return;
    }
    const platform::Locked locked(g_registry.lock);
    wait->in_use = false;
    if (wait->held == 0) {
        g_registry.remove(wait);
    }
}

void forget_kept_registration(WindowSource& source) {
    if (!platform::wait_set_registration_costs_a_call()) {
        return;
    }
    const platform::Locked locked(g_registry.lock);
    if (KeptWait* wait = source.kept_in.load(kRelaxed)) {
        g_registry.unregister(*wait, source.kept_slot);
    }
}

void reset_kept_waits_in_fork_child() {
    g_registry.let_go_in_fork_child();
}

}  // namespace zelvo::transport

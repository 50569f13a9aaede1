#include "serial/handle_table.h"

#include <cerrno>
#include <cstdint>

#include "platform/error_values.h"
#include "platform/hot_path.h"
#include "platform/mutex.h"

namespace zelvo::serial {
namespace {

// A token is (generation << kSlotBits) | (slot + 1): never null, and a slot's generation grows
// at every close, so a stale token no longer matches (on 32-bit hosts after 2^19 reuses of one
// slot it could; slots are taken in turn, so that takes 2^31 opens).
constexpr unsigned kSlotBits = 13;
static_assert(kMaxOpenPorts < (1u << kSlotBits));

struct Slot {
    Port* port = nullptr;
    std::uintptr_t generation = 1;
    unsigned users = 0;
    bool closing = false;
};

// The text of this thread's latest call that a close ended, and the token it was made on.
thread_local ErrorText t_ended_text;
thread_local const ZelvoPort* t_ended_token = nullptr;

platform::Mutex g_mutex;
platform::Condition g_call_ended;
Slot g_slots[kMaxOpenPorts];
unsigned g_next_slot = 0;  // taken in turn, so a slot is reused as late as possible

std::uintptr_t token_of(unsigned slot) {
    return g_slots[slot].generation << kSlotBits | (slot + 1);
}

// The slot a token names while its port is open and not closing, else -1. Lock held.
int live_slot(const ZelvoPort* token) {
    const auto value = reinterpret_cast<std::uintptr_t>(token);
    const std::uintptr_t index = (value & ((1u << kSlotBits) - 1)) - 1;
    if (value == 0 || index >= kMaxOpenPorts) {
        return -1;
    }
    const Slot& slot = g_slots[index];
    if (slot.port == nullptr || slot.closing || token_of(static_cast<unsigned>(index)) != value) {
        return -1;
    }
    return static_cast<int>(index);
}

// Takes the port a token names into use: its slot, or -1 when it names no open port. Lock
// held.
int hold(const ZelvoPort* token) {
    const int index = live_slot(token);
    if (index >= 0) {
        ++g_slots[index].users;
    }
    return index;
}

// Before the port is let go: a port closed during the call keeps the reason where the host can
// ask (the text stays the thread's until its next call ends so).
void keep_ended_text(const ZelvoPort* token, Port& port) {
    if (port.interrupted()) {
        port.error_text().copy_to(t_ended_text);
        t_ended_token = token;
    }
}

// Lets go of a slot's port; true when a close waits for that. Lock held.
bool let_go(unsigned slot) {
    return --g_slots[slot].users == 0 && g_slots[slot].closing;
}

}  // namespace

ZelvoPort* register_port(Port* port) {
    const platform::Locked lock(g_mutex);
    for (unsigned tried = 0; tried < kMaxOpenPorts; ++tried) {
        const unsigned index = (g_next_slot + tried) % kMaxOpenPorts;
        Slot& slot = g_slots[index];
        if (slot.port == nullptr && !slot.closing) {
            slot.port = port;
            g_next_slot = (index + 1) % kMaxOpenPorts;
            return reinterpret_cast<ZelvoPort*>(token_of(index));
        }
    }
    platform::set_system_error(EMFILE);
    return nullptr;
}

bool close_registered(ZelvoPort* token) {
    Port* port = nullptr;
    {
        const platform::Locked lock(g_mutex);
        const int index = live_slot(token);
        if (index < 0) {
            return false;
        }
        Slot& slot = g_slots[index];
        slot.closing = true;  // refuses new calls from here on
        ++slot.generation;    // and the token is dead
        port = slot.port;
        port->interrupt();  // ends the call in progress, if any
        while (slot.users > 0) {
            g_call_ended.wait(g_mutex);
        }
        slot.port = nullptr;
        slot.closing = false;
    }
    Port::close(port);
    return true;
}

ZELVO_HOT_PATH PortInUse::PortInUse(const ZelvoPort* token) : token_(token) {
    const platform::Locked lock(g_mutex);
    const int index = hold(token);
    if (index >= 0) {
        slot_ = static_cast<unsigned>(index);
        port_ = g_slots[slot_].port;
    }
}

ZELVO_HOT_PATH PortInUse::~PortInUse() {
    if (port_ == nullptr) {
        return;
    }
    keep_ended_text(token_, *port_);
    const platform::Locked lock(g_mutex);
    if (let_go(slot_)) {
        g_call_ended.notify_all();
    }
}

ZELVO_HOT_PATH PortsInUse::PortsInUse(const ZelvoPort* const* tokens, std::size_t count)
    : tokens_(tokens), ports_(count), slots_(count) {
    if (!allocated()) {
        return;
    }
    const platform::Locked lock(g_mutex);
    for (std::size_t i = 0; i < count; ++i) {
        const int index = hold(tokens[i]);
        if (index >= 0) {
            slots_[i] = static_cast<unsigned>(index);
            ports_[i] = g_slots[index].port;
        }
    }
}

ZELVO_HOT_PATH PortsInUse::~PortsInUse() {
    if (!allocated()) {
        return;
    }
    const std::size_t count = ports_.size();
    // From the last, so that the first port a close ended keeps its text, as a call's ports are
    // reported in the order given.
    for (std::size_t i = count; i > 0; --i) {
        if (ports_[i - 1] != nullptr) {
            keep_ended_text(tokens_[i - 1], *ports_[i - 1]);
        }
    }
    const platform::Locked lock(g_mutex);
    bool awaited = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (ports_[i] != nullptr && let_go(slots_[i])) {
            awaited = true;
        }
    }
    if (awaited) {
        g_call_ended.notify_all();
    }
}

void reset_handle_table_in_fork_child() {
    g_mutex.reset_in_fork_child();
    g_call_ended.reset_in_fork_child();
    for (Slot& slot : g_slots) {
        slot.users = 0;
        if (slot.closing) {
            slot = Slot{nullptr, slot.generation, 0, false};
        } else if (slot.port != nullptr) {
            slot.port->reset_in_fork_child();
        }
    }
}

const char* ended_call_text(const ZelvoPort* token) {
    return token != nullptr && token == t_ended_token ? t_ended_text.text() : nullptr;
}

}  // namespace zelvo::serial

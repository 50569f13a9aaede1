// The open ports of the handle API, by token. A ZelvoPort* that a host holds is a token (a slot
// and that slot's generation), not the port's address: a closed or unknown one is refused,
// never dereferenced, and a closed token never names a later port. Each call holds its port in
// use, so a close from another thread first ends the call in progress, then waits for it, and
// frees the port only when no call is inside it.
#pragma once

#include <cstddef>

#include "ZelvoDll.h"
#include "platform/owned_array.h"
#include "serial/port.h"

namespace zelvo::serial {

// The most ports open through handles at once.
inline constexpr unsigned kMaxOpenPorts = 4096;

// A token for port, or null when every slot is taken (errno / last-error: too many open files).
ZelvoPort* register_port(Port* port);

// Ends the port's call in progress, refuses every later call, waits until no call is inside it,
// then closes and frees it. False for a token that names no open port.
bool close_registered(ZelvoPort* token);

// The open port a token names, held in use for this object's life (null: not an open port).
class PortInUse {
  public:
    explicit PortInUse(const ZelvoPort* token);
    ~PortInUse();
    PortInUse(const PortInUse&) = delete;
    PortInUse& operator=(const PortInUse&) = delete;

    Port* get() const { return port_; }

  private:
    const ZelvoPort* token_;
    Port* port_ = nullptr;
    unsigned slot_ = 0;
};

// The open ports that many tokens name, each held in use for this object's life as by
// PortInUse, all taken and let go under one lock of the table. ports()[i] is null where token i
// names no open port; allocated() is false, with nothing held, when memory ran out.
class PortsInUse {
  public:
    PortsInUse(const ZelvoPort* const* tokens, std::size_t count);
    ~PortsInUse();
    PortsInUse(const PortsInUse&) = delete;
    PortsInUse& operator=(const PortsInUse&) = delete;

    bool allocated() const { return ports_.allocated() && slots_.allocated(); }
    Port* const* ports() { return ports_.data(); }

  private:
    const ZelvoPort* const* tokens_;
    platform::OwnedArray<Port*> ports_;
    platform::OwnedArray<unsigned> slots_;
};

// The table's lock and its ports' locks, reset in the child of a fork(): no call of the
// parent's threads is in progress there. A port the parent was closing stays with the parent.
void reset_handle_table_in_fork_child();

// Why this thread's latest call on token failed, when a close from another thread ended it (the
// port is gone by the time the host asks); null otherwise.
const char* ended_call_text(const ZelvoPort* token);

}  // namespace zelvo::serial

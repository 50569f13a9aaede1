// zelvo::Port: the port-handle API of ZelvoDll for C++20, header-only.
//
//     zelvo::Port port("/dev/ttyUSB0");                  // "COM3" on Windows
//     std::vector<std::uint8_t> version = port.version();
//     port.write_settings("1234567", 0x05, "890");
//
// One object owns one open port and closes it when destroyed; it can be moved, not copied.
// Every call follows ZelvoDll.h's contract; its results become exceptions, since C++20 has no
// std::expected: ZELVO_REFUSED is zelvo::Refused (bad input, nothing sent or read), a failed open
// zelvo::PortError, ZELVO_DEVICE_GONE zelvo::DeviceGone (the device went away), the last two
// with the system's error code and the library's reason; ZELVO_CANCELLED (a write that cancel()
// ended) zelvo::Cancelled. A read or command that cancel() ended returns its bytes so far, and
// last_read_end() says ReadEnd::cancelled.
#pragma once

// Any language mode after C++17: GCC 10's C++20 mode (Debian 11's compiler) says 201709L.
#if !defined(__cplusplus) || (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "zelvo/port.hpp needs C++20 (-std=c++20, /std:c++20, or CMake's ZelvoDll::ZelvoDll target)"
#endif

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "ZelvoDll.h"

namespace zelvo {

// A call the library refused: nothing was sent or read.
class Refused : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The port could not be opened: code() is the system's error, what() the library's reason
// (which names the port and the system's description).
class PortError : public std::runtime_error {
  public:
    PortError(std::error_code code, const char* reason) : std::runtime_error(reason), code_(code) {}
    const std::error_code& code() const noexcept { return code_; }

  private:
    std::error_code code_;
};

// The device went away (unplugged, hung up): code() is the system's error. The port stays
// unusable until it is closed; open it again once the device is back.
class DeviceGone : public PortError {
  public:
    using PortError::PortError;
};

// cancel() ended a write (ZELVO_CANCELLED): part of the frame may have gone out, nothing was
// read; the port stays open.
class Cancelled : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a read window ended: ZelvoDll.h's ZELVO_READ_* values.
enum class ReadEnd : int32_t {
    none = ZELVO_READ_NONE,
    full = ZELVO_READ_FULL,
    gap = ZELVO_READ_GAP,
    timeout = ZELVO_READ_TIMEOUT,
    device_gone = ZELVO_READ_DEVICE_GONE,
    cancelled = ZELVO_READ_CANCELLED,
};

// One serial port of this machine, as list_ports() finds it.
struct PortInfo {
    std::string name;         // what to open: "/dev/ttyUSB0", "COM3"
    std::string usb_id;       // "0403:6001", lower-case hex; empty for a port that is no adapter
    std::string serial;       // the adapter's serial number, where it has one
    std::string description;  // the adapter's maker and product, or the driver behind the port
};

// The serial ports of this machine (ZelvoListPorts), in the order of their names. Nothing is
// opened.
inline std::vector<PortInfo> list_ports() {
    std::string text;
    for (int attempt = 0; attempt < 5 && text.empty(); ++attempt) {
        const int32_t needed = ZelvoListPorts(nullptr, 0);
        if (needed <= 0) {
            return {};
        }
        text.assign(static_cast<std::size_t>(needed), '\0');
        if (ZelvoListPorts(text.data(), needed) != needed) {
            text.clear();  // it grew meanwhile
        }
    }
    std::vector<PortInfo> ports;
    std::size_t at = 0;
    while (at < text.size() && text[at] != '\0') {
        const std::size_t end = text.find('\n', at);
        const std::string_view line(text.data() + at,
                                    (end == std::string::npos ? text.size() : end) - at);
        PortInfo port;
        std::string* fields[] = {&port.name, &port.usb_id, &port.serial, &port.description};
        std::size_t from = 0;
        for (std::string* field : fields) {
            const std::size_t tab = line.find('\t', from);
            *field = std::string(
                line.substr(from, tab == std::string_view::npos ? line.npos : tab - from));
            from = tab == std::string_view::npos ? line.size() : tab + 1;
        }
        ports.push_back(std::move(port));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return ports;
}

// The version of the library loaded, e.g. "1.2.0" (ZelvoLibraryVersion).
inline std::string_view library_version() {
    return ZelvoLibraryVersion();
}

// What a trace reports (ZELVO_TRACE_*).
enum class TraceEvent : int32_t {
    write = ZELVO_TRACE_WRITE,
    received = ZELVO_TRACE_RECEIVED,
    window_end = ZELVO_TRACE_WINDOW_END,
    device_gone = ZELVO_TRACE_DEVICE_GONE,
    reopen = ZELVO_TRACE_REOPEN,
    window_start = ZELVO_TRACE_WINDOW_START,
};

// A trace's view of one event: its bytes (write, received), its value (window_end: the
// ZELVO_READ_* end; device_gone: the system's error), and when, since the port was opened. It
// runs inside the call with the port's lock held: it must not call this port, and must not throw
// (an exception is dropped).
using TraceFunction = std::function<void(TraceEvent event, std::span<const std::uint8_t> data,
                                         int32_t value, std::chrono::microseconds when)>;

class Port {
  public:
    static constexpr std::size_t kMaxReply = ZELVO_REPLY_MAX_LENGTH;

    explicit Port(const std::string& name) : port_(ZelvoOpen(name.c_str())) {
        if (port_ == nullptr) {
            const int error = last_error();
            throw PortError(std::error_code(error, std::system_category()),
                            ZelvoErrorText(nullptr));
        }
    }
    Port(Port&& other) noexcept
        : port_(std::exchange(other.port_, nullptr)), trace_(std::move(other.trace_)) {}
    Port& operator=(Port&& other) noexcept {
        if (this != &other) {
            close();
            port_ = std::exchange(other.port_, nullptr);
            trace_ = std::move(other.trace_);
        }
        return *this;
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { close(); }

    bool is_open() const { return port_ != nullptr; }
    ZelvoPort* handle() const { return port_; }

    void close() noexcept {
        if (port_ != nullptr) {
            ZelvoClose(std::exchange(port_, nullptr));
        }
    }

    // Ends the call in progress on this port (from another thread) at once, and only that call
    // (ZelvoCancel); with none in progress it does nothing. Safe from any thread alongside every
    // member but destruction, close() and a move.
    void cancel() const noexcept {
        if (port_ != nullptr) {
            ZelvoCancel(port_);
        }
    }

    // Sends the frame in data up to and including its first CR LF; returns the bytes sent.
    std::size_t write(std::span<const std::uint8_t> data) {
        return checked(ZelvoWrite(open_port(), data.data(), length_of(data.size())));
    }
    std::size_t write(std::string_view data) {
        return write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }

    // One read window into buffer (at most 1024 bytes of it); returns the bytes received.
    std::size_t read_into(std::span<std::uint8_t> buffer) {
        return checked(ZelvoRead(open_port(), buffer.data(), length_of(buffer.size())));
    }
    std::vector<std::uint8_t> read(std::size_t capacity = kMaxReply) {
        return window([&](std::uint8_t* b, int32_t c) { return ZelvoRead(open_port(), b, c); },
                      capacity);
    }

    // Discards what has been received and not yet read (a late reply), so that the next read
    // starts clean (ZelvoPurge). Throws DeviceGone once the device has gone.
    void purge() {
        if (!ZelvoPurge(open_port())) {
            gone();
        }
    }

    // Sees what goes on the line from now on (ZelvoSetTrace); an empty function turns it off.
    void set_trace(TraceFunction trace) {
        auto held = trace ? std::make_unique<TraceFunction>(std::move(trace)) : nullptr;
        ZelvoSetTrace(open_port(), held ? &Port::traced : nullptr, held.get());
        trace_ = std::move(held);
    }

    // How the latest read window ended (ZelvoLastReadEnd); ReadEnd::none before the first.
    ReadEnd last_read_end() const {
        return static_cast<ReadEnd>(ZelvoLastReadEnd(open_port(), nullptr));
    }

    // The device's commands: each one exchange, returning the reply of one window.
    std::vector<std::uint8_t> version() { return command(ZelvoGetVer); }
    std::vector<std::uint8_t> settings() { return command(ZelvoReadSet); }
    std::vector<std::uint8_t> defaults() { return command(ZelvoSetDefault); }
    std::vector<std::uint8_t> write_settings(std::string_view fixed_digits, std::uint8_t value,
                                             std::string_view digits = {}) {
        // The library reads seven characters: more would be dropped without a word, so they are
        // refused here in the library's own words (a short one the library reports itself).
        if (fixed_digits.size() > 7) {
            throw Refused("fixed digits hold " + std::to_string(fixed_digits.size()) +
                          " characters; 7 are needed");
        }
        const std::string fixed(fixed_digits);  // terminated, so a short one is reported as such
        return window(
            [&](std::uint8_t* b, int32_t c) {
                return ZelvoWriteSet(open_port(), fixed.c_str(), value, length_of(digits.size()),
                                     digits.data(), b, c);
            },
            kMaxReply);
    }

  private:
    static int last_error() {
#if defined(_WIN32)
        return static_cast<int>(GetLastError());
#else
        return errno;
#endif
    }

    static int32_t length_of(std::size_t size) {
        return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
    }

    ZelvoPort* open_port() const {
        if (port_ == nullptr) {
            throw Refused("the port is closed");
        }
        return port_;
    }

    // The port's recorded failure, as an exception.
    [[noreturn]] void gone() const {
        int32_t error = 0;
        if (ZelvoLastReadEnd(port_, &error) == ZELVO_REFUSED) {
            error = last_error();  // closed meanwhile: the failure's own error value
        }
        throw DeviceGone(std::error_code(error, std::system_category()), ZelvoErrorText(port_));
    }

    std::size_t checked(int32_t result) const {
        if (result == ZELVO_DEVICE_GONE) {
            gone();
        }
        if (result == ZELVO_REFUSED) {
            throw Refused(ZelvoErrorText(port_));
        }
        if (result == ZELVO_CANCELLED) {
            throw Cancelled(ZelvoErrorText(port_));
        }
        return static_cast<std::size_t>(result);
    }

    template <typename Call>
    std::vector<std::uint8_t> window(Call call, std::size_t capacity) {
        std::vector<std::uint8_t> reply(capacity < kMaxReply ? capacity : kMaxReply);
        reply.resize(checked(call(reply.data(), length_of(reply.size()))));
        return reply;
    }

    std::vector<std::uint8_t> command(int32_t(ZELVO_CALL* call)(ZelvoPort*, void*, int32_t)) {
        return window([&](std::uint8_t* b, int32_t c) { return call(open_port(), b, c); },
                      kMaxReply);
    }

    static void ZELVO_CALL traced(void* context, int32_t event, const uint8_t* data, int32_t length,
                                  int64_t microseconds) noexcept {
        try {
            const std::span<const std::uint8_t> bytes =
                data != nullptr
                    ? std::span<const std::uint8_t>(data, static_cast<std::size_t>(length))
                    : std::span<const std::uint8_t>();
            (*static_cast<TraceFunction*>(context))(static_cast<TraceEvent>(event), bytes, length,
                                                    std::chrono::microseconds(microseconds));
        } catch (...) {
        }
    }

    ZelvoPort* port_ = nullptr;
    std::unique_ptr<TraceFunction> trace_;  // where the library's context points: stays put
};

// One port's part of exchange_all(): its reply, or the library's result for it (below 0:
// ZELVO_DEVICE_GONE, ZELVO_REFUSED or ZELVO_CANCELLED, with the reason in
// ZelvoErrorText(port.handle())).
struct Exchanged {
    std::vector<std::uint8_t> reply;
    int32_t result = 0;
};

// One exchange on each port at once, from this thread (ZelvoExchangeAll): frames[i] (empty:
// only read) goes to ports[i], then one window is read from each, every window timed on its
// own. A port's failure is its own result, not an exception; Refused when the call as a whole
// is refused (a port named twice, one closed, the spans' sizes differ).
inline std::vector<Exchanged> exchange_all(std::span<Port* const> ports,
                                           std::span<const std::string_view> frames) {
    if (ports.size() != frames.size()) {
        throw Refused("one frame for each port");
    }
    std::vector<ZelvoPort*> handles;
    std::vector<const void*> data;
    std::vector<int32_t> lengths, capacities(ports.size(), ZELVO_REPLY_MAX_LENGTH);
    std::vector<void*> buffers;
    std::vector<int32_t> results(ports.size());
    std::vector<Exchanged> out(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i] == nullptr || !ports[i]->is_open()) {
            throw Refused("the port is closed");
        }
        handles.push_back(ports[i]->handle());
        data.push_back(frames[i].empty() ? nullptr : frames[i].data());
        lengths.push_back(static_cast<int32_t>(frames[i].size()));
        out[i].reply.resize(ZELVO_REPLY_MAX_LENGTH);
        buffers.push_back(out[i].reply.data());
    }
    if (ZelvoExchangeAll(handles.data(), data.data(), lengths.data(), buffers.data(),
                         capacities.data(), results.data(),
                         static_cast<int32_t>(ports.size())) != 0) {
        throw Refused("the ports and frames describe no exchange (a port named twice?)");
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        out[i].result = results[i];
        out[i].reply.resize(results[i] > 0 ? static_cast<std::size_t>(results[i]) : 0);
    }
    return out;
}

}  // namespace zelvo

// A network serial server as a transport, over a raw TCP stream or Telnet with the
// COM-PORT-OPTION (RFC 2217). The read window is the shared one, counted in bytes delivered to
// the host: Telnet escapes and commands do not count. Exclusivity is the server's.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "network/network_transport.h"
#include "network/telnet_codec.h"
#include "platform/error_values.h"
#include "platform/heap_object.h"
#include "platform/line_settings.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "transport/failure_detail.h"
#include "transport/kept_waits.h"
#include "transport/window_timing.h"

namespace zelvo::network {

using namespace platform;
using namespace transport;

namespace {

// Bounds of opening a connection: the connection itself (all addresses together), the server's
// agreement to the COM-PORT-OPTION, and its answers to the line settings.
constexpr Nanos kConnectBound = 3000 * kNanosPerMs;
constexpr Nanos kAgreementBound = 1000 * kNanosPerMs;
constexpr Nanos kAcknowledgementBound = 1000 * kNanosPerMs;
// How long, beyond the time the connection took, the open listens for a server that speaks first
// before it speaks itself (see negotiate_com_port).
constexpr Nanos kListenFirstSlack = 100 * kNanosPerMs;

// A close waits this long at most for the server to end the connection: a server frees its
// device only then (ser2net refuses a new client "Port already in use" until it has; socat's
// process for the connection reads the device for its 0.5 s -t, taking the next client's
// replies), so an open right after the close finds the port free. Twice socat's default, so
// that its end always comes inside the bound.
constexpr Nanos kCloseBound = 1000 * kNanosPerMs;
// A server that goes on sending after the close is not waited for past this much of its data.
constexpr std::size_t kMostReadAtClose = 4 * kWindowCapacity;

// The line's format as the library sets it, and as the server must acknowledge it (RFC 2217's
// values).
struct LineSetting {
    TelnetCodec::Command command;
    std::uint32_t value;
    const char* what;
};
constexpr LineSetting kLineSettings[] = {
    {TelnetCodec::kSetBaudRate, kBaudRate, "the baud rate"},
    {TelnetCodec::kSetDataSize, 8, "the data size"},
    {TelnetCodec::kSetParity, 1, "the parity (1: none)"},
    {TelnetCodec::kSetStopSize, 1, "the stop size (1: one bit)"},
};

// Whether the first sent bytes of escaped (data with every 0xFF doubled) end between the two
// bytes of a doubled 0xFF.
bool ends_inside_escape(const std::uint8_t* escaped, std::size_t sent) {
    std::size_t i = 0;
    while (i < sent) {
        i += escaped[i] == 0xFF ? 2 : 1;
    }
    return i > sent;
}

class NetworkTransport final : public Transport, private WindowSource {
  public:
    NetworkTransport(Socket socket, NetworkProtocol protocol)
        : socket_(socket),
          telnet_(protocol == NetworkProtocol::rfc2217),
          opener_(current_process_id()) {}

    // connect_took: how long the connection took (at least one round trip to the server).
    bool negotiate_com_port(Nanos connect_took);
    bool configure() override;
    void purge_input() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override {
        return run_window(*this, buffer, capacity);
    }
    // A cancel wakes the transfer's wait (its own wake-up, or the shared wait's) and leaves the
    // connection as it is.
    void cancel() override {
        cancel_requested.store(true);
        if (Wake* wake = wake_.load()) {
            signal_wake(wake);
        }
    }
    // A transfer alone takes its wake-up only when it first waits (most writes never do).
    void begin_transfer(Wake* shared_wake) override {
        own_wake_ = shared_wake == nullptr;
        wake_.store(shared_wake);
    }
    void end_transfer() override {
        cancel_requested.store(false);
        Wake* wake = wake_.exchange(nullptr);
        if (own_wake_ && wake != nullptr) {
            give_back_wake(wake);
        }
    }
    // Shutting the connection down ends any wait on it at once; the port is then as gone. Not
    // in a child of fork(): the connection is the opener's too.
    void interrupt() override {
        if (current_process_id() == opener_) {
            socket_shutdown(socket_);
        }
    }
    void close() override;
    WindowSource* window_source() override { return this; }

  private:
    // RFC 2217's PURGE-DATA values: the server's receive buffer, or both of its buffers.
    static constexpr std::uint32_t kPurgeReceived = 1;
    static constexpr std::uint32_t kPurgeBoth = 3;
    void purge(std::uint32_t which);

  public:
    // Closes the connection with nothing more sent: for an open that failed.
    void release();

  private:
    // A send or receive failed, or the server broke the protocol: nothing more is waited for.
    bool failed_ = false;
    // The server has sent something: during the open, it has spoken first or answered.
    bool heard_ = false;
    int wait_readable(Nanos deadline) override;
    long read_some(std::uint8_t* buffer, std::size_t capacity) override;
    WaitTarget wait_target() override {
        // Asked outside a transfer too (whether the port's windows can share a wait): it takes
        // no wake-up; in a shared wait the transfer has the wait's.
        Wake* wake = own_wake_ ? wake_.load() : nullptr;
        return {socket_wait_handle(socket_), wake != nullptr ? wake_handle(wake) : kNoWaitHandle,
                pending_size_ > 0};
    }
    // The handle a cancel makes readable during this transfer (its own wake-up taken now if it
    // has none yet), or none.
    WaitHandle transfer_wake() {
        Wake* wake = wake_.load();
        if (wake == nullptr && own_wake_) {
            wake = take_wake();
            if (wake == nullptr) {
                return kNoWaitHandle;
            }
            wake_.store(wake);
            // A cancel that came before the store saw no wake-up to signal: this wait ends at
            // once all the same. (Both sides store, then load, so one of them sees the other.)
            if (cancel_requested.load()) {
                signal_wake(wake);
            }
        }
        return wake != nullptr ? wake_handle(wake) : kNoWaitHandle;
    }
    // Whether a failed wait was a cancel's (the connection is then as it was).
    bool wait_cancelled() const {
        return last_system_error() == cancelled_error() && cancel_requested.load();
    }

    // Sends all size bytes, waiting for room until deadline (kNoDeadline: no limit). False when
    // the connection failed, the deadline passed (ETIMEDOUT) or a cancel came (cancelled_error(),
    // with the bytes that went out in *sent).
    bool send_raw(const std::uint8_t* data, std::size_t size, Nanos deadline,
                  std::size_t* sent = nullptr);
    // Sends the commands the codec queued during the open, by the deadline; false when they
    // could not be (a connection the server ended is explained first).
    bool flush_commands(Nanos deadline);
    // Sends the codec's answers to the server's negotiation as far as the socket takes them now,
    // and drops the rest: a server that does not read cannot be waiting for them, and a window
    // or an open must never wait on it.
    void flush_answers();
    // Follows the server's text during the open for its last line. What the server sends as
    // data before the line settings are acknowledged is its own (a banner, why it refuses the
    // port), never the device's reply; after that every byte is the device's, never quoted.
    void track_text(const std::uint8_t* data, std::size_t size);
    // The open failed on the connection (the server ended it): reads what the server sent before
    // it ended, so that its words are the reason wherever the failure was met; "in use" is EBUSY
    // and a device the server could not open ENOENT, as a local device would say.
    void explain_ended_connection();
    // Receives what is there, up to capacity data bytes (Telnet decoded and answered): the
    // count, 0 when nothing for the host came, -1 when the connection failed.
    long receive(std::uint8_t* data, std::size_t capacity);
    // After a receive of count data bytes: their acknowledgement asked for at once, unless they
    // end a frame (see socket_acknowledge_now).
    void acknowledge_unless_frame_ended(const std::uint8_t* data, std::size_t count);
    // During the open: receives what is there and decodes it byte by byte until done(). Data
    // before that is the server's text; with keep_rest, the data after it in the same read is
    // the device's, kept for the first window. False when the connection failed.
    template <typename Done>
    bool receive_during_open(Done done, bool keep_rest);
    // Reads and decodes what the server sends until done() or the deadline (see
    // receive_during_open). False when the connection failed.
    template <typename Done>
    bool read_until(Done done, Nanos deadline, bool keep_rest);
    // Waits, bounded, for the server to end the connection after ours has ended sending.
    void await_server_end();

    // The wake-up a cancel signals during a transfer: the transfer's own (from the pool) or the
    // shared wait's.
    std::atomic<Wake*> wake_{nullptr};
    bool own_wake_ = true;
    bool owes_iac_ = false;  // see write_all
    Socket socket_;
    bool telnet_;
    // Read by every window, so beside the socket rather than behind the buffers.
    std::size_t pending_size_ = 0;     // the bytes in pending_ (below)
    std::uint8_t last_data_byte_ = 0;  // the last byte a receive gave, for a CR LF across reads
    long opener_;                      // the process that opened the connection
    char text_[160] = {};              // the line of text the data is in, so far
    std::size_t text_size_ = 0;
    char last_line_[161] = {};  // the last whole line of text, or ""
    TelnetCodec codec_;
    // The device's data that came in the read that ended the open, for the first window.
    std::uint8_t pending_[kWindowCapacity] = {};
};

bool NetworkTransport::send_raw(const std::uint8_t* data, std::size_t size, Nanos deadline,
                                std::size_t* sent_out) {
    for (std::size_t sent = 0; sent < size;) {
        const long n = socket_send(socket_, data + sent, size - sent);
        if (n < 0) {
            failed_ = true;
            return false;
        }
        if (n == 0) {
            // Writes have no time limit, as on a serial line; a failed connection or a cancel
            // ends the wait.
            const int ready = socket_wait(socket_, transfer_wake(), true, deadline);
            if (ready < 0 && wait_cancelled()) {
                if (sent_out != nullptr) {
                    *sent_out = sent;
                }
                return false;
            }
            if (ready < 0) {
                failed_ = true;
                return false;
            }
            if (ready == 0) {
                set_protocol_error(false);  // ETIMEDOUT: the server takes nothing
                return false;
            }
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool NetworkTransport::flush_commands(Nanos deadline) {
    const bool ok =
        codec_.output_size() == 0 || send_raw(codec_.output(), codec_.output_size(), deadline);
    codec_.clear_output();
    if (!ok && failed_) {
        explain_ended_connection();
    }
    return ok;
}

void NetworkTransport::flush_answers() {
    if (codec_.output_size() > 0) {
        (void)socket_send(socket_, codec_.output(), codec_.output_size());  // what fits now
    }
    codec_.clear_output();
}

void NetworkTransport::track_text(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = data[i];
        if (byte == '\r' || byte == '\n') {
            if (text_size_ > 0) {
                std::memcpy(last_line_, text_, text_size_);
                last_line_[text_size_] = '\0';
            }
            text_size_ = 0;
        } else if (byte >= 0x20 && byte < 0x7F && text_size_ < sizeof text_) {
            text_[text_size_++] = static_cast<char>(byte);
        } else {
            text_size_ = 0;
            last_line_[0] = '\0';  // binary data: no line of text to report
        }
    }
}

void NetworkTransport::explain_ended_connection() {
    const int error = last_system_error();
    std::uint8_t rest[kWindowCapacity];
    for (long n = 1; n > 0;) {  // what is there now; the connection has ended
        n = socket_receive(socket_, rest, sizeof rest);
        if (n > 0 && telnet_) {
            std::uint8_t data[sizeof rest];
            track_text(data, codec_.decode(rest, static_cast<std::size_t>(n), data));
            codec_.clear_output();
        } else if (n > 0) {
            track_text(rest, static_cast<std::size_t>(n));
        }
    }
    track_text(reinterpret_cast<const std::uint8_t*>("\n"), 1);  // a last line without its end
    failed_ = true;
    if (last_line_[0] == '\0') {
        char system[160];
        describe_system_error(error, system, sizeof system);
        set_whole_failure_reason("the server ended the connection: %s", system);
        set_system_error(error);
        return;
    }
    set_whole_failure_reason("the server refused the port: %s", last_line_);
    if (std::strstr(last_line_, "in use") != nullptr) {
        set_busy_error();
    } else if (std::strstr(last_line_, "Device open failure") != nullptr) {
        set_not_found_error();
    } else {
        set_system_error(error);
    }
}

bool NetworkTransport::write_all(const std::uint8_t* data, std::size_t size) {
    if (!telnet_) {
        return send_raw(data, size, kNoDeadline);
    }
    // A cancelled write may have sent the first 0xFF of a doubled one: the stream owes the
    // second before anything else, or the server would read the next byte as a command.
    if (owes_iac_) {
        const std::uint8_t iac = 0xFF;
        if (!send_raw(&iac, 1, kNoDeadline)) {
            return false;
        }
        owes_iac_ = false;
    }
    std::uint8_t escaped[1024];
    for (std::size_t done = 0; done < size;) {
        const std::size_t left = size - done;
        const std::size_t chunk = left < sizeof escaped / 2 ? left : sizeof escaped / 2;
        const std::size_t escaped_size = TelnetCodec::escape(data + done, chunk, escaped);
        std::size_t sent = 0;
        if (!send_raw(escaped, escaped_size, kNoDeadline, &sent)) {
            owes_iac_ = wait_cancelled() && ends_inside_escape(escaped, sent);
            return false;
        }
        done += chunk;
    }
    return true;
}

int NetworkTransport::wait_readable(Nanos deadline) {
    return pending_size_ > 0 ? 1 : socket_wait(socket_, transfer_wake(), false, deadline);
}

long NetworkTransport::receive(std::uint8_t* data, std::size_t capacity) {
    // Decoding never makes more data bytes than it reads, so capacity bytes from the socket
    // always fit; what is not read yet stays in the kernel's queue.
    std::uint8_t raw[kWindowCapacity];
    const long n = socket_receive(socket_, raw, capacity < sizeof raw ? capacity : sizeof raw);
    if (n < 0) {
        failed_ = true;
        return n;
    }
    if (n == 0) {
        return 0;
    }
    std::size_t count = static_cast<std::size_t>(n);
    if (!telnet_) {
        std::memcpy(data, raw, count);
    } else {
        count = codec_.decode(raw, count, data);
        if (codec_.protocol_error()) {
            failed_ = true;
            set_protocol_violation_error();
            return -1;
        }
        flush_answers();
    }
    acknowledge_unless_frame_ended(data, count);
    return static_cast<long>(count);
}

void NetworkTransport::acknowledge_unless_frame_ended(const std::uint8_t* data, std::size_t count) {
    // A reply is one frame: once its CR LF is in, the server has nothing more to send until our
    // next frame, which carries the acknowledgement. Before that, a server under Nagle's rule
    // holds the reply's next piece until this one is acknowledged.
    const std::uint8_t before_last = count >= 2 ? data[count - 2] : last_data_byte_;
    if (count > 0) {
        last_data_byte_ = data[count - 1];
    }
    if (count == 0 || before_last != '\r' || last_data_byte_ != '\n') {
        socket_acknowledge_now(socket_);
    }
}

long NetworkTransport::read_some(std::uint8_t* buffer, std::size_t capacity) {
    if (pending_size_ == 0) {
        return receive(buffer, capacity);
    }
    const std::size_t n = pending_size_ < capacity ? pending_size_ : capacity;
    std::memcpy(buffer, pending_, n);
    std::memmove(pending_, pending_ + n, pending_size_ - n);
    pending_size_ -= n;
    return static_cast<long>(n);
}

template <typename Done>
bool NetworkTransport::receive_during_open(Done done, bool keep_rest) {
    std::uint8_t raw[sizeof pending_];
    const long n = socket_receive(socket_, raw, sizeof raw);
    if (n < 0) {
        explain_ended_connection();
        return false;
    }
    socket_acknowledge_now(socket_);  // the server's negotiation goes on in small segments
    const auto size = static_cast<std::size_t>(n);
    heard_ = heard_ || size > 0;
    std::size_t i = 0;
    for (; i < size && !(keep_rest && done()); ++i) {
        std::uint8_t data = 0;
        track_text(&data, codec_.decode(raw + i, 1, &data));
    }
    // Decoding never makes more data bytes than it reads: the rest fits the empty pending_.
    pending_size_ = codec_.decode(raw + i, size - i, pending_);
    if (codec_.protocol_error()) {
        failed_ = true;
        set_protocol_violation_error();
        return false;
    }
    flush_answers();
    return true;
}

template <typename Done>
bool NetworkTransport::read_until(Done done, Nanos deadline, bool keep_rest) {
    while (!done()) {
        const int ready = socket_wait(socket_, kNoWaitHandle, false, deadline);
        if (ready == 0) {
            return true;  // the bound passed: go on without
        }
        if (ready < 0) {
            explain_ended_connection();
            return false;
        }
        if (!receive_during_open(done, keep_rest)) {
            return false;
        }
    }
    return true;
}

bool NetworkTransport::negotiate_com_port(Nanos connect_took) {
    const Nanos now = monotonic_now();
    const Nanos deadline = now + kAgreementBound;
    // Listen first. A server that refuses the port (ser2net: in use, or no such device) says why
    // and closes without reading; if bytes of ours are there unread, its close is a reset, which
    // drops the words it has not sent yet. A server that speaks first does so within a round
    // trip; one that waits for the client costs this wait once per open.
    const Nanos listen_until = std::min(now + connect_took + kListenFirstSlack, deadline);
    if (!read_until([this] { return heard_; }, listen_until, false)) {
        return false;  // with the server's reason, if it gave one
    }
    if (!codec_.com_port_refused()) {  // a refusal said already is final: nothing to offer
        codec_.offer_com_port();
        if (!flush_commands(deadline)) {
            return false;
        }
    }
    // Everything before the acknowledgements of the line settings is the server's: the rest of
    // this read too.
    if (!read_until([this] { return codec_.com_port_agreed() || codec_.com_port_refused(); },
                    deadline, false)) {
        return false;  // with the server's reason, if it gave one
    }
    if (!codec_.com_port_agreed()) {
        set_protocol_error(codec_.com_port_refused());
        return false;
    }
    return true;
}

bool NetworkTransport::configure() {
    if (!telnet_) {
        return true;  // a raw stream: the line settings are the server's
    }
    for (const LineSetting& setting : kLineSettings) {
        codec_.command(setting.command, setting.value);
    }
    const std::uint32_t no_flow_control = 1, dtr_off = 9, rts_off = 12;
    codec_.command(TelnetCodec::kSetControl, no_flow_control);
    codec_.command(TelnetCodec::kSetControl, dtr_off);
    codec_.command(TelnetCodec::kSetControl, rts_off);
    const Nanos deadline = monotonic_now() + kAcknowledgementBound;
    if (!flush_commands(deadline)) {
        return false;
    }
    // The answers to the line's format. A server in front of a line without modem lines may
    // never answer SET-CONTROL, so that one is not awaited, and a silent server is not waited
    // for past the bound.
    if (!read_until(
            [this] {
                for (const LineSetting& setting : kLineSettings) {
                    if (!codec_.acknowledged(setting.command)) {
                        return false;
                    }
                }
                return true;
            },
            deadline, true)) {
        return false;
    }
    // What the server acknowledged is the line as it set it: another value is a refusal.
    for (const LineSetting& setting : kLineSettings) {
        const std::uint32_t value = codec_.acknowledged_value(setting.command);
        if (codec_.acknowledged(setting.command) && value != setting.value) {
            set_failure_detail("the server set %s to %lu, not %lu", setting.what,
                               static_cast<unsigned long>(value),
                               static_cast<unsigned long>(setting.value));
            set_settings_refused_error();
            return false;
        }
    }
    return true;
}

void NetworkTransport::purge_input() {
    purge(kPurgeReceived);
}

void NetworkTransport::purge(std::uint32_t which) {
    pending_size_ = 0;
    if (telnet_ && current_process_id() == opener_) {  // a child of fork() leaves the server be
        codec_.command(TelnetCodec::kPurgeData, which);
        flush_answers();  // as far as the server takes it now: never waits on the server
    }
}

void NetworkTransport::close() {
    purge(kPurgeBoth);
    if (!failed_ && current_process_id() == opener_) {  // a child of fork() leaves the server be
        await_server_end();
    }
    release();
}

void NetworkTransport::await_server_end() {
    socket_end_sending(socket_);
    const Nanos deadline = monotonic_now() + kCloseBound;
    std::uint8_t discarded[kWindowCapacity];
    for (std::size_t read = 0; read < kMostReadAtClose;) {
        if (socket_wait(socket_, kNoWaitHandle, false, deadline) <= 0) {
            return;  // ended (or reset), or the bound passed
        }
        const long n = socket_receive(socket_, discarded, sizeof discarded);
        if (n < 0) {
            return;
        }
        read += static_cast<std::size_t>(n);
    }
}

void NetworkTransport::release() {
    forget_kept_registration(*this);  // before its descriptor can name another socket
    socket_close(socket_);
    platform::delete_object(this);
}

}  // namespace

Transport* open_network(const NetworkName& name) {
    const Nanos started = monotonic_now();
    const Socket socket = socket_connect(name.host, name.port, started + kConnectBound);
    if (socket == kNoSocket) {
        return nullptr;
    }
    NetworkTransport* port = platform::new_object<NetworkTransport>(socket, name.protocol);
    if (port == nullptr) {
        socket_close(socket);
        return nullptr;
    }
    if (name.protocol == NetworkProtocol::rfc2217 &&
        !port->negotiate_com_port(monotonic_now() - started)) {
        port->release();
        return nullptr;
    }
    return port;
}

}  // namespace zelvo::network

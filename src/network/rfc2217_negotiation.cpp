// The RFC 2217 negotiation over a network port's Telnet connection: the COM-PORT-OPTION offered
// and agreed at open, the line settings sent and their acknowledgements checked, the server's
// text before them followed (its reason, when it refuses the port), PURGE-DATA.
#include <algorithm>
#include <cstring>

#include "network/network_connection.h"
#include "network/telnet_codec.h"
#include "platform/error_values.h"
#include "platform/line_settings.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "transport/failure_detail.h"

namespace zelvo::network {

using namespace platform;
using namespace transport;

namespace {

// Bounds of the negotiation after the connection: the server's agreement to the COM-PORT-OPTION,
// and its answers to the line settings.
constexpr Nanos kAgreementBound = 1000 * kNanosPerMs;
constexpr Nanos kAcknowledgementBound = 1000 * kNanosPerMs;
// How long, beyond the time the connection took, the open listens for a server that speaks first
// before it speaks itself (see negotiate_com_port).
constexpr Nanos kListenFirstSlack = 100 * kNanosPerMs;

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

}  // namespace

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

}  // namespace zelvo::network

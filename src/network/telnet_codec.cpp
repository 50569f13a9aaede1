/*
 * Separates a Telnet byte stream into the host's data and protocol traffic, and builds the option
 * requests, answers and COM-PORT-OPTION commands to send back. Received bytes go through decode,
 * which hands a finished verb to negotiate and a finished subnegotiation to end_subnegotiation.
 * Replies and commands collect in one output buffer, which the connection sends and then clears.
 * Parser state lives in members, so a sequence may be split across reads at any byte.
 */
#include "network/telnet_codec.h"
#include "platform/hot_path.h"

#include <initializer_list>

namespace zelvo::network {
namespace {

constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kServerReplyOffset = 100;

bool we_support(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == TelnetCodec::kComPortOption;
}

// COM-PORT-OPTION is absent because the client is the side that offers it; a server's WILL for it
// is refused.
bool they_may(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

void TelnetCodec::put(std::uint8_t byte) {
    // The buffer holds far more than one round of negotiation; a server that floods it with
    // requests loses the answers beyond it rather than the connection.
    if (output_size_ < sizeof output_) {
        output_[output_size_++] = byte;
    }
}

void TelnetCodec::offer_com_port() {
    // What the server's own negotiation already settled is not asked for again: a request for
    // the state an option is already in goes unanswered.
    for (const std::uint8_t option : {kComPortOption, kBinary, kSuppressGoAhead}) {
        if (!we_will_[option]) {
            put(kIac);
            put(kWill);
            put(option);
            // Marked before the server answers, so that its DO counts as confirmation in negotiate
            // and draws no second WILL.
            we_will_[option] = true;
        }
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        if (!they_will_[option]) {
            put(kIac);
            put(kDo);
            put(option);
            they_will_[option] = true;
        }
    }
}

void TelnetCodec::command(Command command, std::uint32_t value) {
    put(kIac);
    put(kSb);
    put(kComPortOption);
    put(command);
    // Most significant byte first: 115200 in a four-byte field goes out as 00 01 C2 00. A value
    // byte of 0xFF is doubled, or the server would take it for the start of a command.
    for (std::size_t i = value_width(command); i > 0; --i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * (i - 1)));
        put(byte);
        if (byte == kIac) {
            put(kIac);
        }
    }
    put(kIac);
    put(kSe);
}

// The output needs room for twice size: 41 FF 42 becomes 41 FF FF 42 and 4 is returned. That is
// why write_all passes at most 512 bytes for its 1024-byte buffer.
std::size_t TelnetCodec::escape(const std::uint8_t* data, std::size_t size, std::uint8_t* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < size; ++i) {
        out[n++] = data[i];
        if (data[i] == kIac) {
            out[n++] = kIac;
        }
    }
    return n;
}

// Replies only when a request changes the recorded state or meets a first refusal; answering
// confirmations as well could keep both ends replying to each other endlessly.
void TelnetCodec::negotiate(std::uint8_t verb, std::uint8_t option) {
    const auto answer = [this, option](std::uint8_t reply) {
        put(kIac);
        put(reply);
        put(option);
    };
    switch (verb) {
        case kDo:
            if (option == kComPortOption) {
                // Set outside the state check below: after our own offer we_will_ is already true,
                // so the agreeing DO gets no reply but must still be noticed.
                com_port_agreed_ = true;
            }
            if (we_support(option)) {
                if (!we_will_[option]) {
                    we_will_[option] = true;
                    answer(kWill);
                }
            } else if (!refused_[option]) {
                refused_[option] = true;
                answer(kWont);
            }
            break;
        case kDont:
            if (option == kComPortOption) {
                // Recorded even if nothing was offered yet, which lets negotiate_com_port skip the
                // offer after an early DONT.
                com_port_refused_ = true;
            }
            if (we_will_[option]) {
                we_will_[option] = false;
                answer(kWont);
            }
            break;
        case kWill:
            if (they_may(option)) {
                if (!they_will_[option]) {
                    they_will_[option] = true;
                    answer(kDo);
                }
            } else if (!refused_[option]) {
                refused_[option] = true;
                answer(kDont);
            }
            break;
        case kWont:
            if (they_will_[option]) {
                they_will_[option] = false;
                answer(kDont);
            }
            break;
        default:
            break;
    }
}

void TelnetCodec::end_subnegotiation() {
    // IAC SB COM-PORT-OPTION <code + 100> <value> IAC SE: the server's answer to a command, or
    // one of its notifications (line and modem state), which are consumed.
    if (sub_size_ >= 2 && sub_[0] == kComPortOption && sub_[1] > kServerReplyOffset &&
        sub_[1] - kServerReplyOffset < 32) {
        // A reply byte of 101 gives code 1, and four value bytes 00 01 C2 00 then build up to
        // 115200. The code stays below 32, so the shift by it is defined.
        const unsigned code = sub_[1] - kServerReplyOffset;
        acknowledged_ |= 1u << code;
        std::uint32_t value = 0;
        const std::size_t width = value_width(static_cast<Command>(code));
        for (std::size_t i = 0; i < width && 2 + i < sub_size_; ++i) {
            value = value << 8 | sub_[2 + i];
        }
        values_[code] = value;
    }
    sub_size_ = 0;
}

// Each input byte yields at most one data byte, so room for size bytes is enough: FF FF 41 gives
// FF 41. After a protocol error, later calls return 0.
ZELVO_HOT_PATH std::size_t TelnetCodec::decode(const std::uint8_t* in, std::size_t size,
                                               std::uint8_t* data) {
    std::size_t n = 0;
    if (protocol_error_) {
        return 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = in[i];
        switch (state_) {
            case State::data:
                if (byte == kIac) {
                    state_ = State::iac;
                } else {
                    data[n++] = byte;
                }
                break;
            case State::iac:
                if (byte == kIac) {
                    data[n++] = kIac;  // an escaped 0xFF data byte
                    state_ = State::data;
                } else if (byte >= kWill && byte <= kDont) {
                    verb_ = byte;
                    state_ = State::verb;
                } else if (byte == kSb) {
                    sub_size_ = 0;
                    sub_length_ = 0;
                    state_ = State::sub;
                } else {
                    state_ = State::data;  // NOP, GA, SE out of place and the like
                }
                break;
            case State::verb:
                negotiate(verb_, byte);
                state_ = State::data;
                break;
            case State::sub:
                // Storage stops once sub_ is full, so sub_size_ cannot show how long the
                // subnegotiation runs; this separate count bounds it.
                if (++sub_length_ > kMaxSubnegotiation) {
                    protocol_error_ = true;  // never ends: what follows is no longer read
                    return n;
                }
                if (byte == kIac) {
                    state_ = State::sub_iac;
                } else if (sub_size_ < sizeof sub_) {
                    sub_[sub_size_++] = byte;
                }
                break;
            case State::sub_iac:
                if (byte == kIac) {
                    if (sub_size_ < sizeof sub_) {
                        sub_[sub_size_++] = kIac;
                    }
                    state_ = State::sub;
                } else {
                    // A command other than SE drops the collected bytes uninterpreted, and the
                    // next SB resets both counters.
                    if (byte == kSe) {
                        end_subnegotiation();
                    }
                    state_ = State::data;
                }
                break;
        }
    }
    return n;
}

}  // namespace zelvo::network

// The Telnet side of RFC 2217 (Telnet COM Port Control): escaping data for the line, decoding
// what the server sends into data bytes and negotiation, and the COM-PORT-OPTION commands that
// set the server's line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo::network {

class TelnetCodec {
  public:
    static constexpr std::uint8_t kIac = 255;
    static constexpr std::uint8_t kComPortOption = 44;

    // COM-PORT-OPTION commands (client to server; the server answers with the code + 100).
    enum Command : std::uint8_t {
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kPurgeData = 12,
    };

    // Bytes waiting to be sent to the server: the opening offers, answers to its negotiation,
    // and commands. Cleared with clear_output().
    const std::uint8_t* output() const { return output_; }
    std::size_t output_size() const { return output_size_; }
    void clear_output() { output_size_ = 0; }

    // The opening: offers the COM-PORT-OPTION, binary mode and no go-aheads both ways, those
    // the server's negotiation has not already agreed.
    void offer_com_port();

    // How many bytes a command's value takes on the wire, big-endian: 4 for the baud rate, else 1.
    static constexpr std::size_t value_width(Command command) {
        return command == kSetBaudRate ? 4 : 1;
    }

    // Queues a COM-PORT-OPTION command with its value in value_width() bytes (escaped as the
    // protocol asks).
    void command(Command command, std::uint32_t value);

    // Data for the line with every 0xFF doubled; out holds at least 2 * size bytes.
    static std::size_t escape(const std::uint8_t* data, std::size_t size, std::uint8_t* out);

    // Decodes bytes from the server: data bytes go to data (never more than size of them) and
    // their count is returned; negotiation is answered into output(), commands are consumed.
    std::size_t decode(const std::uint8_t* in, std::size_t size, std::uint8_t* data);

    // The server's side of the COM-PORT-OPTION: agreed (DO), refused (DONT), or not yet said.
    bool com_port_agreed() const { return com_port_agreed_; }
    bool com_port_refused() const { return com_port_refused_; }
    // Whether the server has answered the command with this code, and the value it answered
    // (the line as the server set it, in value_width() bytes).
    bool acknowledged(Command command) const { return (acknowledged_ >> command & 1u) != 0; }
    std::uint32_t acknowledged_value(Command command) const { return values_[command]; }

    // The longest subnegotiation taken: COM-PORT-OPTION's are a few bytes, and one that never
    // ends would swallow all later data.
    static constexpr std::size_t kMaxSubnegotiation = 256;
    // A subnegotiation ran past kMaxSubnegotiation: the connection is no longer usable.
    bool protocol_error() const { return protocol_error_; }

  private:
    enum class State { data, iac, verb, sub, sub_iac };
    void put(std::uint8_t byte);
    void negotiate(std::uint8_t verb, std::uint8_t option);
    void end_subnegotiation();

    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::uint8_t sub_[16] = {};
    std::size_t sub_size_ = 0;
    std::size_t sub_length_ = 0;  // every byte of the subnegotiation so far
    bool protocol_error_ = false;
    std::uint32_t values_[32] = {};
    bool we_will_[256] = {};    // options we have offered or agreed to
    bool they_will_[256] = {};  // options we asked the server for or it agreed to
    bool refused_[256] = {};    // options we have refused once
    bool com_port_agreed_ = false;
    bool com_port_refused_ = false;
    std::uint32_t acknowledged_ = 0;
    std::uint8_t output_[512] = {};
    std::size_t output_size_ = 0;
};

}  // namespace zelvo::network

// The RFC 2217 Telnet codec on its own: escaping, decoding across reads, negotiation answers and
// the server's acknowledgements.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "network/telnet_codec.h"

namespace zelvo::tests {
namespace {

using zelvo::network::TelnetCodec;
using Bytes = std::vector<std::uint8_t>;

// Feeds hand-written byte sequences to TelnetCodec and compares the data it passes on, the
// negotiation bytes it queues and the acknowledgements it records. decode() returns what the host
// would see, while output() takes the queued bytes and clears them, so a check covers only what
// was queued since the last clearing. A codec remembers what was negotiated, so cases start from a
// new one.
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                       COM_PORT = 44, ECHO = 1, BINARY = 0;

Bytes decode(TelnetCodec& codec, const Bytes& in) {
    // Decoding must not lengthen the input, so in.size() bytes are room enough until the result is
    // cut to the returned count.
    Bytes data(in.size());
    data.resize(codec.decode(in.data(), in.size(), data.data()));
    return data;
}

Bytes output(TelnetCodec& codec) {
    Bytes out(codec.output(), codec.output() + codec.output_size());
    codec.clear_output();
    return out;
}

TEST(TelnetCodec, EscapesAndUnescapesDataBytes0xFF) {
    const Bytes data = {0x41, 0xFF, 0xFF, 0x0D, 0x0A};
    // At worst every byte is 0xFF and doubles; here two of five do, which fills 7 of the 10 bytes.
    Bytes escaped(2 * data.size());
    escaped.resize(TelnetCodec::escape(data.data(), data.size(), escaped.data()));
    EXPECT_EQ(escaped, (Bytes{0x41, IAC, IAC, IAC, IAC, 0x0D, 0x0A}));
    TelnetCodec codec;
    EXPECT_EQ(decode(codec, escaped), data);
}

TEST(TelnetCodec, SequencesSplitAcrossReadsDecodeTheSame) {
    // Gives the cut a doubled 0xFF, a negotiation and a subnegotiation to land in. The 101 is the
    // server's answer to command 1 (RFC 2217 adds 100), and 0x00002580 is 9600 baud.
    const Bytes stream = {0x31, IAC,  IAC,  0x32, IAC,  WILL, BINARY, 0x33, IAC, SB, COM_PORT,
                          101,  0x00, 0x00, 0x25, 0x80, IAC,  SE,     0x34, IAC, IAC};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        TelnetCodec codec;
        // The offer comes first and its bytes are dropped, so WILL BINARY in the stream only
        // confirms it; a codec that had not asked would answer DO BINARY.
        codec.offer_com_port();
        codec.clear_output();
        Bytes data = decode(codec, Bytes(stream.begin(), stream.begin() + cut));
        const Bytes rest = decode(codec, Bytes(stream.begin() + cut, stream.end()));
        data.insert(data.end(), rest.begin(), rest.end());
        EXPECT_EQ(data, (Bytes{0x31, 0xFF, 0x32, 0x33, 0x34, 0xFF}));
        EXPECT_TRUE(codec.acknowledged(TelnetCodec::kSetBaudRate));
        EXPECT_FALSE(codec.acknowledged(TelnetCodec::kSetDataSize));
        EXPECT_TRUE(output(codec).empty()) << "BINARY was asked for: no answer is due";
    }
}

TEST(TelnetCodec, NegotiationIsAnsweredOnceAndNeverLoops) {
    struct Case {
        const char* name;
        Bytes from_server;
        Bytes answer;
    };
    const Case cases[] = {
        {"agrees to what we offered", {IAC, DO, COM_PORT, IAC, DO, BINARY, IAC, WILL, BINARY}, {}},
        {"asks us for an option we lack", {IAC, DO, ECHO, IAC, DO, ECHO}, {IAC, WONT, ECHO}},
        {"offers an option we do not want", {IAC, WILL, ECHO, IAC, WILL, ECHO}, {IAC, DONT, ECHO}},
        {"takes back binary mode", {IAC, DONT, BINARY}, {IAC, WONT, BINARY}},
        {"commands without arguments are consumed", {IAC, 241, IAC, 249}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetCodec codec;
        codec.offer_com_port();
        EXPECT_EQ(output(codec), (Bytes{IAC, WILL, COM_PORT, IAC, WILL, BINARY, IAC, WILL, 3, IAC,
                                        DO, BINARY, IAC, DO, 3}));
        EXPECT_TRUE(decode(codec, c.from_server).empty()) << "nothing reaches the host";
        EXPECT_EQ(output(codec), c.answer);
    }
    // A server that speaks first: the offer after its negotiation asks only what it left open.
    TelnetCodec spoken_to;
    EXPECT_TRUE(decode(spoken_to, {IAC, DO, COM_PORT, IAC, WILL, BINARY}).empty());
    EXPECT_EQ(output(spoken_to), (Bytes{IAC, WILL, COM_PORT, IAC, DO, BINARY}));
    // The server's WILL BINARY settled only its own sending direction, so WILL BINARY for ours is
    // still due.
    spoken_to.offer_com_port();
    EXPECT_EQ(output(spoken_to), (Bytes{IAC, WILL, BINARY, IAC, WILL, 3, IAC, DO, 3}));
    TelnetCodec agreed;
    decode(agreed, {IAC, DO, COM_PORT});
    EXPECT_TRUE(agreed.com_port_agreed());
    TelnetCodec refused;
    decode(refused, {IAC, DONT, COM_PORT});
    EXPECT_TRUE(refused.com_port_refused());
}

TEST(TelnetCodec, CommandValuesAreEscaped) {
    TelnetCodec codec;
    // The value goes out as four bytes, high byte first: 00 00 FF 80. The FF is doubled, or the
    // server would take it for the start of a command.
    codec.command(TelnetCodec::kSetBaudRate, 0x0000FF80);
    EXPECT_EQ(output(codec), (Bytes{IAC, SB, COM_PORT, 1, 0, 0, IAC, IAC, 0x80, IAC, SE}));
}

}  // namespace
}  // namespace zelvo::tests

// The RFC 2217 Telnet codec over arbitrary server bytes, fed in arbitrary pieces: never more data
// out than bytes in, the same data however the stream is cut, answers within their buffer, and
// escaped data always decodes back to itself.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/telnet_codec.h"

using zelvo::network::TelnetCodec;

namespace {

std::vector<std::uint8_t> decode_in_pieces(const std::uint8_t* data, std::size_t size,
                                           std::size_t piece) {
    TelnetCodec codec;
    codec.offer_com_port();
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        std::uint8_t decoded[64];
        const std::size_t got = codec.decode(data + at, n, decoded);
        if (got > n || codec.output_size() > 512) {
            std::abort();
        }
        out.insert(out.end(), decoded, decoded + got);
        codec.clear_output();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t piece = data[0] % 63 + 1;
    const auto whole = decode_in_pieces(data + 1, size - 1, 64);
    if (decode_in_pieces(data + 1, size - 1, piece) != whole) {
        std::abort();
    }
    std::vector<std::uint8_t> escaped(2 * (size - 1));
    escaped.resize(TelnetCodec::escape(data + 1, size - 1, escaped.data()));
    if (decode_in_pieces(escaped.data(), escaped.size(), piece) !=
        std::vector<std::uint8_t>(data + 1, data + size)) {
        std::abort();
    }
    return 0;
}

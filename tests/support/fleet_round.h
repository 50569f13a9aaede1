// A fleet's ports with the arrays one ZelvoExchangeAll round over them takes and each port's
// expected reply (support/fleet_reply.h): the fleet's hosts (bench_fleet_host,
// bench_winsock_fleet, the Wine host test) all run their rounds through it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ZelvoDll.h"
#include "support/fleet_reply.h"

namespace zelvo::tests {

struct FleetRound {
    // ZelvoExchangeAll, or a host's pointer to it (a host that loads the library by name).
    using ExchangeAll = int32_t(ZELVO_CALL*)(ZelvoPort* const*, const void* const*, const int32_t*,
                                             void* const*, const int32_t*, int32_t*, int32_t);

    std::vector<ZelvoPort*> ports;
    std::vector<std::string> expected;
    std::vector<std::vector<char>> buffers;
    std::vector<void*> buffer_pointers;
    std::vector<const void*> frames;
    std::vector<std::int32_t> lengths, capacities, results;

    void add(ZelvoPort* port, const std::string& reply) {
        ports.push_back(port);
        expected.push_back(reply);
        buffers.emplace_back(ZELVO_REPLY_MAX_LENGTH);
    }

    // After the last add, before the first round.
    void ready() {
        for (auto& b : buffers) {
            buffer_pointers.push_back(b.data());
        }
        frames.assign(ports.size(), kFleetFrame);
        lengths.assign(ports.size(), kFleetFrameLength);
        capacities.assign(ports.size(), ZELVO_REPLY_MAX_LENGTH);
        results.assign(ports.size(), 0);
    }

    // One round over the first count ports (all of them by default), through exchange_all; the
    // indexes (from 0) of the ports without their exact reply.
    std::vector<std::size_t> round(ExchangeAll exchange_all, std::size_t count = SIZE_MAX) {
        count = count < ports.size() ? count : ports.size();
        exchange_all(ports.data(), frames.data(), lengths.data(), buffer_pointers.data(),
                     capacities.data(), results.data(), static_cast<std::int32_t>(count));
        std::vector<std::size_t> bad;
        for (std::size_t i = 0; i < count; ++i) {
            if (results[i] != static_cast<std::int32_t>(expected[i].size()) ||
                std::memcmp(buffers[i].data(), expected[i].data(), expected[i].size()) != 0) {
                bad.push_back(i);
            }
        }
        return bad;
    }
};

}  // namespace zelvo::tests

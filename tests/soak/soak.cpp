// Soak: many exchanges against a simulated device with varied replies (0 to 3000 bytes, in
// chunks or paced at 9600 baud), checking that every byte arrives once and in order across read
// windows, with the device going away now and then and coming back behind the same name.
//   soak --exchanges N --seed S
// Prints "soak: exchanges=.. windows=.. bytes=.. faults=.. failures=.." and exits 1 on failure.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "ZelvoDll.h"
#include "device_line.h"

namespace {

using namespace zelvo::sim;
using std::chrono::milliseconds;

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The n-th byte the device ever sends: losing, repeating or reordering one shows at once.
std::uint8_t stream_byte(std::uint64_t seed, std::uint64_t n) {
    return static_cast<std::uint8_t>(splitmix(seed * 0x100000001ull + n));
}

struct ReplyPlan {
    std::size_t length = 0;
    int chunks = 1;
    int gap_ms = 0;  // between chunks, always under the 100 ms window gap
    bool paced = false;
    bool fault = false;  // the device goes away instead of answering
};

ReplyPlan plan_for(std::uint64_t seed, std::uint64_t exchange) {
    std::uint64_t r = splitmix(seed ^ (exchange * 0x51ED27ull));
    const auto take = [&r](std::uint64_t n) {
        const std::uint64_t v = r % n;
        r = splitmix(r);
        return v;
    };
    ReplyPlan plan;
    plan.fault = exchange % 50 == 49;
    const auto kind = take(100);
    if (kind < 2) {
        plan.length = 0;
    } else if (kind < 72) {
        plan.length = 1 + take(200);
    } else {
        plan.length = 200 + take(2801);
    }
    plan.chunks = 1 + static_cast<int>(take(4));
    plan.gap_ms = static_cast<int>(take(60));
    plan.paced = plan.length <= 150 && take(4) == 0;
    return plan;
}

// The device's side: every reply continues one byte stream, across replugs.
struct DeviceStream {
    std::mutex mutex;
    std::uint64_t sent = 0;
};

Reply build_reply(std::uint64_t seed, const Bytes& frame, DeviceStream& stream) {
    const std::string text(frame.begin(), frame.end() - 2);
    const std::uint64_t exchange = std::stoull(text.substr(1));
    const ReplyPlan plan = plan_for(seed, exchange);
    if (plan.fault) {
        return Reply{{}, true};
    }
    Bytes bytes(plan.length);
    {
        std::lock_guard lock(stream.mutex);
        for (auto& b : bytes) {
            b = stream_byte(seed, stream.sent++);
        }
    }
    Reply reply;
    if (plan.paced) {
        reply.chunks.push_back(Chunk{Micros{0}, bytes, Micros{1042}});
        return reply;
    }
    const std::size_t per_chunk = (bytes.size() + plan.chunks - 1) / plan.chunks;
    for (std::size_t at = 0; at < bytes.size(); at += per_chunk) {
        const auto end = std::min(bytes.size(), at + per_chunk);
        reply.chunks.push_back(Chunk{
            at == 0 ? Micros{0} : Micros{milliseconds(plan.gap_ms)},
            Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end)),
            Micros{0}});
    }
    return reply;
}

struct Totals {
    std::uint64_t exchanges = 0, windows = 0, bytes = 0, faults = 0, failures = 0;
};

class Soak {
  public:
    Soak(std::uint64_t seed, std::string link) : seed_(seed), link_(std::move(link)) {}

    void plug_in() {
        device_ = std::make_unique<DeviceLine>(
            [this](const Bytes& frame) { return build_reply(seed_, frame, stream_); });
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(device_->slave_path(), link_);
    }

    bool open() {
        if (!OpenCommPort(link_.c_str())) {
            fail("OpenCommPort(%s) failed", link_.c_str());
            return false;
        }
        return true;
    }

    // One read window, checked against the stream. Returns the bytes it held.
    std::size_t read_window() {
        char* reply = PortRead();
        ++totals_.windows;
        if (reply == nullptr) {
            fail("PortRead returned null");
            return 0;
        }
        const int32_t length = ReplyLength(reply);
        if (length < 0 || length > ZELVO_REPLY_MAX_LENGTH) {
            fail("window of %d bytes", length);
        }
        for (int i = length; i < ZELVO_REPLY_BUFFER_SIZE; ++i) {
            if (reply[i] != 0) {
                fail("byte %d after the data is not zero", i);
                break;
            }
        }
        for (int i = 0; i < length; ++i) {
            const auto expected = stream_byte(seed_, received_ + static_cast<std::uint64_t>(i));
            if (static_cast<std::uint8_t>(reply[i]) != expected) {
                fail("stream byte %llu differs", static_cast<unsigned long long>(received_ + i));
                break;
            }
        }
        received_ += static_cast<std::uint64_t>(length);
        totals_.bytes += static_cast<std::uint64_t>(length);
        ReleaseReply(reply);
        return static_cast<std::size_t>(length);
    }

    // Reads until everything the device was asked to send has arrived.
    void drain(std::uint64_t expected_total) {
        while (received_ < expected_total) {
            if (read_window() == 0) {
                fail("%llu bytes never arrived",
                     static_cast<unsigned long long>(expected_total - received_));
                received_ = expected_total;  // carry on from where the device is
            }
        }
    }

    Totals run(std::uint64_t exchanges) {
        plug_in();
        if (!open()) {
            return totals_;
        }
        std::uint64_t expected_total = 0;
        for (std::uint64_t i = 0; i < exchanges; ++i) {
            const ReplyPlan plan = plan_for(seed_, i);
            ++totals_.exchanges;
            char frame[32];
            std::snprintf(frame, sizeof frame, "%c%llu\r\n", plan.fault ? 'F' : 'X',
                          static_cast<unsigned long long>(i));
            if (plan.fault) {
                fault(frame, expected_total);
                continue;
            }
            if (PortWrite(frame) != static_cast<int32_t>(std::strlen(frame))) {
                fail("PortWrite of exchange %llu failed", static_cast<unsigned long long>(i));
            }
            expected_total += plan.length;
            read_window();
        }
        drain(expected_total);
        CloseCommPort();
        std::filesystem::remove(link_);
        return totals_;
    }

  private:
    // The device goes away after taking the frame; the host notices, closes, and reopens the
    // device that comes back behind the same name.
    void fault(const char* frame, std::uint64_t expected_total) {
        drain(expected_total);  // a hang-up discards bytes still queued: take them first
        ++totals_.faults;
        PortWrite(frame);
        const auto start = Clock::now();
        if (read_window() != 0) {
            fail("a window after the hang-up held bytes");
        }
        if (Clock::now() - start > milliseconds(1324 + 500)) {
            fail("the window after a hang-up took too long");
        }
        if (!CloseCommPort()) {
            fail("CloseCommPort after a hang-up returned false");
        }
        plug_in();
        open();
    }

    void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        ++totals_.failures;
        if (totals_.failures <= 5) {
            va_list args;
            va_start(args, format);
            std::fprintf(stderr, "soak seed %llu: ", static_cast<unsigned long long>(seed_));
            std::vfprintf(stderr, format, args);
            std::fputc('\n', stderr);
            va_end(args);
        }
    }

    std::uint64_t seed_;
    std::string link_;
    DeviceStream stream_;
    std::unique_ptr<DeviceLine> device_;
    std::uint64_t received_ = 0;
    Totals totals_;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t exchanges = 100, seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--exchanges") == 0) {
            exchanges = std::stoull(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            seed = std::stoull(argv[i + 1]);
        }
    }
    const std::string link =
        (std::filesystem::temp_directory_path() / ("zelvo-soak-" + std::to_string(::getpid())))
            .string();
    Soak soak(seed, link);
    const Totals t = soak.run(exchanges);
    std::printf("soak: exchanges=%llu windows=%llu bytes=%llu faults=%llu failures=%llu\n",
                static_cast<unsigned long long>(t.exchanges),
                static_cast<unsigned long long>(t.windows),
                static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.faults),
                static_cast<unsigned long long>(t.failures));
    return t.failures == 0 ? 0 : 1;
}

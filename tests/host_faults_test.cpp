// Faults hosts met: frames without a terminator before unreadable memory, and calls from
// several threads at once.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/device_test.h"

namespace zelvo::tests {
namespace {

using std::chrono::milliseconds;

// Two pages: the first readable, the second not. A frame put at the very end of the first page
// is followed by memory the scan must not touch.
class GuardedPages {
  public:
    GuardedPages() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        void* p =
            ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<char*>(p);
        EXPECT_EQ(::mprotect(base_ + page_, page_, PROT_NONE), 0);
    }
    ~GuardedPages() { ::munmap(base_, 2 * page_); }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    // Copies bytes so that they end exactly where the readable page ends.
    const char* at_end(const std::string& bytes) {
        char* start = base_ + page_ - bytes.size();
        std::memcpy(start, bytes.data(), bytes.size());
        return start;
    }
    void unguard() { EXPECT_EQ(::mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE), 0); }
    char* second_page() { return base_ + page_; }

  private:
    std::size_t page_;
    char* base_ = nullptr;
};

using HostFaults = DeviceTest;

TEST_F(HostFaults, UnterminatedFrameBeforeAnUnreadablePageIsRefused) {
    GuardedPages pages;
    struct Case {
        const char* name;
        std::string tail;  // the last bytes of the readable page
    };
    const Case cases[] = {{"no terminator", "AT"}, {"CR on the last byte", "AT\r"}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* frame = pages.at_end(c.tail);
        device_->clear_received();
        EXPECT_EQ(PortWrite(frame), 0);
        EXPECT_STREQ(GetErrorText(), "frame has no CR LF within its first 65536 bytes");
        EXPECT_TRUE(line_bytes_then_marker().empty());
    }
    // With no port open the frame is not even looked at.
    ASSERT_TRUE(CloseCommPort());
    EXPECT_EQ(PortWrite(pages.at_end("AT")), 0);
    EXPECT_EQ(PortWrite(pages.at_end("")), 0);
}

TEST_F(HostFaults, FrameThatCrossesIntoAReadablePageIsSent) {
    GuardedPages pages;
    pages.unguard();
    std::memcpy(pages.second_page(), "\nrest", 5);  // the CR ends page one, the LF starts page two
    const char* frame = pages.at_end("AT\r");
    EXPECT_EQ(PortWrite(frame), 4);
    EXPECT_EQ(line_bytes_then_marker(), sim::to_bytes("AT\r\n"));
}

// Every frame gets its own numbered reply, so a reply read by the wrong call, doubled or lost
// shows at once.
TEST_F(HostFaults, CallsFromSeveralThreadsAreWholeExchanges) {
    std::atomic<int> replies{0};
    device_->set_responder([&](const Bytes& frame) {
        const int n = ++replies;
        std::string text = "R";  // built in steps: GCC 12's -Wrestrict misfires on "R" + string
        text += std::to_string(n);
        text += ':';
        text.append(frame.begin(), frame.end());  // echo the frame, so the command shows too
        return sim::Reply{{{sim::Micros{0}, sim::to_bytes(text), sim::Micros{500}}}, false};
    });
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 6;
    std::vector<std::vector<std::string>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kCallsEach; ++i) {
                OwnedReply reply(t % 2 == 0 ? GetVer() : ReadSet());
                seen[t].push_back(reply.text());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> numbers;
    for (int t = 0; t < kThreads; ++t) {
        const std::string frame = t % 2 == 0 ? "\xAA\xFA\xAA\r\n" : "\xAA\xFA\x01\r\n";
        for (const std::string& text : seen[t]) {
            SCOPED_TRACE("thread " + std::to_string(t) + " got [" + text + "]");
            const auto colon = text.find(':');
            ASSERT_NE(colon, std::string::npos) << "an empty or cut reply";
            EXPECT_EQ(text.substr(colon + 1), frame) << "one whole reply to this thread's frame";
            numbers.insert(text.substr(0, colon));
        }
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kCallsEach));
    EXPECT_EQ(replies.load(), kThreads * kCallsEach);
}

TEST_F(HostFaults, RefusalTextIsPerThread) {
    EXPECT_EQ(WriteSet("12a4567", 0, 0, nullptr), nullptr);
    std::string other;
    std::thread([&] {
        EXPECT_STREQ(GetErrorText(), "") << "a new thread has seen no refusal";
        EXPECT_EQ(WriteSet("1234567", 0, 1, "b"), nullptr);
        other = GetErrorText();
    }).join();
    EXPECT_EQ(other, "'b' is not a valid integer value");
    EXPECT_STREQ(GetErrorText(), "'a' is not a valid integer value");
}

}  // namespace
}  // namespace zelvo::tests

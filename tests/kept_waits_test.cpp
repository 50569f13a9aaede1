// The wait sets kept from one shared wait to the next, on their own: a set in use by one wait
// is never handed to another, even to a wait whose first source it keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include "transport/kept_waits.h"
#include "transport/window_timing.h"

namespace zelvo::tests {
namespace {

// A source whose input is a pipe's reading end; no window runs on it here.
class PipeSource final : public transport::WindowSource {
  public:
    PipeSource() { EXPECT_EQ(::pipe(ends_), 0); }
    ~PipeSource() {
        transport::forget_kept_registration(*this);  // before its descriptor goes
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    int wait_readable(platform::Nanos) override { return 0; }
    long read_some(std::uint8_t*, std::size_t) override { return 0; }
    WaitTarget wait_target() override { return WaitTarget{input()}; }
    platform::WaitHandle input() const { return ends_[0]; }

  private:
    int ends_[2] = {-1, -1};
};

// Two waits at once (as a call's waits on threads side by side, or two hosts' threads), each
// led by a source one earlier wait kept: the first gets that set, the second another.
TEST(KeptWaits, ASetInUseIsNeverGivenToAnotherWait) {
    PipeSource sources[2];
    transport::KeptWait* kept = transport::take_wait(&sources[0], 2);
    ASSERT_NE(kept, nullptr);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(transport::watch_input(*kept, i, sources[i], sources[i].input()));
    }
    transport::give_back_wait(kept);

    transport::KeptWait* first = transport::take_wait(&sources[0], 1);
    transport::KeptWait* second = transport::take_wait(&sources[1], 1);
    EXPECT_EQ(first, kept) << "the set that keeps its first source";
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "a set in use was given to a second wait";
    transport::give_back_wait(first);
    transport::give_back_wait(second);
    // Free again: the next wait led by the second source gets the set that keeps it.
    transport::KeptWait* again = transport::take_wait(&sources[1], 1);
    EXPECT_EQ(again, kept);
    transport::give_back_wait(again);
}

}  // namespace
}  // namespace zelvo::tests

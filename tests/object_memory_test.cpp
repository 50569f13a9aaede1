// The memory the library packs its ports' objects in, on its own: every object zeroed and its
// own, from any thread; a full chunk on one huge page where the kernel can; chunks whose
// objects have all come back returned to the system.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_chunks.h"
#include "platform/object_memory.h"

namespace zelvo::tests {
namespace {

// A port's two objects, as sized here: a network device and its port.
constexpr std::size_t kSizes[] = {2968, 1304};

struct Taken {
    unsigned char* memory;
    std::size_t size;
    unsigned char mark;
};

Taken take(std::size_t size, unsigned char mark) {
    auto* memory = static_cast<unsigned char*>(platform::take_object_memory(size));
    EXPECT_NE(memory, nullptr);
    for (std::size_t i = 0; i < size; ++i) {
        if (memory[i] != 0) {
            ADD_FAILURE() << "byte " << i << " of " << size << " not zeroed";
            break;
        }
    }
    std::memset(memory, mark, size);
    return Taken{memory, size, mark};
}

// Whether every object still holds its own mark: none overlaps another.
void expect_intact(const std::vector<Taken>& taken) {
    for (const Taken& t : taken) {
        for (std::size_t i = 0; i < t.size; ++i) {
            if (t.memory[i] != t.mark) {
                FAIL() << "object of " << t.size << " overwritten at byte " << i;
            }
        }
    }
}

void give_back(const std::vector<Taken>& taken, std::size_t from, std::size_t step) {
    for (std::size_t i = from; i < taken.size(); i += step) {
        platform::give_back_object_memory(taken[i].memory, taken[i].size);
    }
}

bool page_mapped(const void* address) {
    const auto page = reinterpret_cast<std::uintptr_t>(address) &
                      ~static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE) - 1);
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}

// The kB of huge pages in the mapping that holds address (smaps), or -1 when none holds it.
long huge_kb_at(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long begin = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
            inside = wanted >= begin && wanted < end;
        } else if (long kb = 0;
                   inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kb) == 1) {
            return kb;
        }
    }
    return -1;
}

// Whether a region of this process, mapped and filled by hand, goes onto a huge page when asked
// to collapse (not with an older kernel, huge pages turned off, or an emulator's address space).
bool collapses_here() {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    void* mapped =
        ::mmap(nullptr, 2 * kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    auto* region = reinterpret_cast<unsigned char*>((start + kHuge - 1) & ~(kHuge - 1));
    std::memset(region, 1, kHuge);
    constexpr int kCollapse = 25;  // MADV_COLLAPSE, which older headers lack
    const bool huge = ::madvise(region, kHuge, kCollapse) == 0 &&
                      huge_kb_at(region) >= static_cast<long>(kHuge / 1024);
    ::munmap(mapped, 2 * kHuge);
    return huge;
}

// Enough ports' objects to fill several chunks.
std::vector<Taken> take_ports(std::size_t ports, unsigned char first_mark) {
    std::vector<Taken> taken;
    for (std::size_t i = 0; i < ports; ++i) {
        for (std::size_t size : kSizes) {
            taken.push_back(take(size, static_cast<unsigned char>(first_mark + taken.size())));
        }
    }
    return taken;
}

// The sanitizers' builds keep each object on the C heap, where their checks see it.
#if defined(ZELVO_OBJECTS_ON_C_HEAP)
constexpr bool kInChunks = false;
#else
constexpr bool kInChunks = true;
#endif

constexpr std::size_t kPortsForThreeChunks =
    3 * platform::kChunkBytes / (kSizes[0] + kSizes[1]) + 1;

TEST(ObjectMemory, EveryObjectIsZeroedAndItsOwnThroughGivingBackAndTakingAgain) {
    std::vector<Taken> taken = take_ports(kPortsForThreeChunks, 1);
    expect_intact(taken);
    give_back(taken, 0, 2);  // every other one: both sizes' slots back, amid objects in use
    std::vector<Taken> kept;
    for (std::size_t i = 1; i < taken.size(); i += 2) {
        kept.push_back(taken[i]);
    }
    // Sizes that are not the library's, and the edges: nothing, one byte, past a chunk's share.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                             std::size_t{65}, std::size_t{4096}, platform::kChunkBytes}) {
        Taken t = take(size, 0x5a);
        kept.push_back(t);
    }
    std::vector<Taken> again = take_ports(kPortsForThreeChunks / 2, 7);
    kept.insert(kept.end(), again.begin(), again.end());
    expect_intact(kept);
    give_back(kept, 0, 1);
}

TEST(ObjectMemory, ThreadsTakeAndGiveBackAtOnceWithoutSharingAnObject) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            std::vector<Taken> mine;
            for (int round = 0; round < 200; ++round) {
                for (std::size_t size : kSizes) {
                    mine.push_back(take(size, static_cast<unsigned char>(t * 31 + round)));
                }
                if (round % 3 == 2) {
                    expect_intact(mine);
                    give_back(mine, 0, 2);
                    std::vector<Taken> rest;
                    for (std::size_t i = 1; i < mine.size(); i += 2) {
                        rest.push_back(mine[i]);
                    }
                    mine = rest;
                }
            }
            expect_intact(mine);
            give_back(mine, 0, 1);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// A chunk left full is collapsed into one huge page where the kernel can (6.1 and later, with
// transparent huge pages not turned off); each chunk goes back to the system once all its
// objects have, the one being filled too.
TEST(ObjectMemory, FullChunksGoOnHugePagesAndBackToTheSystemWhenEmptied) {
    if (!kInChunks) {
        GTEST_SKIP() << "objects on the C heap in this build";
    }
    std::vector<Taken> taken = take_ports(kPortsForThreeChunks, 1);
    const void* first = taken.front().memory;
    const void* last = taken.back().memory;
    const long huge = huge_kb_at(first);
    give_back(taken, 0, 1);
    EXPECT_FALSE(page_mapped(first)) << "an emptied chunk stayed mapped";
    EXPECT_FALSE(page_mapped(last)) << "the chunk being filled stayed mapped once emptied";
    if (!collapses_here()) {
        GTEST_SKIP() << "this system collapses no memory into huge pages";
    }
    EXPECT_GE(huge, static_cast<long>(platform::kChunkBytes / 1024))
        << "a full chunk is not on a huge page";
}

}  // namespace
}  // namespace zelvo::tests

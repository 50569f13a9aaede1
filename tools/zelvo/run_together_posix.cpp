/*
 * Runs the job once for each index below count, one thread apiece where possible, and returns
 * after joining them.
 */
#include <system_error>
#include <thread>
#include <vector>

#include "run_together.h"

namespace zelvo::cli {

void run_together(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(job, i);
        } catch (const std::system_error&) {
            // No thread could be started, so this index runs here, delaying later starts.
            job(i);
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace zelvo::cli

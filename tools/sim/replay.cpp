/*
 * Turns a text trace back into a device that answers. load_recording walks the trace once and
 * files each run of device bytes under the host frame before it, with its distance in time from
 * that frame. replay_responder looks an incoming frame up by its exact bytes and hands back the
 * stored chunks. The answers are complete before the first lookup; after that only the counters
 * change, under the mutex.
 */
#include "replay.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace zelvo::sim {

struct Recording {
    // For each frame, its answers in the order they were recorded; each answer its chunks,
    // every chunk's delay counted from the frame.
    // Keyed by the frame's bytes as a string (GCC 12 misreads map<vector<uint8_t>>'s compare).
    std::map<std::string, std::vector<std::vector<Chunk>>> answers;
    std::map<std::string, std::size_t> asked;  // how often each frame has come so far
    std::mutex mutex;
};

namespace {

// "[    0.004913] device -> host  5A 45 4C": the time, the direction, the bytes.
bool parse_line(const std::string& line, double& seconds, bool& to_device, Bytes& bytes) {
    std::istringstream in(line);
    char open = 0;
    std::string close, first, arrow, second;
    if (!(in >> open >> seconds >> close >> first >> arrow >> second) || open != '[' ||
        close != "]" || arrow != "->") {
        return false;
    }
    if (first == "host" && second == "device") {
        to_device = true;
    } else if (first == "device" && second == "host") {
        to_device = false;
    } else {
        return false;
    }
    bytes.clear();
    for (std::string pair; in >> pair;) {
        if (pair.size() != 2) {
            return false;
        }
        // stoul throws on a pair such as "ZZ"; load_recording catches that and skips the line.
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return !bytes.empty();
}

}  // namespace

std::shared_ptr<Recording> load_recording(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    auto recording = std::make_shared<Recording>();
    // Null until the first host frame, so device bytes before it are dropped. It points into a
    // vector that may grow, but each growth is followed at once by a new assignment.
    std::vector<Chunk>* answer = nullptr;
    double frame_at = 0;
    std::size_t frames = 0;
    for (std::string line; std::getline(in, line);) {
        double seconds = 0;
        bool to_device = false;
        Bytes bytes;
        try {
            if (!parse_line(line, seconds, to_device, bytes)) {
                continue;
            }
        } catch (const std::exception&) {
            continue;  // not hex after all: not a line of the trace
        }
        if (to_device) {
            auto& list = recording->answers[std::string(bytes.begin(), bytes.end())];
            list.emplace_back();
            answer = &list.back();
            frame_at = seconds;
            ++frames;
        } else if (answer != nullptr) {
            // Rounded to the nearest microsecond: a frame at 0.104213 and bytes at 0.109126 give
            // 4913, where plain truncation could give 4912. A time earlier than the frame's comes
            // out negative and is stored as zero.
            const auto delay = Micros(static_cast<long long>((seconds - frame_at) * 1e6 + 0.5));
            answer->push_back(Chunk{delay > Micros{0} ? delay : Micros{0}, bytes, {}});
        }
    }
    if (frames == 0) {
        error = path + " holds no frame the host wrote (host -> device lines)";
        return nullptr;
    }
    return recording;
}

Responder replay_responder(std::shared_ptr<Recording> recording) {
    return [recording](const Bytes& frame) {
        // Copies of the responder share one recording, so the lookup and its counter change as one
        // step.
        const std::lock_guard lock(recording->mutex);
        const std::string key(frame.begin(), frame.end());
        const auto found = recording->answers.find(key);
        if (found == recording->answers.end()) {
            std::fprintf(stderr, "zelvo-sim: the trace has no frame");
            for (std::uint8_t b : frame) {
                std::fprintf(stderr, " %02X", b);
            }
            std::fprintf(stderr, ": no answer\n");
            return Reply{};
        }
        std::size_t& asked = recording->asked[key];
        const auto& answers = found->second;
        // With two recorded answers, the first request gets index 0, the second index 1 and later
        // ones stay at 1. The list is never empty, because loading adds an answer, perhaps without
        // chunks, for each frame it files.
        const auto& chunks = answers[asked < answers.size() ? asked : answers.size() - 1];
        ++asked;
        // The last value sets delays_from_frame, matching how load_recording measured the delays;
        // otherwise each chunk's wait would be added to the one before.
        return Reply{chunks, false, true};
    };
}

}  // namespace zelvo::sim

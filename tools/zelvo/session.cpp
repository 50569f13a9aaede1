/*
 * Reads commands from standard input until it ends, running each on the invocation's one port with
 * its options. A failed line doesn't stop the session; the highest status is returned.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "exit_status.h"
#include "failure_output.h"

namespace zelvo::cli {
namespace {

Words split_words(const std::string& line) {
    std::istringstream in(line);
    Words words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

int run_session(const Invocation& invocation) {
    const Options& options = invocation.options;
    int worst = kReplied;
    for (std::string line; std::getline(std::cin, line);) {
        const Words words = split_words(line);
        // The empty test must come first, as a blank line has no words[0]. Extraction with >>
        // never yields an empty word, so words[0][0] exists.
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        if (words[0] == "session") {
            worst = std::max(worst, usage_error(options.mode, "a session cannot hold a session"));
            continue;
        }
        if (options.mode != OutputMode::kJson) {
            std::printf("> %s\n", join_words(words).c_str());
            // Flushed so the echo is out before the command runs, even into a pipe.
            std::fflush(stdout);
        }
        worst = std::max(worst, run_exchange_line(*invocation.port, words, options));
    }
    return worst;
}

}  // namespace zelvo::cli

// A second host process (tests/helpers/port_probe) running the library, talking to the test
// through a pipe: for exclusivity across processes.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/emulator.h"

// Starts ZELVO_PORT_PROBE as a child with its stdin and stdout on two pipes, so that a test can
// have another process try a port and learn whether it got it. The constructor spawns, opened()
// reads the child's answer, and finish(), which the destructor also runs, closes the pipes and
// reaps the child. If a pipe cannot be made, the members keep their empty values, which the
// methods accept.
extern char** environ;

namespace zelvo::tests {

// A second host process running the library, talking to us through a pipe.
class SecondHost {
  public:
    SecondHost(const char* mode, const std::string& path, const char* preload = nullptr,
               const char* modem_log = nullptr) {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child must not keep the write end of its own stdin, or closing stdin_ would never
        // give it end of file.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> words = emulator_words();
        words.insert(words.end(), {ZELVO_PORT_PROBE, mode, path});
        std::vector<char*> argv;
        // Pointers are taken only once words is complete: a growing vector could move the strings.
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_strings;
        std::string asan_options = "ASAN_OPTIONS=";
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
                // Held back and added once after the loop: with a preload, "ASAN_OPTIONS=a=1"
                // becomes "ASAN_OPTIONS=a=1:verify_asan_link_order=0".
                asan_options = entry + ":";
            } else {
                env_strings.push_back(entry);
            }
        }
        if (preload != nullptr) {
            env_strings.push_back(std::string("LD_PRELOAD=") + preload);
            env_strings.push_back(std::string("ZELVO_MODEM_LOG=") + modem_log);
            // A sanitizer build wants its runtime first; the preload is plain C and harmless.
            asan_options += "verify_asan_link_order=0";
        }
        env_strings.push_back(asan_options);
        std::vector<char*> env;
        for (std::string& e : env_strings) {
            env.push_back(e.data());
        }
        env.push_back(nullptr);
        posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
        // The child's pipe ends are closed on this side after the spawn; with out[1] still open
        // here, opened() would block if the child exited without answering.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = fdopen(out[0], "r");
    }
    ~SecondHost() { finish(); }

    // The child's result: 1 opened, 0 refused, -1 no answer.
    int opened() {
        int result = -1;
        if (stdout_ == nullptr || std::fscanf(stdout_, "%d", &result) != 1) {
            return -1;
        }
        return result;
    }
    pid_t pid() const { return pid_; }
    void finish() {
        // Stdin closes before waitpid: a child waiting for end of file would otherwise never exit,
        // and this call would block.
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        if (stdout_ != nullptr) {
            std::fclose(stdout_);
            stdout_ = nullptr;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

}  // namespace zelvo::tests

// Runs part of a test in a fork()ed child, for the calls a child of a threaded host makes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvo::tests {

// Runs child in a fork()ed process and says whether it returned true within its alarm (a lock
// the child waits on for ever ends it with SIGALRM). The child reports through a pipe and ends
// at once, so that no exit-time check (valgrind's, a sanitizer's) counts what the parent's
// threads held as the child's own.
template <typename F>
bool in_child(F&& child) {
    int report[2];
    if (::pipe(report) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::alarm(10);
        const char result = child() ? '1' : '0';
        (void)!::write(report[1], &result, 1);
        ::kill(::getpid(), SIGKILL);
    }
    ::close(report[1]);
    char result = 0;
    const bool reported = ::read(report[0], &result, 1) == 1;
    ::close(report[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    return reported && result == '1';
}

}  // namespace zelvo::tests

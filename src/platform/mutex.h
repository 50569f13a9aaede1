// A plain mutex with static initialisation and no C++ runtime behind it: the library links
// against nothing but the C runtime and the OS.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zelvo::platform {

class Mutex {
  public:
    constexpr Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

#if defined(_WIN32)
    void lock() {
        AcquireSRWLockExclusive(&lock_);
    }
    void unlock() {
        ReleaseSRWLockExclusive(&lock_);
    }

    void reset_in_fork_child() {}  // no fork() on Windows

  private:
    friend class Condition;
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    // No destructor: a statically initialised mutex holds no resources (glibc), and a trivially
    // destructible one may live in thread-local storage without the C++ runtime's help.
    // A default mutex cannot fail to lock when used as below (no recursion, no robust owner).
    void lock() {
        (void)pthread_mutex_lock(&lock_);
    }
    void unlock() {
        (void)pthread_mutex_unlock(&lock_);
    }
    // In the child of a fork(), a lock that a thread of the parent held is held by nobody who
    // exists: it starts again unlocked.
    void reset_in_fork_child() {
        lock_ = PTHREAD_MUTEX_INITIALIZER;
    }

  private:
    friend class Condition;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// A condition to wait on with a Mutex held, woken by notify_all().
class Condition {
  public:
    constexpr Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

#if defined(_WIN32)
    void wait(Mutex& mutex) {
        (void)SleepConditionVariableSRW(&condition_, &mutex.lock_, INFINITE, 0);
    }
    void notify_all() {
        WakeAllConditionVariable(&condition_);
    }
    void reset_in_fork_child() {}

  private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
#else
    void wait(Mutex& mutex) {  // trivially destructible, as Mutex
        (void)pthread_cond_wait(&condition_, &mutex.lock_);
    }
    void notify_all() {
        (void)pthread_cond_broadcast(&condition_);
    }
    void reset_in_fork_child() {
        condition_ = PTHREAD_COND_INITIALIZER;
    }

  private:
    pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
#endif
};

// Holds a mutex for one scope.
class Locked {
  public:
    explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locked() { mutex_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace zelvo::platform

// Sharing the machine with other programs: the UUCP lock files they take are honoured before
// the device is opened and taken while it is held; a holder that ended without closing blocks
// no later open of a pseudo-terminal.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/device_test.h"
#include "support/in_child.h"
#include "support/network_servers.h"
#include "support/uucp_locks.h"

namespace zelvo::tests {
namespace {

using std::chrono::milliseconds;

sim::Reply echo(const Bytes& frame) {
    return sim::Reply{{{sim::Micros{0}, frame, {}}}, false};
}

// The device-number lock: LCK.<major>.<minor>, three digits each.
std::string number_lock_path(const std::string& device) {
    struct stat node {};
    ::stat(device.c_str(), &node);
    char name[32];
    std::snprintf(name, sizeof name, "/LCK.%03u.%03u", major(node.st_rdev), minor(node.st_rdev));
    return kLockFolder + name;
}

bool exists(const std::string& path) {
    struct stat node {};
    return ::lstat(path.c_str(), &node) == 0;
}

std::string contents(const std::string& path) {
    if (std::filesystem::is_directory(path)) {
        return "(a folder)";
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process that lives until the test ends it (a lock's live holder).
class LiveProcess {
  public:
    LiveProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Named once it has become the program (before that it is a copy of the test).
        const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
        for (int i = 0; i < 2000 && contents(comm) != "sleep\n"; ++i) {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    ~LiveProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// The pid of a process that has ended (and been reaped): a stale lock's.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string exchange(ZelvoPort* port, const std::string& frame) {
    if (ZelvoWrite(port, frame.data(), static_cast<int32_t>(frame.size())) < 0) {
        return "";
    }
    char buffer[64];
    const int32_t n = ZelvoRead(port, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

class PortSharing : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!lock_folder_writable()) {
            GTEST_SKIP() << kLockFolder << " is not writable here: no lock is taken";
        }
        // The pseudo-terminal's number was another one's before: a lock a host left under it
        // (one that ended without closing) is stale, and would be read as this test's.
        remove_locks();
    }
    void TearDown() override { remove_locks(); }
    void remove_locks() const {
        for (const std::string& path : {uucp_lock_path(path_()), number_lock_path(path_())}) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    const std::string& path_() const { return device_.slave_path(); }
    sim::DeviceLine device_{echo};
};

TEST_F(PortSharing, TheLockNamesTheDeviceByEveryNameAndGoesAtClose) {
    const std::string folder = "/tmp/zelvo-sharing-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string link = folder + "/adapter";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(path_(), link);
    const std::string link_lock =
        kLockFolder + "/LCK.._tmp_zelvo-sharing-" + std::to_string(::getpid()) + "_adapter";
    const std::string locks[] = {uucp_lock_path(path_()), number_lock_path(path_()), link_lock};
    for (const bool classic : {false, true}) {
        SCOPED_TRACE(classic ? "OpenCommPort" : "ZelvoOpen");
        ZelvoPort* port = nullptr;
        if (classic) {
            ASSERT_TRUE(OpenCommPort(link.c_str()));
        } else {
            port = ZelvoOpen(link.c_str());
            ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
        }
        struct stat first {};
        ASSERT_EQ(::stat(locks[0].c_str(), &first), 0);
        for (const std::string& lock : locks) {
            SCOPED_TRACE(lock);
            // HDB: our pid in ten right-aligned digits and a newline; one file under each name.
            char expected[16];
            std::snprintf(expected, sizeof expected, "%10ld\n", static_cast<long>(::getpid()));
            EXPECT_EQ(contents(lock), expected);
            struct stat node {};
            ASSERT_EQ(::stat(lock.c_str(), &node), 0);
            EXPECT_EQ(node.st_ino, first.st_ino);
            EXPECT_EQ(node.st_mode & 0777, 0644u);
        }
        if (classic) {
            EXPECT_TRUE(CloseCommPort());
        } else {
            EXPECT_TRUE(ZelvoClose(port));
        }
        for (const std::string& lock : locks) {
            EXPECT_FALSE(exists(lock)) << lock << " outlived the close";
        }
    }
    std::filesystem::remove_all(folder);
}

// What another program may have left in the lock folder, and what the open makes of it.
TEST_F(PortSharing, ALiveHoldersLockRefusesTheOpenAndAStaleOneIsTakenOver) {
    LiveProcess holder;
    const std::string target = "/tmp/zelvo-sharing-target-" + std::to_string(::getpid());
    write_uucp_lock(target, holder.pid());
    const std::string name_lock = uucp_lock_path(path_());
    struct Case {
        const char* what;
        std::string file;  // which lock
        std::function<void(const std::string&)> leave;
        bool refused;
    };
    const auto text = [](std::string bytes) {
        return [bytes](const std::string& file) { std::ofstream(file) << bytes; };
    };
    const long live = holder.pid();
    const std::int32_t live_binary = holder.pid();
    const Case cases[] = {
        {"a live holder (HDB)", name_lock, [live](auto& f) { write_uucp_lock(f, live); }, true},
        {"a live holder of the device number", number_lock_path(path_()),
         [live](auto& f) { write_uucp_lock(f, live); }, true},
        {"a live holder, the old binary form", name_lock,
         text(std::string(reinterpret_cast<const char*>(&live_binary), 4)), true},
        {"an ended holder", name_lock, [](auto& f) { write_uucp_lock(f, ended_pid()); }, false},
        {"an empty file", name_lock, text(""), false},
        {"no pid", name_lock, text("not a pid\n"), false},
        {"pid 0", name_lock, text("         0\n"), false},
        {"a negative pid", name_lock, text("        -5\n"), false},
        {"a huge file", name_lock, text(std::string(100000, '7')), false},
        {"an empty folder", name_lock, [](auto& f) { std::filesystem::create_directory(f); },
         false},
        {"a link to a live holder's lock elsewhere", name_lock,
         [&target](auto& f) { std::filesystem::create_symlink(target, f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.leave(c.file);
        const std::string left = contents(c.file);
        errno = 0;
        ZelvoPort* port = ZelvoOpen(path_().c_str());
        if (c.refused) {
            EXPECT_EQ(port, nullptr);
            EXPECT_EQ(errno, EBUSY);
            EXPECT_EQ(
                std::string(ZelvoErrorText(nullptr)),
                "cannot open " + path_() + ": in use by pid " + std::to_string(live) + " (sleep)");
            EXPECT_EQ(contents(c.file), left) << "the holder's lock was touched";
        } else {
            ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
            EXPECT_EQ(exchange(port, "AT\r\n"), "AT\r\n");
            EXPECT_EQ(uucp_lock_pid(path_()), static_cast<long>(::getpid())) << "taken over";
            EXPECT_TRUE(ZelvoClose(port));
            EXPECT_FALSE(exists(name_lock));
        }
        std::error_code ignored;
        std::filesystem::remove(c.file, ignored);
    }
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10ld\n", live);
    EXPECT_EQ(contents(target), expected) << "a lock's link was followed out of the folder";
    std::filesystem::remove(target);
}

// A plain user on many systems, or a read-only root: no lock file, and no failure either.
TEST_F(PortSharing, ALockFolderThatCannotBeWrittenStillOpens) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a read-only lock folder needs a mount namespace (root)";
    }
    const std::string path = path_();
    EXPECT_TRUE(in_child([&path] {
        char folder[PATH_MAX];
        if (::realpath(kLockFolder.c_str(), folder) == nullptr || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return false;
        }
        ZelvoPort* port = ZelvoOpen(path.c_str());
        const bool worked =
            port != nullptr && exchange(port, "RO\r\n") == "RO\r\n" && uucp_lock_pid(path) == -1;
        ZelvoClose(port);
        return worked;
    }));
}

// A host that held the port and was killed (or returned from main without closing): the next
// opener gets the pseudo-terminal, its stale lock taken over.
TEST_F(PortSharing, AHolderKilledWithoutClosingBlocksNoLaterOpen) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ZelvoPort* port = ZelvoOpen(path_().c_str());
        const char opened = port != nullptr ? '1' : '0';
        (void)!::write(ready[1], &opened, 1);
        ::pause();
        ::_exit(0);
    }
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(opened, '1');
    EXPECT_EQ(uucp_lock_pid(path_()), static_cast<long>(holder));
    EXPECT_EQ(ZelvoOpen(path_().c_str()), nullptr) << "refused while the holder lives";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ZelvoPort* port = ZelvoOpen(path_().c_str());
    ASSERT_NE(port, nullptr) << ZelvoErrorText(nullptr);
    EXPECT_EQ(exchange(port, "AGAIN\r\n"), "AGAIN\r\n");
    EXPECT_EQ(uucp_lock_pid(path_()), static_cast<long>(::getpid()));
    EXPECT_TRUE(ZelvoClose(port));
}

// sredird, the RFC 2217 server run from inetd (here behind socat), takes the lock file it is
// given: while it serves the device we refuse to open it, naming it; while we hold the device
// it refuses its client, which sees the connection end.
TEST_F(PortSharing, SredirdAndTheLibraryRefuseEachOther) {
    if (::access("/usr/sbin/sredird", X_OK) != 0) {
        GTEST_SKIP() << "sredird is not installed";
    }
    const int port_number = free_port();
    ServerProcess inetd;
    inetd.start(
        {"socat", "TCP-LISTEN:" + std::to_string(port_number) + ",bind=127.0.0.1,reuseaddr,fork",
         "EXEC:/usr/sbin/sredird 5 " + path_() + " " + uucp_lock_path(path_())},
        {port_number});
    const std::string served = "rfc2217://127.0.0.1:" + std::to_string(port_number);
    // Each sredird ends once its client has gone (socat starts one for every connection, the
    // start's readiness probes too), closing the device and then removing its lock: until the
    // last has, the device is held, and a new one refuses its client.
    const auto open_when_free = [](const std::string& name) {
        ZelvoPort* port = nullptr;
        for (int i = 0; i < 100 && port == nullptr; ++i) {
            port = ZelvoOpen(name.c_str());
            if (port == nullptr) {
                std::this_thread::sleep_for(milliseconds(20));
            }
        }
        return port;
    };
    {
        ZelvoPort* client = open_when_free(served);
        ASSERT_NE(client, nullptr) << ZelvoErrorText(nullptr);
        EXPECT_EQ(exchange(client, "VIA\r\n"), "VIA\r\n");
        errno = 0;
        EXPECT_EQ(ZelvoOpen(path_().c_str()), nullptr);
        EXPECT_EQ(errno, EBUSY);
        const std::string reason = ZelvoErrorText(nullptr);
        EXPECT_NE(reason.find("in use by pid "), std::string::npos) << reason;
        EXPECT_NE(reason.find(" (sredird)"), std::string::npos) << reason;
        EXPECT_TRUE(ZelvoClose(client));
    }
    ZelvoPort* held = open_when_free(path_());
    ASSERT_NE(held, nullptr) << ZelvoErrorText(nullptr);
    EXPECT_EQ(ZelvoOpen(served.c_str()), nullptr) << "sredird opened a device we hold";
    EXPECT_EQ(exchange(held, "OURS\r\n"), "OURS\r\n") << "nobody else read our reply";
    EXPECT_TRUE(ZelvoClose(held));
}

}  // namespace
}  // namespace zelvo::tests

// Why a local port could not be opened, in the library's own words, as a host without the
// command-line tool shows them to its user: who holds it, whose the node is and how to be let
// in, which ports there are. The unprivileged opener is a second process run as nobody.
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/device_test.h"
#include "support/emulator.h"
#include "support/second_host.h"

namespace zelvo::tests {
namespace {

struct Refusal {
    int error = 0;
    std::string text;
};

// The probe and the library copied where nobody may run them: the build folder may sit where
// only root may enter (/root).
class ProbeForNobody {
  public:
    ProbeForNobody() : folder_(::testing::TempDir() + "zelvo-probe-" + std::to_string(::getpid())) {
        std::filesystem::create_directories(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        std::filesystem::copy_file(ZELVO_PORT_PROBE, folder_ + "/port_probe",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(ZELVO_LIBRARY_FILE, folder_ + "/libZelvoDll.so.1",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ~ProbeForNobody() { std::filesystem::remove_all(folder_); }
    std::string command() const {
        return "setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH=" + folder_ +
               " " + emulator_prefix() + folder_ + "/port_probe";
    }

  private:
    std::string folder_;
};

// ZelvoOpen(path) in a process of its own (the probe: as root, or nobody's): its errno and
// reason.
Refusal refusal_seen_by(const std::string& path, const ProbeForNobody* nobody) {
    const std::string command =
        (nobody != nullptr ? nobody->command() : emulator_prefix() + ZELVO_PORT_PROBE) + " why '" +
        path + "'";
    std::FILE* probe = ::popen(command.c_str(), "r");
    char line[512] = "";
    const bool read = probe != nullptr && std::fgets(line, sizeof line, probe) != nullptr;
    if (probe != nullptr) {
        ::pclose(probe);
    }
    Refusal refusal;
    char* rest = nullptr;
    if (read && line[0] == '0') {
        refusal.error = static_cast<int>(std::strtol(line + 2, &rest, 10));
        refusal.text = rest + 1;
        refusal.text.erase(refusal.text.find_last_not_of('\n') + 1);
    }
    return refusal;
}

// The name the kernel gives a process: port_probe's, or under qemu-user the emulator's.
std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string kernel_name(const std::string& path) {
    return std::filesystem::canonical(path).filename().string();
}

TEST(OpenReasons, EachRefusalSaysWhatToDo) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the nodes are given owners and an opener is run as nobody";
    }
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    auto grouped = std::make_unique<sim::DeviceLine>();
    auto root_only = std::make_unique<sim::DeviceLine>();
    ASSERT_EQ(::chown(grouped->slave_path().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(grouped->slave_path().c_str(), 0660), 0);
    ASSERT_EQ(::chown(root_only->slave_path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(root_only->slave_path().c_str(), 0600), 0);
    // A link in a temporary folder, as /dev/serial/by-id names a device: the rule names the
    // kernel's device, which is what KERNEL== matches.
    const std::string folder = ::testing::TempDir() + "zelvo-reasons-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string link = folder + "/adapter";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(root_only->slave_path(), link);

    auto flock_held = std::make_unique<sim::DeviceLine>();
    SecondHost holder("hold", flock_held->slave_path());
    ASSERT_EQ(holder.opened(), 1);
    // An opener that marks the device exclusive without taking the lock (another program).
    auto excl_held = std::make_unique<sim::DeviceLine>();
    const int excl = ::open(excl_held->slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(excl, 0);
    ASSERT_EQ(::ioctl(excl, TIOCEXCL), 0);

    const std::string missing = folder + "/no-such-port";
    struct Case {
        const char* what;
        std::string path;
        bool as_nobody;
        int error;
        std::string reason;  // after "cannot open PATH: "; a prefix where it ends in "..."
    };
    const std::string denied = std::strerror(EACCES);
    const Case cases[] = {
        {"a node of a group the user is not in", grouped->slave_path(), true, EACCES,
         denied + ": " + grouped->slave_path() +
             " belongs to the group dialout (mode 0660); add the user to it: sudo usermod -aG "
             "dialout USER, then log in again"},
        {"a node of root:root", root_only->slave_path(), true, EACCES,
         denied + ": " + root_only->slave_path() +
             " belongs to root:root (mode 0600), so only root may open it; a udev rule can give "
             "it a group: KERNEL==\"" +
             kernel_name(root_only->slave_path()) + "\", GROUP=\"dialout\", MODE=\"0660\""},
        {"that node by a link", link, true, EACCES,
         denied + ": " + link +
             " belongs to root:root (mode 0600), so only root may open it; a udev rule can give "
             "it a group: KERNEL==\"" +
             kernel_name(link) + "\", GROUP=\"dialout\", MODE=\"0660\""},
        {"held by a program of this library", flock_held->slave_path(), false, EBUSY,
         "in use by pid " + std::to_string(holder.pid()) + " (" + process_name(holder.pid()) + ")"},
        {"held by another program", excl_held->slave_path(), false, EBUSY,
         std::string("in use by another program (") + std::strerror(EBUSY) + ")"},
        {"no such node", missing, false, ENOENT,
         std::string(std::strerror(ENOENT)) + "; this machine..."},
    };
    const ProbeForNobody nobody;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Refusal seen = refusal_seen_by(c.path, c.as_nobody ? &nobody : nullptr);
        EXPECT_EQ(seen.error, c.error);
        const std::string expected = "cannot open " + c.path + ": " + c.reason;
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(seen.text.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << seen.text;
        } else {
            EXPECT_EQ(seen.text, expected);
        }
    }
    ::close(excl);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zelvo::tests

#include "support/netns.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace ostrivo::test {
namespace {

bool write_file(const char* path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f.flush());
}

std::string net_namespace_id() {
    char buf[128] = {};
    ssize_t n = readlink("/proc/self/ns/net", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

std::string enter_private_network() {
    static bool entered = false;
    if (entered) return {};
    const std::string before = net_namespace_id();
    if (unshare(CLONE_NEWNET) != 0) {
        // Not root: a user namespace gives us the right to make the network namespace.
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("cannot create a network namespace: ") + std::strerror(errno);
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    const std::string after = net_namespace_id();
    if (after.empty() || after == before) return "the network namespace did not change";
    // Only a loopback exists here: bring it up with multicast and route the multicast range to it.
    const char* setup = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo";
    if (std::system(setup) != 0) return "could not configure loopback multicast (is iproute2 installed?)";
    // Belt and braces: nothing but lo may exist in this namespace.
    if (if_nametoindex("eth0") != 0) return "unexpected interface in the private namespace";
    entered = true;
    return {};
}

} // namespace ostrivo::test

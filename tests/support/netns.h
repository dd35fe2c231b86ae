#pragma once
// Moves the calling test process into a private network namespace whose loopback carries multicast.
// Discovery traffic of a test never leaves that namespace. Children started afterwards inherit it.

#include <string>

namespace ostrivo::test {

// Returns an empty string on success, else why the namespace could not be made (the test then
// skips: without the namespace nothing may be multicast).
std::string enter_private_network();

} // namespace ostrivo::test

// Skips the current test unless it runs in a fresh private network namespace.
#define OSTRIVO_REQUIRE_PRIVATE_NETWORK()                                                                    \
    do {                                                                                                     \
        if (auto why = ::ostrivo::test::enter_private_network(); !why.empty()) GTEST_SKIP() << why;          \
    } while (0)

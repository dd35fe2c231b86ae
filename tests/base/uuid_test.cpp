#include "base/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ostrivo {
namespace {

// Identifiers must be real v4 UUIDs (version and variant bits) and never repeat.
TEST(Uuid, VersionFourLowerCaseAndUnique) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = uuid_v4_string();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
} // namespace ostrivo

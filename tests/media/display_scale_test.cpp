#include "media/display_paintable.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrivo {
namespace {

struct Step {
    std::vector<std::pair<int, int>> drawn;  // sizes drawn during one period
    bool changes;
    int width, height;  // bounds in use afterwards
};

struct BoundsCase {
    const char* name;
    std::vector<Step> steps;
};

class ScaleBoundsFollow : public testing::TestWithParam<BoundsCase> {};

// Bounds follow the largest size drawn in a period, and ignore small moves around the size in use.
TEST_P(ScaleBoundsFollow, DrawnSizes) {
    ScaleBounds bounds;
    int i = 0;
    for (const auto& step : GetParam().steps) {
        for (auto [w, h] : step.drawn) bounds.drawn(w, h);
        int w = -1, h = -1;
        EXPECT_EQ(bounds.settle(w, h), step.changes) << "step " << i;
        if (step.changes) {
            EXPECT_EQ(w, step.width) << "step " << i;
            EXPECT_EQ(h, step.height) << "step " << i;
        }
        EXPECT_EQ(bounds.width(), step.width) << "step " << i;
        EXPECT_EQ(bounds.height(), step.height) << "step " << i;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleBoundsFollow,
    testing::Values(
        BoundsCase{"FirstDrawSetsThem", {{{{1280, 720}}, true, 1280, 720}}},
        BoundsCase{"NothingDrawnKeepsThem", {{{{1280, 720}}, true, 1280, 720}, {{}, false, 1280, 720}}},
        BoundsCase{"SmallMovesIgnored",
                   {{{{1280, 720}}, true, 1280, 720}, {{{1270, 714}}, false, 1280, 720},
                    {{{1290, 726}}, false, 1280, 720}}},
        BoundsCase{"ClearShrinkAndGrowFollow",
                   {{{{1280, 720}}, true, 1280, 720}, {{{640, 360}}, true, 640, 360},
                    {{{1920, 1080}}, true, 1920, 1080}}},
        // The same frames shown twice (a wall tile under its full-screen view): the larger wins.
        BoundsCase{"LargestOfAPeriodWins",
                   {{{{160, 90}, {1920, 1080}, {160, 90}}, true, 1920, 1080}, {{{160, 90}}, true, 160, 90}}}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ostrivo

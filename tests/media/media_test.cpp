#include "media_test.h"

#include "support/display.h"

#include <gst/gst.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace ostrivo::test {
namespace {

class MediaEnvironment : public testing::Environment {
public:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        // Counts every element made from now on, so tests can see that a pipeline was finalized.
        start_element_census();
        // A failed set-up would only skip the tests; a missing display must fail them.
        if (!wait_for_display()) {
            std::fprintf(stderr, "the media tests need a display (DISPLAY=%s); run them through scripts/dev test\n",
                         g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
            std::abort();
        }
    }
};

[[maybe_unused]] testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new MediaEnvironment);

} // namespace
} // namespace ostrivo::test

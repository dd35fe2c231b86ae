/*
 * Table-driven tests that feed hand-built GStreamer bus messages to classify_bus_message and
 * compare a text form of each outcome with the expected string. Each case builds a fresh message
 * through its make function. outcome_text folds the result (a player event, a recording end or
 * nothing) into one string, so a single table column covers all three kinds.
 */
#include "media/player.h"
#include "media/recording.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <functional>

namespace ostrivo {
namespace {

struct BusCase {
    const char* name;
    // Called once per test; the test owns the returned message and unrefs it after classifying it.
    std::function<GstMessage*()> make;
    const char* outcome;  // describe() of the event, "recording end" or "nothing"
};

std::string outcome_text(const BusOutcome& outcome) {
    if (auto* event = std::get_if<PlayerEvent>(&outcome)) return describe(*event);
    if (std::holds_alternative<RecordingEndMessage>(outcome)) return "recording end";
    return "nothing";
}

// An authorization error whose debug string carries a URL with a user and password. The expected
// text Error: Unauthorized therefore shows that only the GError message reaches the event.
GstMessage* error_message() {
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "Unauthorized");
    GstMessage* m = gst_message_new_error(nullptr, error, "rtspsrc debug text with rtsp://user:pw@cam/");
    // gst_message_new_error copies the GError, so the local one is freed here.
    g_error_free(error);
    return m;
}

// Each bus message maps to at most one event; the error text leaves out GStreamer's debug string
// (which may hold the camera's address with credentials).
class BusMessages : public testing::TestWithParam<BusCase> {
protected:
    // GStreamer must be initialised before any case builds a message.
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(BusMessages, Outcome) {
    GstMessage* message = GetParam().make();
    EXPECT_EQ(outcome_text(classify_bus_message(message)), GetParam().outcome);
    gst_message_unref(message);
}

// Buffering below 100 reports its percentage, while 100 and async-done both read as Playing. An
// application message counts as a recording end only when its structure name matches exactly, so a
// longer name or a missing structure gives nothing. State changes and warnings also give nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, BusMessages,
    testing::Values(
        BusCase{"Buffering0", [] { return gst_message_new_buffering(nullptr, 0); }, "Buffering 0"},
        BusCase{"Buffering50", [] { return gst_message_new_buffering(nullptr, 50); }, "Buffering 50"},
        BusCase{"Buffering99", [] { return gst_message_new_buffering(nullptr, 99); }, "Buffering 99"},
        BusCase{"Buffering100", [] { return gst_message_new_buffering(nullptr, 100); }, "Playing"},
        BusCase{"AsyncDone", [] { return gst_message_new_async_done(nullptr, GST_CLOCK_TIME_NONE); }, "Playing"},
        BusCase{"Eos", [] { return gst_message_new_eos(nullptr); }, "EndOfStream"},
        BusCase{"Error", error_message, "Error: Unauthorized"},
        BusCase{"RecordEos",
                [] { return gst_message_new_application(nullptr, gst_structure_new_empty("ostrivo-record-eos")); },
                "recording end"},
        BusCase{"OtherApplication",
                [] { return gst_message_new_application(nullptr, gst_structure_new_empty("ostrivo-record-eos2")); },
                "nothing"},
        BusCase{"ApplicationWithoutStructure",
                [] { return gst_message_new_custom(GST_MESSAGE_APPLICATION, nullptr, nullptr); }, "nothing"},
        BusCase{"StateChanged",
                [] { return gst_message_new_state_changed(nullptr, GST_STATE_READY, GST_STATE_PAUSED,
                                                          GST_STATE_VOID_PENDING); },
                "nothing"},
        BusCase{"Warning",
                [] {
                    GError* e = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "meh");
                    GstMessage* m = gst_message_new_warning(nullptr, e, nullptr);
                    g_error_free(e);
                    return m;
                },
                "nothing"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ostrivo

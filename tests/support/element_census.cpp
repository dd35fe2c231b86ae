#include "support/element_census.h"

#include <gst/gst.h>
#include <gst/gsttracer.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrivo::test {

namespace {

// Never destroyed: GStreamer's pool threads may still finalise elements (and so call
// on_element_gone) while the test program runs its static destructors at exit.
std::mutex& census_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Live elements by type name; the RTSP fixture's own pipelines ("media-pipeline...") are left out.
std::map<std::string, int>& census() {
    static auto* c = new std::map<std::string, int>;
    return *c;
}

void on_element_gone(gpointer type_name, GObject*) {
    std::unique_ptr<std::string> name(static_cast<std::string*>(type_name));
    std::lock_guard lock(census_mutex());
    --census()[*name];
}

void on_element_new(GstTracer*, GstClockTime, GstElement* element) {
    if (g_str_has_prefix(GST_OBJECT_NAME(element), "media-pipeline")) return;
    auto* name = new std::string(G_OBJECT_TYPE_NAME(element));
    {
        std::lock_guard lock(census_mutex());
        ++census()[*name];
    }
    g_object_weak_ref(G_OBJECT(element), on_element_gone, name);
}

gpointer census_tracer = nullptr;

} // namespace
} // namespace ostrivo::test

struct OstrivoTestCensus {
    GstTracer parent;
};
struct OstrivoTestCensusClass {
    GstTracerClass parent_class;
};
G_DEFINE_TYPE(OstrivoTestCensus, ostrivo_test_census, GST_TYPE_TRACER)

static void ostrivo_test_census_class_init(OstrivoTestCensusClass*) {}
static void ostrivo_test_census_init(OstrivoTestCensus* self) {
    gst_tracing_register_hook(GST_TRACER(self), "element-new", G_CALLBACK(ostrivo::test::on_element_new));
}

namespace ostrivo::test {

void start_element_census() {
    if (!census_tracer) census_tracer = g_object_new(ostrivo_test_census_get_type(), nullptr);
}

int live_instances(const char* type_name) {
    std::lock_guard lock(census_mutex());
    auto it = census().find(type_name);
    return it == census().end() ? 0 : it->second;
}

} // namespace ostrivo::test

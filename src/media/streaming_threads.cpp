#include "media/streaming_threads.h"

#include "base/ref.h"

#include <sys/resource.h>
#include <unistd.h>

namespace ostrivo {

namespace {

// Made once, never freed: tasks of pipelines still going down at exit may use it.
GstTaskPool* lowered_pool() {
    static GstTaskPool* pool = [] {
        GstTaskPool* made = gst_task_pool_new();
        gst_object_ref_sink(made);
        GError* error = nullptr;
        gst_task_pool_prepare(made, &error);
        if (error) {
            // Without it the tasks stay on GStreamer's shared pool, at the usual priority.
            g_warning("streaming thread pool: %s", error->message);
            g_error_free(error);
            gst_object_unref(made);
            return static_cast<GstTaskPool*>(nullptr);
        }
        return made;
    }();
    return pool;
}

// Called on the thread that posts: CREATE on the one starting a task (the task has no thread yet),
// ENTER on the task's own thread as it begins.
GstBusSyncReply on_stream_status(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STREAM_STATUS) return GST_BUS_PASS;
    GstStreamStatusType type;
    GstElement* owner = nullptr;
    gst_message_parse_stream_status(message, &type, &owner);
    const GValue* object = gst_message_get_stream_status_object(message);
    const bool is_task = object && G_VALUE_HOLDS(object, GST_TYPE_TASK);
    if (type == GST_STREAM_STATUS_TYPE_CREATE && is_task) {
        if (GstTaskPool* pool = lowered_pool()) gst_task_set_pool(GST_TASK(g_value_get_object(object)), pool);
    } else if (type == GST_STREAM_STATUS_TYPE_ENTER && is_task) {
        // Only a task on our pool: a task that kept GStreamer's pool must not lower a shared thread.
        auto pool = Ref<GstTaskPool>::adopt(gst_task_get_pool(GST_TASK(g_value_get_object(object))));
        if (pool && pool.get() == lowered_pool()) {
            const auto self = static_cast<id_t>(gettid());
            if (getpriority(PRIO_PROCESS, self) < kStreamingNice) setpriority(PRIO_PROCESS, self, kStreamingNice);
        }
    }
    return GST_BUS_PASS;
}

} // namespace

void run_streaming_below_main(GstPipeline* pipeline) {
    auto bus = Ref<GstBus>::adopt(gst_pipeline_get_bus(pipeline));
    if (bus) gst_bus_set_sync_handler(bus.get(), on_stream_status, nullptr, nullptr);
}

} // namespace ostrivo

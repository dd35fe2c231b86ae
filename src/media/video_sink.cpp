#include "media/video_sink.h"

#include "base/background.h"
#include "media/player_gst.h"

#include <gst/app/gstappsink.h>
#include <gtk/gtk.h>
#include <gst/video/video.h>

#include <mutex>
#include <utility>

// The paintable: the texture of the frame shown. Main thread only.
struct _OstrivoFramePaintable {
    GObject parent_instance;
    GdkTexture* texture; // owned; null before the first frame
    GstBuffer* buffer;   // borrowed: the texture's bytes hold the frame, and so this buffer
};

G_DECLARE_FINAL_TYPE(OstrivoFramePaintable, ostrivo_frame_paintable, OSTRIVO, FRAME_PAINTABLE, GObject)

namespace {

void frame_snapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
    if (GdkTexture* texture = OSTRIVO_FRAME_PAINTABLE(paintable)->texture)
        gdk_paintable_snapshot(GDK_PAINTABLE(texture), snapshot, width, height);
}

GdkPaintable* frame_current_image(GdkPaintable* paintable) {
    if (GdkTexture* texture = OSTRIVO_FRAME_PAINTABLE(paintable)->texture)
        return GDK_PAINTABLE(g_object_ref(texture));
    return gdk_paintable_new_empty(0, 0);
}

int frame_intrinsic_width(GdkPaintable* paintable) {
    GdkTexture* texture = OSTRIVO_FRAME_PAINTABLE(paintable)->texture;
    return texture ? gdk_texture_get_width(texture) : 0;
}

int frame_intrinsic_height(GdkPaintable* paintable) {
    GdkTexture* texture = OSTRIVO_FRAME_PAINTABLE(paintable)->texture;
    return texture ? gdk_texture_get_height(texture) : 0;
}

void ostrivo_frame_paintable_paintable_init(GdkPaintableInterface* iface) {
    iface->snapshot = frame_snapshot;
    iface->get_current_image = frame_current_image;
    iface->get_intrinsic_width = frame_intrinsic_width;
    iface->get_intrinsic_height = frame_intrinsic_height;
}

} // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(OstrivoFramePaintable, ostrivo_frame_paintable, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, ostrivo_frame_paintable_paintable_init))

static void ostrivo_frame_paintable_dispose(GObject* object) {
    OSTRIVO_FRAME_PAINTABLE(object)->buffer = nullptr;
    g_clear_object(&OSTRIVO_FRAME_PAINTABLE(object)->texture);
    G_OBJECT_CLASS(ostrivo_frame_paintable_parent_class)->dispose(object);
}

static void ostrivo_frame_paintable_class_init(OstrivoFramePaintableClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = ostrivo_frame_paintable_dispose;
}

static void ostrivo_frame_paintable_init(OstrivoFramePaintable*) {}

namespace ostrivo {

namespace {

using SampleRef = Ref<GstSample, MiniObjectRefTraits<GstSample>>;

// The one format asked of the converter, and the texture format it is as it stands in memory:
// BGRA taken as premultiplied (a camera's picture is opaque: the converter writes alpha 255, so the
// bytes are the same). It is the layout of the cairo surfaces the cairo renderer draws from, so its
// download is a plain copy, and GL uploads it as it is (GL_BGRA). No alpha-less format beside it:
// from a decoder's YUV the converter would pick BGRx, which GTK converts pixel by pixel through
// floats before every draw.
constexpr GstVideoFormat kVideoFormat = GST_VIDEO_FORMAT_BGRA;
constexpr GdkMemoryFormat kMemoryFormat = GDK_MEMORY_B8G8R8A8_PREMULTIPLIED;

// Buffers the pool keeps ready: the one shown (GTK may hold its texture until the next frame is
// drawn), the next one, and the one the converter writes. More are made when GTK holds on longer;
// the converter never waits for one.
constexpr guint kPoolBuffers = 3;

// One mapped frame. Unmapping drops its buffer reference: a pooled buffer goes back to its pool.
class MappedFrame {
public:
    static std::unique_ptr<MappedFrame> map(const GstVideoInfo& info, GstBuffer* buffer) {
        auto mapped = std::unique_ptr<MappedFrame>(new MappedFrame());
        if (!gst_video_frame_map(&mapped->frame_, &info, buffer, GST_MAP_READ)) {
            mapped->frame_.buffer = nullptr;
            return nullptr;
        }
        return mapped;
    }
    ~MappedFrame() {
        if (frame_.buffer) gst_video_frame_unmap(&frame_);
    }
    MappedFrame(const MappedFrame&) = delete;
    MappedFrame& operator=(const MappedFrame&) = delete;

    const GstVideoFrame& frame() const { return frame_; }

private:
    MappedFrame() = default;
    GstVideoFrame frame_{};
};

} // namespace

// What the streaming thread and the main thread share. The fields under `mutex` are the hand-off;
// the rest are the streaming thread's (the sink's stream lock keeps its calls apart) or fixed.
struct FrameSlot {
    std::mutex mutex;
    std::unique_ptr<MappedFrame> next; // the newest frame not yet shown
    bool show_pending = false;         // an idle is on its way to show `next`
    bool closed = false;

    // Streaming thread: the caps of the last frame and their layout (a caps change brings a new size
    // and stride; each frame is mapped with the layout it came with).
    CapsRef caps;
    GstVideoInfo info{};

    // Fixed at creation.
    WeakRef<GdkPaintable> paintable;
    GMainContext* context = nullptr; // one reference

    ~FrameSlot() {
        if (context) g_main_context_unref(context);
    }
};

namespace {

// A texture over the frame's memory, no copy: the texture's bytes own the mapped frame, and so the
// buffer, until GTK releases the texture (on the main thread, or its render thread). `previous` is
// the texture shown until now, or null.
GdkTexture* make_texture(std::unique_ptr<MappedFrame> mapped, [[maybe_unused]] GdkTexture* previous) {
    const GstVideoFrame& frame = mapped->frame();
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const gsize stride = static_cast<gsize>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
    const auto* data = static_cast<const guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const gsize size = stride * static_cast<gsize>(height - 1) + static_cast<gsize>(width) * 4;
    GBytes* bytes = g_bytes_new_with_free_func(data, size, [](gpointer p) { delete static_cast<MappedFrame*>(p); },
                                               mapped.release());
    GdkTexture* texture = nullptr;
#if GTK_CHECK_VERSION(4, 16, 0)
    // The next frame of the same size is told to GTK as an update of the whole of the one shown: the
    // GL renderer draws it for less than a texture it has never seen (about a tenth of the process's
    // processor time with software GL); the cairo renderer takes both alike.
    if (previous && gdk_texture_get_width(previous) == width && gdk_texture_get_height(previous) == height) {
        auto builder = Ref<GdkMemoryTextureBuilder>::adopt(gdk_memory_texture_builder_new());
        gdk_memory_texture_builder_set_width(builder.get(), width);
        gdk_memory_texture_builder_set_height(builder.get(), height);
        gdk_memory_texture_builder_set_format(builder.get(), kMemoryFormat);
        gdk_memory_texture_builder_set_bytes(builder.get(), bytes);
        gdk_memory_texture_builder_set_stride(builder.get(), stride);
        gdk_memory_texture_builder_set_update_texture(builder.get(), previous);
        const cairo_rectangle_int_t whole{0, 0, width, height};
        cairo_region_t* region = cairo_region_create_rectangle(&whole);
        gdk_memory_texture_builder_set_update_region(builder.get(), region);
        cairo_region_destroy(region);
        texture = gdk_memory_texture_builder_build(builder.get());
    }
#endif
    if (!texture) texture = gdk_memory_texture_new(width, height, kMemoryFormat, bytes, stride);
    g_bytes_unref(bytes);
    return texture;
}

// Main thread.
void show_texture(OstrivoFramePaintable* self, GdkTexture* texture, GstBuffer* buffer) {
    const bool resized = !self->texture || gdk_texture_get_width(self->texture) != gdk_texture_get_width(texture) ||
                         gdk_texture_get_height(self->texture) != gdk_texture_get_height(texture);
    if (self->texture) g_object_unref(self->texture);
    self->texture = texture;
    self->buffer = buffer;
    if (resized) gdk_paintable_invalidate_size(GDK_PAINTABLE(self));
    gdk_paintable_invalidate_contents(GDK_PAINTABLE(self));
}

using SlotRef = std::shared_ptr<FrameSlot>;

// Main thread, once per request: the newest frame replaces the one shown.
void show_next_frame(FrameSlot& slot) {
    std::unique_ptr<MappedFrame> frame;
    {
        std::lock_guard lock(slot.mutex);
        slot.show_pending = false;
        frame = std::move(slot.next);
    }
    auto paintable = slot.paintable.lock();
    if (!frame || !paintable) return;
    GstBuffer* buffer = frame->frame().buffer;
    auto* self = OSTRIVO_FRAME_PAINTABLE(paintable.get());
    show_texture(self, make_texture(std::move(frame), self->texture), buffer);
}

// Streaming thread: maps the frame, makes it the next one (the one it replaces is released here) and
// asks the main loop to show it, unless a request is already on its way.
GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
    const SlotRef& slot = *static_cast<SlotRef*>(data);
    auto sample = SampleRef::adopt(gst_app_sink_pull_sample(sink));
    if (!sample) return GST_FLOW_OK;
    GstCaps* caps = gst_sample_get_caps(sample.get());
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (!caps || !buffer) return GST_FLOW_OK;
    if (caps != slot->caps.get()) {
        if (!gst_video_info_from_caps(&slot->info, caps)) {
            slot->caps.reset();
            return GST_FLOW_OK;
        }
        slot->caps = CapsRef::retain(caps);
    }
    auto frame = MappedFrame::map(slot->info, buffer);
    sample.reset();
    if (!frame) return GST_FLOW_OK;
    std::unique_ptr<MappedFrame> replaced;
    bool post = false;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->closed) return GST_FLOW_OK;
        replaced = std::exchange(slot->next, std::move(frame));
        post = !std::exchange(slot->show_pending, true);
    }
    if (post) post_to_main_loop(slot->context, [slot] { show_next_frame(*slot); });
    return GST_FLOW_OK;
}

#if GST_CHECK_VERSION(1, 24, 0)
// Streaming thread: the converter writes into buffers of a pool of ours, so frames reuse memory
// instead of faulting in fresh pages for every frame. The pool is unbounded: a buffer whose texture
// GTK still holds stays out of it, and the converter gets a new one rather than waiting.
gboolean on_propose_allocation(GstAppSink*, GstQuery* query, gpointer) {
    GstCaps* caps = nullptr;
    gboolean need_pool = FALSE;
    gst_query_parse_allocation(query, &caps, &need_pool);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return FALSE;
    if (need_pool) {
        auto pool = Ref<GstBufferPool>::adopt(gst_video_buffer_pool_new());
        GstStructure* config = gst_buffer_pool_get_config(pool.get());
        gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(info.size), kPoolBuffers, 0);
        gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
        if (!gst_buffer_pool_set_config(pool.get(), config)) return FALSE;
        gst_query_add_allocation_pool(query, pool.get(), static_cast<guint>(info.size), kPoolBuffers, 0);
    }
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return TRUE;
}
#endif

} // namespace

std::expected<VideoSink, std::string> VideoSink::create() {
    auto made = make_element("appsink");
    if (!made) return std::unexpected("appsink missing — install gst-plugins-base");
    VideoSink sink;
    sink.element_ = std::move(*made);
    sink.paintable_ =
        Ref<GdkPaintable>::adopt(GDK_PAINTABLE(g_object_new(ostrivo_frame_paintable_get_type(), nullptr)));
    sink.slot_ = std::make_shared<FrameSlot>();
    sink.slot_->paintable = WeakRef<GdkPaintable>(sink.paintable_.get());
    sink.slot_->context = g_main_context_ref_thread_default();

    auto caps = CapsRef::adopt(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, gst_video_format_to_string(kVideoFormat), nullptr));
    // As a video sink: late frames are skipped and reported upstream (QoS). The last sample costs no
    // buffer of its own: it is the frame last handed over, which the appsink keeps until the next.
    g_object_set(sink.element_.get(), "caps", caps.get(), "qos", TRUE, "max-lateness",
                 static_cast<gint64>(20 * GST_MSECOND), nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = on_new_sample;
#if GST_CHECK_VERSION(1, 24, 0)
    callbacks.propose_allocation = on_propose_allocation;
#endif
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.element_.get()), &callbacks, new SlotRef(sink.slot_),
                               [](gpointer p) { delete static_cast<SlotRef*>(p); });
    return sink;
}

GstBuffer* VideoSink::shown_buffer(GdkPaintable* paintable) {
    auto* frames = G_TYPE_CHECK_INSTANCE_TYPE(paintable, ostrivo_frame_paintable_get_type())
                       ? OSTRIVO_FRAME_PAINTABLE(paintable)
                       : nullptr;
    return frames ? frames->buffer : nullptr;
}

void VideoSink::close() {
    if (!slot_) return;
    std::unique_ptr<MappedFrame> dropped;
    std::lock_guard lock(slot_->mutex);
    slot_->closed = true;
    dropped = std::move(slot_->next);
}

} // namespace ostrivo

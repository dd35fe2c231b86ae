#pragma once
// The display end of a live view: an appsink whose frames a GdkPaintable of ours shows, each frame
// wrapped in a texture without a copy.
//
//   … → capsfilter → appsink (BGRA, buffers from a pool it proposes)
//                        ⇒ newest frame, mapped (streaming thread; replaces one not yet shown)
//                        ⇒ one idle on the main loop per new frame, coalesced
//                        ⇒ GdkMemoryTexture over the mapped frame → the paintable
//
// Threads: the appsink runs on the pipeline's streaming thread and never waits for the main thread,
// so the pipeline may change state and be torn down on any thread. The paintable, its textures and
// its signals belong to the thread whose default main context was current at creation (the main
// thread). At most two frames are held: the one shown and the next one; a texture keeps its buffer
// (and so the pool's memory) until GTK lets go of it, so a pooled buffer is never written while shown.
//
// The sink and the paintable may outlive each other: a frame that arrives after close(), or after
// the paintable is gone, is released on the streaming thread and never shown.
//
// The frames are system memory in the layout the renderers take as it is: premultiplied BGRA is what
// the cairo renderer draws from (its download is a copy, not a conversion) and a plain BGRA upload
// for GL. A machine with a GPU would ask for memory:GLMemory caps (a GL context shared with GDK's) or
// memory:DMABuf caps (a hardware decoder's frames) before these, and hand the same paintable
// GdkGLTexture or GdkDmabufTexture frames that keep the buffer until GTK lets go; make_texture in
// video_sink.cpp is the one place that builds textures.

#include "base/ref.h"

#include <gdk/gdk.h>
#include <gst/gst.h>

#include <expected>
#include <memory>
#include <string>

namespace ostrivo {

struct FrameSlot;

class VideoSink {
public:
    // An appsink (floating reference sunk: add it to a bin) and its paintable. Main thread.
    static std::expected<VideoSink, std::string> create();

    // Borrowed; the pipeline's bin takes its own reference when the element is added.
    GstElement* element() const { return element_.get(); }
    // Borrowed; shows the newest frame; its intrinsic size is the frame's, 0 before the first.
    GdkPaintable* paintable() const { return paintable_.get(); }

    // Frames from now on are dropped and the one waiting is released; the paintable keeps showing
    // the last frame it had. Any thread.
    void close();

    // The buffer of the frame `paintable` (a sink's paintable) shows, for its times and metas;
    // borrowed, valid until the next frame is shown. Null before the first frame. Main thread.
    static GstBuffer* shown_buffer(GdkPaintable* paintable);

private:
    Ref<GstElement> element_;
    Ref<GdkPaintable> paintable_;
    std::shared_ptr<FrameSlot> slot_;
};

} // namespace ostrivo

#pragma once
// The live views' streaming threads run below the main thread.
//
// Each camera shown costs a few streaming threads (source, depayloading, the decoder and its own
// workers, conversion and scaling). On a small machine a wall of cameras wants more processor than
// there is; at the same priority as the main thread these threads would take its turns, and the
// window would stop answering. Below it, the window goes first, and a decoder that falls behind
// skips late frames (the display sink's QoS).
//
// The tasks of a pipeline given to run_streaming_below_main() run on a thread pool of their own
// whose threads take kStreamingNice as they start a task; threads they make (a decoder's workers)
// inherit it. The lowered threads serve only such pipelines: a niceness cannot be raised again
// without privileges, so GStreamer's shared pool, which the sound output's pipeline uses, keeps
// its threads at the main thread's priority.

#include <gst/gst.h>

namespace ostrivo {

// The niceness they take (a process started nicer keeps its own).
inline constexpr int kStreamingNice = 10;

// Call while `pipeline` is in NULL, before its elements make their tasks. Installs the pipeline
// bus's sync handler (a bus has one). Any thread.
void run_streaming_below_main(GstPipeline* pipeline);

} // namespace ostrivo

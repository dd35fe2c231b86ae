#pragma once
// Counts the GStreamer elements alive in the process by type name ("GstRTSPSrc"), from the moment
// start_element_census() is called; the RTSP fixture's own pipelines are left out. For tests that
// check what a pipeline was built from and that it was finalized.

namespace ostrivo::test {

// Call once, after gst_init and before the elements to be counted are made.
void start_element_census();

// Live elements of that type made since start_element_census().
int live_instances(const char* type_name);

} // namespace ostrivo::test

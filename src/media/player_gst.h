#pragma once
// Small GStreamer helpers shared by the player and the recording branch: owning handles for
// GstMiniObject types, element creation with our error texts, and the pad-link result texts.

#include "base/ref.h"

#include <gst/gst.h>

#include <expected>
#include <string>

namespace ostrivo {

// GstMiniObject types (caps, events, messages) count references outside GObject.
template <typename T>
struct MiniObjectRefTraits {
    static void ref(T* p) { gst_mini_object_ref(GST_MINI_OBJECT_CAST(p)); }
    static void unref(T* p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); }
};

using CapsRef = Ref<GstCaps, MiniObjectRefTraits<GstCaps>>;
using MessageRef = Ref<GstMessage, MiniObjectRefTraits<GstMessage>>;
using EventRef = Ref<GstEvent, MiniObjectRefTraits<GstEvent>>;

using GstStructurePtr = Owned<GstStructure, gst_structure_free>;

// The named factory with its plugin loaded, or our error text when it is missing or cannot load.
std::expected<Ref<GstElementFactory>, std::string> load_factory(const char* factory_name);

// Creates an element of the named factory with GStreamer's automatic name. The floating reference
// is sunk: the caller holds one strong reference, the bin it is added to takes its own.
std::expected<Ref<GstElement>, std::string> make_element(const char* factory_name);

// The text for a refused pad link.
std::string pad_link_error_text(GstPadLinkReturn result);

// The text for two elements that could not be linked ("Failed to link elements 'a' and 'b'").
std::string element_link_error_text(GstElement* src, GstElement* sink);

// gst_element_link with that error text.
std::expected<void, std::string> link_elements(GstElement* src, GstElement* sink);

// Links the "src" pad of `src` to the "sink" pad of `sink`, with the same error text, checking only
// that the pads' templates can meet. gst_element_link asks both sides for the caps they could take
// now, which a converter answers with every format it knows: about 2 ms per link on the main thread,
// for a check the negotiation makes anyway once data flows.
std::expected<void, std::string> link_static(GstElement* src, GstElement* sink);

// gst_pad_link, refused links as text.
std::expected<void, std::string> link_pads(GstPad* src, GstPad* sink);

// The element's static pad by name. Used only for pads the element always has.
Ref<GstPad> static_pad(GstElement* element, const char* name);

} // namespace ostrivo

/*
 * Creates and links GStreamer elements, turning each failure into an English text carried in
 * std::expected. Element creation first finds the named factory, then loads its plugin, and only
 * then creates the element, so a missing factory and a plugin that will not load give different
 * texts. The linking helpers differ in how much they check. They share the same "Failed to link
 * elements" text, except that link_pads reports GStreamer's refusal reason instead.
 */
#include "media/player_gst.h"

#include <format>

namespace ostrivo {

std::expected<Ref<GstElementFactory>, std::string> load_factory(const char* factory_name) {
    // adopt takes the reference gst_element_factory_find returns, which is null when no factory of
    // that name is registered.
    auto factory = Ref<GstElementFactory>::adopt(gst_element_factory_find(factory_name));
    if (!factory)
        return std::unexpected(
            std::format("Failed to find element factory with name '{}' for creating element", factory_name));
    // A feature that was found but whose plugin cannot be loaded gives no factory back here.
    auto loaded = Ref<GstPluginFeature>::adopt(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get())));
    if (!loaded)
        return std::unexpected(std::format("Failed to load element factory '{}' for creating element", factory_name));
    // The loaded feature is the one to keep; retain adds a reference because `loaded` drops its
    // own on return.
    return Ref<GstElementFactory>::retain(GST_ELEMENT_FACTORY(loaded.get()));
}

std::expected<Ref<GstElement>, std::string> make_element(const char* factory_name) {
    auto factory = load_factory(factory_name);
    if (!factory) return std::unexpected(factory.error());
    GstElement* element = gst_element_factory_create(factory->get(), nullptr);
    if (!element)
        return std::unexpected(std::format("Failed to create element from factory '{}'", factory_name));
    return take_floating(element);
}

std::string pad_link_error_text(GstPadLinkReturn result) {
    switch (result) {
    case GST_PAD_LINK_WRONG_HIERARCHY: return "Pads have no common grandparent";
    case GST_PAD_LINK_WAS_LINKED: return "Pad was already linked";
    case GST_PAD_LINK_WRONG_DIRECTION: return "Pads have wrong direction";
    case GST_PAD_LINK_NOFORMAT: return "Pads do not have common format";
    case GST_PAD_LINK_NOSCHED: return "Pads cannot cooperate in scheduling";
    // Also covers GST_PAD_LINK_REFUSED and any value not listed.
    default: return "Refused for some other reason";
    }
}

std::string element_link_error_text(GstElement* src, GstElement* sink) {
    return std::format("Failed to link elements '{}' and '{}'", GST_ELEMENT_NAME(src), GST_ELEMENT_NAME(sink));
}

std::expected<void, std::string> link_elements(GstElement* src, GstElement* sink) {
    if (gst_element_link(src, sink)) return {};
    return std::unexpected(element_link_error_text(src, sink));
}

std::expected<void, std::string> link_static(GstElement* src, GstElement* sink) {
    // The pad names are fixed, so elements whose pads are named otherwise fail here. The check
    // flags leave out GST_PAD_LINK_CHECK_CAPS, which is what skips the caps query.
    if (gst_element_link_pads_full(src, "src", sink, "sink",
                                   static_cast<GstPadLinkCheck>(GST_PAD_LINK_CHECK_HIERARCHY |
                                                                GST_PAD_LINK_CHECK_TEMPLATE_CAPS)))
        return {};
    return std::unexpected(element_link_error_text(src, sink));
}

std::expected<void, std::string> link_pads(GstPad* src, GstPad* sink) {
    GstPadLinkReturn result = gst_pad_link(src, sink);
    if (GST_PAD_LINK_SUCCESSFUL(result)) return {};
    return std::unexpected(pad_link_error_text(result));
}

Ref<GstPad> static_pad(GstElement* element, const char* name) {
    auto pad = Ref<GstPad>::adopt(gst_element_get_static_pad(element, name));
    // With G_DISABLE_ASSERT defined the check vanishes, and a missing pad comes back as an empty
    // Ref.
    g_assert(pad);
    return pad;
}

} // namespace ostrivo

#include "base/background.h"

#include "base/log.h"

#include <system_error>
#include <thread>

namespace ostrivo::detail {
namespace {

using Deliver = std::move_only_function<void()>;

gboolean run_delivery(gpointer data) {
    auto& deliver = *static_cast<Deliver*>(data);
    // A C frame is above us: nothing may escape from the handler.
    try {
        deliver();
    } catch (const std::exception& e) {
        log::get("ostrivo")->error("background result handler failed: {}", e.what());
    } catch (...) {
        log::get("ostrivo")->error("background result handler failed");
    }
    return G_SOURCE_REMOVE;
}

// Runs on the context's thread when the source is dispatched (or when the context goes away):
// this is where the handler and its captures are released.
void free_delivery(gpointer data) { delete static_cast<Deliver*>(data); }

} // namespace

void start_detached(std::move_only_function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        g_error("cannot start a worker thread: %s", e.what());
    }
}

void post_to_context(GMainContext* context, std::move_only_function<void()> deliver) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_static_name(source, "ostrivo background result");
    g_source_set_callback(source, run_delivery, new Deliver(std::move(deliver)), free_delivery);
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_wakeup(context);
    g_main_context_unref(context);
}

void note_dropped_work(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::get("ostrivo")->warn("background work ended without a result: {}", e.what());
    } catch (...) {
        log::get("ostrivo")->warn("background work ended without a result");
    }
}

} // namespace ostrivo::detail

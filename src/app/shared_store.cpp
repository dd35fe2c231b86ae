/*
 * Gives every main window of one GApplication the same CameraStore, and tells each subscribed
 * window after every commit. The application keeps only a weak_ptr under a data key, so the store
 * lives only while some window's state owns it. Each subscriber has a shared flag that its
 * window's destroy signal clears, and commit() drops the cleared ones before it notifies the rest.
 */
#include "app/shared_store.h"

#include <algorithm>
#include <utility>

namespace ostrivo::app {

namespace {

constexpr const char* kSharedStoreKey = "ostrivo-shared-store";

} // namespace

std::shared_ptr<SharedStore> SharedStore::of_application(GApplication* application) {
    auto* held = static_cast<std::weak_ptr<SharedStore>*>(g_object_get_data(G_OBJECT(application), kSharedStoreKey));
    if (held)
        if (auto shared = held->lock(); shared && shared->has_open_window() && shared->store.path == store_path())
            return shared;
    auto shared = std::make_shared<SharedStore>(CameraStore::load());
    // Replaces any earlier weak pointer under the key, and GLib runs the old one's destroy notify,
    // which deletes it.
    g_object_set_data_full(G_OBJECT(application), kSharedStoreKey, new std::weak_ptr<SharedStore>(shared),
                           [](gpointer data) { delete static_cast<std::weak_ptr<SharedStore>*>(data); });
    return shared;
}

void SharedStore::subscribe(GtkWindow* window, Listener listener) {
    // The flag is shared with the destroy handler. The handler's heap copy is freed when the
    // connection goes.
    auto open = std::make_shared<bool>(true);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { **static_cast<std::shared_ptr<bool>*>(flag) = false; }),
        new std::shared_ptr<bool>(open), [](gpointer flag, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(flag); },
        GConnectFlags{});
    subscribers_.push_back({std::move(open), std::move(listener)});
}

bool SharedStore::has_open_window() const {
    return std::ranges::any_of(subscribers_, [](const Subscriber& s) { return *s.open; });
}

std::expected<void, StoreError> SharedStore::commit() {
    auto saved = store.save();
    std::erase_if(subscribers_, [](const Subscriber& s) { return !*s.open; });
    // A copy: a listener may open a window (and subscribe it) or close one.
    auto subscribers = subscribers_;
    for (const auto& subscriber : subscribers)
        if (*subscriber.open) subscriber.listener();
    return saved;
}

} // namespace ostrivo::app

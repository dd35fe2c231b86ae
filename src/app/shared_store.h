#pragma once
// One camera list per application. Every main window of the application reads and changes the same
// CameraStore; after a change the window that made it calls commit(), which saves the file once and
// tells every window, so that no window keeps (and later saves) a stale copy of the list.
//
// Main thread only. The application holds its list weakly, and shares it only while some window
// that subscribed to it is open: the first window after the last one closed loads the file afresh.

#include "store.h"

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace ostrivo::app {

class SharedStore {
public:
    explicit SharedStore(CameraStore loaded) : store(std::move(loaded)) {}
    SharedStore(const SharedStore&) = delete;
    SharedStore& operator=(const SharedStore&) = delete;

    // The list of `application`, loaded from cameras.json by the first caller. A list bound to
    // another file than the one store_path() names now (the data folder changed) is not reused.
    static std::shared_ptr<SharedStore> of_application(GApplication* application);

    // `listener` is called after every commit while `window` is open.
    using Listener = std::function<void()>;
    void subscribe(GtkWindow* window, Listener listener);
    // Some subscribed window is still open.
    bool has_open_window() const;

    // Saves the whole list, then calls every listener, also when the save failed: the change stays in
    // memory and every window must show it. The error is the caller's to report.
    std::expected<void, StoreError> commit();

    CameraStore store;

private:
    struct Subscriber {
        std::shared_ptr<bool> open; // cleared when the window is destroyed
        Listener listener;
    };
    std::vector<Subscriber> subscribers_;
};

} // namespace ostrivo::app

#pragma once
// Connecting C++ callables to GObject signals. The callable is owned by the connection and destroyed
// when the handler is disconnected or its instance is disposed, so a handler that captures an
// AppStatePtr keeps the state alive exactly as long as the widget can still emit.

#include <glib-object.h>

#include <utility>

namespace ostrivo::app {

namespace detail {

template <typename Sig>
struct Trampoline;

template <typename R, typename... A>
struct Trampoline<R(A...)> {
    template <typename F>
    static R call(A... args, gpointer data) {
        return (*static_cast<F*>(data))(args...);
    }
};

} // namespace detail

// connect<void(GtkButton*)>(button, "clicked", [state](GtkButton*) { ... });
// Sig is the signal's C signature without the trailing user-data pointer.
template <typename Sig, typename F>
gulong connect(gpointer instance, const char* signal, F fn) {
    auto* owned = new F(std::move(fn));
    return g_signal_connect_data(
        instance, signal, G_CALLBACK(&detail::Trampoline<Sig>::template call<F>), owned,
        [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

} // namespace ostrivo::app

#pragma once
// run_in_background: blocking work on a worker thread, its result handed to a handler on the main loop.
//
//     run_in_background(
//         [url, user, pass] { return onvif::resolve_stream(url, user, pass); },   // plain copies only
//         [state, button = WeakRef<GtkWidget>(button)](auto result) { ... });    // main thread
//
// Call it on the main thread. Each request gets its own detached thread; nothing waits for it and
// there is no cancellation. The handler runs at most once, at default priority on the main context
// that was the thread default at the call, in completion order. The work's captures are released on
// the worker before the hand-off; the handler and everything it captured are released on the main
// thread, also when the work throws (then the handler is dropped without being called). Both may be
// move-only.

#include <glib.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrivo {

namespace detail {

// Starts `body` on a new detached thread. Failure to create a thread is fatal.
void start_detached(std::move_only_function<void()> body);

// Runs `deliver` once from an idle source on `context` (taken over: one reference) at default
// priority, then destroys it there. Safe from any thread.
void post_to_context(GMainContext* context, std::move_only_function<void()> deliver);

// Logs an exception that ended a work without a result.
void note_dropped_work(std::exception_ptr error);

template <typename Handler>
struct HandlerBox {
    Handler handler;
};

} // namespace detail

template <typename Work, typename Handler>
void run_in_background(Work&& work, Handler&& handler) {
    using W = std::decay_t<Work>;
    using H = std::decay_t<Handler>;
    using Result = std::invoke_result_t<W&&>;
    constexpr bool kVoid = std::is_void_v<Result>;
    using Slot = std::conditional_t<kVoid, bool, std::optional<std::conditional_t<kVoid, int, Result>>>;

    // Owned by the main thread from here on; the worker only carries it to the hand-off.
    auto* box = new detail::HandlerBox<H>{std::forward<Handler>(handler)};
    GMainContext* context = g_main_context_ref_thread_default();

    detail::start_detached([work = std::optional<W>(std::forward<Work>(work)), box, context]() mutable {
        Slot result{};
        try {
            if constexpr (kVoid) {
                std::invoke(std::move(*work));
                result = true;
            } else {
                result.emplace(std::invoke(std::move(*work)));
            }
        } catch (...) {
            detail::note_dropped_work(std::current_exception());
        }
        work.reset(); // the inputs go before the result is handed over

        detail::post_to_context(context, [owned = std::unique_ptr<detail::HandlerBox<H>>(box),
                                          result = std::move(result)]() mutable {
            if constexpr (kVoid) {
                if (result) std::invoke(std::move(owned->handler));
            } else {
                if (result) std::invoke(std::move(owned->handler), std::move(*result));
            }
        });
    });
}

} // namespace ostrivo

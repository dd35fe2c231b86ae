#pragma once
// run_in_background: blocking work on a worker thread, its result handed to a handler on the main loop.
//
//     run_in_background(
//         [url, user, pass] { return onvif::resolve_stream(url, user, pass); },   // plain copies only
//         [state, button = WeakRef<GtkWidget>(button)](auto result) { ... });    // main thread
//
// Call it on the main thread. The work runs on a bounded pool of worker threads shared by the whole
// process (work beyond the pool's size waits its turn); nothing waits for it and there is no
// cancellation. The handler runs at most once, at default priority on the main context that was the
// thread default at the call, in completion order. The work's captures are released on the worker
// before the hand-off; the handler and everything it captured are released on the main thread, also
// when the work throws (then the handler is dropped without being called). Both may be move-only.
//
// SerialQueue runs works one at a time in the order they were queued, on the same pool: a camera's
// requests go through its queue (onvif/session.h), so that a camera never sees two of ours at once
// and a Stop never overtakes the Move before it.
//
// Lifetime: the pool is made on first use and never destroyed, since detached work may still hold it
// when static objects are torn down. main() calls join_background_work() before it returns, so that no
// worker is still running while the statics it may touch (loggers, registries) are destroyed.

#include <glib.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ostrivo {

namespace detail {

using Job = std::move_only_function<void()>;

// Hands `job` to the pool. Failure to create a worker thread is fatal. After join_background_work()
// the job is dropped (destroyed on the calling thread) without running.
void submit_to_pool(Job job);

// Runs `deliver` once from an idle source on `context` (taken over: one reference) at default
// priority, then destroys it there. Safe from any thread.
void post_to_context(GMainContext* context, std::move_only_function<void()> deliver);

// Logs an exception that ended a work without a result.
void note_dropped_work(std::exception_ptr error);

// The job that runs `work` and hands its result to `handler` on the caller's main context. Call on
// that context's thread. Destroying the job without running it releases the handler where it is
// destroyed.
template <typename Work, typename Handler>
Job make_job(Work&& work, Handler&& handler) {
    using W = std::decay_t<Work>;
    using H = std::decay_t<Handler>;
    using Result = std::invoke_result_t<W&&>;
    constexpr bool kVoid = std::is_void_v<Result>;
    using Slot = std::conditional_t<kVoid, bool, std::optional<std::conditional_t<kVoid, int, Result>>>;

    // Owned by the job until the hand-off, then by the delivery on the main thread.
    auto box = std::make_unique<H>(std::forward<Handler>(handler));
    GMainContext* context = g_main_context_ref_thread_default();
    struct ContextRef {
        GMainContext* context;
        explicit ContextRef(GMainContext* c) : context(c) {}
        ContextRef(ContextRef&& other) noexcept : context(std::exchange(other.context, nullptr)) {}
        ContextRef& operator=(ContextRef&&) = delete;
        ~ContextRef() {
            if (context) g_main_context_unref(context);
        }
        GMainContext* take() { return std::exchange(context, nullptr); }
    };

    return [work = std::optional<W>(std::forward<Work>(work)), box = std::move(box),
            context = ContextRef(context)]() mutable {
        Slot result{};
        try {
            if constexpr (kVoid) {
                std::invoke(std::move(*work));
                result = true;
            } else {
                result.emplace(std::invoke(std::move(*work)));
            }
        } catch (...) {
            note_dropped_work(std::current_exception());
        }
        work.reset(); // the inputs go before the result is handed over

        post_to_context(context.take(), [owned = std::move(box), result = std::move(result)]() mutable {
            if constexpr (kVoid) {
                if (result) std::invoke(std::move(*owned));
            } else {
                if (result) std::invoke(std::move(*owned), std::move(*result));
            }
        });
    };
}

} // namespace detail

template <typename Work, typename Handler>
void run_in_background(Work&& work, Handler&& handler) {
    detail::submit_to_pool(detail::make_job(std::forward<Work>(work), std::forward<Handler>(handler)));
}

// Hands `deliver` to the loop of `context` (the caller's reference is kept; normally the main context),
// where it runs once at default priority, in the order posted. Any thread. For a thread that reports
// many times over its life (a camera's event subscription); one-shot work uses run_in_background.
void post_to_main_loop(GMainContext* context, std::move_only_function<void()> deliver);

// Stops the pool: work not yet started is dropped, running work is waited for (at most `bound`; the
// callers make every blocking call end early once the process is closing). True when every worker
// ended. Main thread, once, at the end of main().
bool join_background_work(std::chrono::milliseconds bound);

// Works run one at a time, in order, on the pool. Shared (by reference count) between the queue's
// owner and the works in it, so that it lives as long as any of them.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> create();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // A work that a later one may make pointless. `tag` names the kind; a work queued with `replaces`
    // equal to that tag drops every work of the tag still waiting behind another in the queue (the
    // running one, and one given to an idle queue, are not touched). An empty tag takes part in
    // nothing.
    struct Supersede {
        std::string tag;      // this work may be dropped by a later one naming the tag
        std::string replaces; // this work drops the waiting works of this tag
    };

    // As run_in_background, in the queue's order. Main thread.
    template <typename Work, typename Handler>
    void run(Work&& work, Handler&& handler, Supersede supersede = {}) {
        post(detail::make_job(std::forward<Work>(work), std::forward<Handler>(handler)), std::move(supersede));
    }

    // As run, but a work of the same `key` already queued or running is not repeated: `handler` joins
    // its handlers, and every one gets a copy of the one result, in the order they were added. Main
    // thread.
    template <typename Work, typename Handler>
    void run_shared(const std::string& key, Work&& work, Handler&& handler) {
        using Result = std::invoke_result_t<std::decay_t<Work>&&>;
        static_assert(!std::is_void_v<Result>, "a shared work has a result");
        using Waiters = std::vector<std::move_only_function<void(Result)>>;
        // The result type is part of the key: two kinds of work never meet under one name.
        std::string full_key = key + '\x1f' + typeid(Result).name();
        if (auto it = shared_.find(full_key); it != shared_.end()) {
            std::static_pointer_cast<Waiters>(it->second)->emplace_back(std::forward<Handler>(handler));
            return;
        }
        auto waiters = std::make_shared<Waiters>();
        waiters->emplace_back(std::forward<Handler>(handler));
        shared_[full_key] = waiters;
        run(std::forward<Work>(work), [self = shared_from_this(), full_key, waiters](Result result) {
            if (auto it = self->shared_.find(full_key); it != self->shared_.end() && it->second == waiters)
                self->shared_.erase(it);
            for (auto& waiter : *waiters) waiter(Result(result));
        });
    }

    // Works waiting or running (tests).
    std::size_t pending() const;

private:
    SerialQueue() = default;
    void post(detail::Job job, Supersede supersede);
    void run_next();

    struct Entry {
        detail::Job job;
        std::string tag;
        bool dispatched = false; // given to an idle queue: never dropped
    };
    mutable std::mutex mutex_;
    std::deque<Entry> waiting_;
    bool running_ = false;
    // Main thread only: the handlers waiting on each shared work.
    std::map<std::string, std::shared_ptr<void>> shared_;
};

} // namespace ostrivo

#include "base/background.h"

#include "base/log.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace ostrivo {
namespace detail {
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

// Enough threads that a few cameras waiting out their time limit do not hold up the others, few
// enough that a wall of a hundred cameras does not start a hundred threads.
constexpr std::size_t kWorkers = 16;

// Threads are started as work arrives, up to kWorkers, and wait for more work once started.
class Pool {
public:
    void submit(Job job) {
        std::unique_lock lock(mutex_);
        if (closed_) {
            lock.unlock();
            return; // dropped here, on the caller's thread
        }
        jobs_.push_back(std::move(job));
        if (idle_ == 0 && threads_.size() < kWorkers) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error& e) {
                g_error("cannot start a worker thread: %s", e.what());
            }
        } else {
            ready_.notify_one();
        }
    }

    bool join(std::chrono::milliseconds bound) {
        std::deque<Job> dropped;
        {
            std::unique_lock lock(mutex_);
            closed_ = true;
            dropped.swap(jobs_);
        }
        ready_.notify_all();
        dropped.clear();
        std::unique_lock lock(mutex_);
        const bool all_ended = ended_.wait_for(lock, bound, [this] { return running_ == 0; });
        // Threads that ended are joined; one still inside a blocking call is left to the process's end.
        std::vector<std::thread> threads = std::move(threads_);
        lock.unlock();
        for (auto& t : threads) {
            if (all_ended) t.join();
            else t.detach();
        }
        return all_ended;
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        ++running_;
        while (true) {
            ++idle_;
            ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) break; // closed
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
        --running_;
        ended_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_, ended_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0, running_ = 0;
    bool closed_ = false;
};

// Never destroyed: detached workers may still hold it while the statics are torn down.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

} // namespace

void submit_to_pool(Job job) { pool().submit(std::move(job)); }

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

} // namespace detail

void post_to_main_loop(GMainContext* context, std::move_only_function<void()> deliver) {
    detail::post_to_context(g_main_context_ref(context), std::move(deliver));
}

bool join_background_work(std::chrono::milliseconds bound) { return detail::pool().join(bound); }

std::shared_ptr<SerialQueue> SerialQueue::create() { return std::shared_ptr<SerialQueue>(new SerialQueue); }

std::size_t SerialQueue::pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (running_ ? 1 : 0);
}

void SerialQueue::post(detail::Job job, Supersede supersede) {
    std::vector<detail::Job> dropped; // released outside the lock, on this (the main) thread
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (!supersede.replaces.empty()) {
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                if (!it->dispatched && it->tag == supersede.replaces) {
                    dropped.push_back(std::move(it->job));
                    it = waiting_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // A work given to an idle queue is on its way to a worker already: it counts as started.
        start = !running_;
        running_ = true;
        waiting_.push_back(Entry{std::move(job), std::move(supersede.tag), start});
    }
    if (start) {
        detail::submit_to_pool([self = shared_from_this()] { self->run_next(); });
    }
}

// Worker thread: one work of the queue, then the next one is handed to the pool, so that a long
// queue does not keep one worker from everybody else.
void SerialQueue::run_next() {
    detail::Job job;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            running_ = false;
            return;
        }
        job = std::move(waiting_.front().job);
        waiting_.pop_front();
    }
    job();
    job = nullptr;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        more = !waiting_.empty();
        if (!more) running_ = false;
    }
    if (more) detail::submit_to_pool([self = shared_from_this()] { self->run_next(); });
}

} // namespace ostrivo

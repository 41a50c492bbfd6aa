// The runtime: Asio's I/O context on a few threads and the elastic blocking pool.
#include "desktop/rt/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace rt {

namespace {
// An idle blocking thread ends after this long without work.
constexpr auto blocking_keep_alive = std::chrono::seconds(10);

void run_guarded(const std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        // A task's failure must not end the thread that serves the others.
    }
}
} // namespace

struct Runtime::Impl {
    explicit Impl(RuntimeOptions opts) : options(opts), work(boost::asio::make_work_guard(io)) {}

    RuntimeOptions options;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::thread> io_threads;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable all_done;
    std::deque<std::function<void()>> blocking_queue;
    // Raised by `spawn_blocking` before the thread starts, so a burst of calls cannot overshoot
    // the cap. Guarded by `mutex`, like the queue, `idle` and `stopping`.
    std::size_t alive = 0;
    std::size_t idle = 0;
    bool stopping = false;

    // Each pass counts the thread as idle, waits for work, takes one task and runs it unlocked.
    // The queue is checked before `stopping`, so tasks already queued still run during a stop; an
    // empty queue ends the thread on a stop or after the keep-alive.
    void blocking_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            const bool woke = wake.wait_for(lock, blocking_keep_alive,
                                            [&] { return !blocking_queue.empty() || stopping; });
            --idle;
            if (blocking_queue.empty()) {
                if (stopping || !woke) break;
                continue;
            }
            auto task = std::move(blocking_queue.front());
            blocking_queue.pop_front();
            lock.unlock();
            run_guarded(task);
            lock.lock();
        }
        // The count drops and the notification goes out under the lock, so `stop` cannot see zero
        // and let the `Impl` be destroyed while this thread still needs `all_done`.
        --alive;
        all_done.notify_all();
    }
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {
    const std::size_t n = options.io_threads == 0 ? 1 : options.io_threads;
    for (std::size_t i = 0; i < n; ++i) {
        impl_->io_threads.emplace_back([impl = impl_.get()] {
            for (;;) {
                try {
                    // Asio allows `run` to be called again after a handler's exception without a
                    // restart.
                    impl->io.run();
                    return;
                } catch (...) {
                    // A handler threw: keep serving the others.
                }
            }
        });
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::spawn(std::function<void()> task) {
    boost::asio::post(impl_->io, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->blocking_queue.push_back(std::move(task));
    const std::size_t cap = impl_->options.max_blocking == 0 ? 1 : impl_->options.max_blocking;
    // Idle threads are weighed against the queue length, since a thread already notified counts as
    // idle until it wakes. With one idle thread and one task still queued, a second task makes the
    // queue 2, and 1 < 2 starts another thread.
    if (impl_->idle < impl_->blocking_queue.size() && impl_->alive < cap) {
        ++impl_->alive;
        std::thread([impl = impl_.get()] { impl->blocking_loop(); }).detach();
    }
    lock.unlock();
    impl_->wake.notify_one();
}

boost::asio::io_context& Runtime::io_context() {
    return impl_->io;
}

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->alive;
}

void Runtime::stop() {
    if (!impl_) return;
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->io_threads) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    impl_->io_threads.clear();
    std::unique_lock lock(impl_->mutex);
    // Set after the join loop, so a handler finishing on an I/O thread can still queue blocking
    // work; later calls to `spawn_blocking` drop their task.
    impl_->stopping = true;
    impl_->wake.notify_all();
    // Blocking threads are detached and hold a raw pointer to the `Impl`, so they are waited for
    // through this count instead of a join.
    impl_->all_done.wait(lock, [&] { return impl_->alive == 0; });
}

} // namespace rt

// The asynchronous runtime every background task and handler runs on: an Asio I/O context
// served by a few threads for coroutines and short tasks, and an elastic pool of blocking
// threads for database work and other calls that wait.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
} // namespace boost::asio

namespace rt {

/// Thread counts of a runtime.
struct RuntimeOptions {
    /// Threads serving the I/O context (coroutines, timers, short tasks).
    std::size_t io_threads = 2;
    /// Most blocking threads alive at once. The pool grows on demand up to this cap, so loops
    /// parked on the writer lock cannot starve request handlers; idle threads end after a while.
    std::size_t max_blocking = 512;
};

/// The runtime. Threads start at construction and are joined by `stop` or the destructor.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    /// Runs `task` on an I/O thread. Exceptions it throws are caught and dropped.
    void spawn(std::function<void()> task);
    /// Runs `task` on a blocking thread, starting a new one when none is idle and the cap is not
    /// reached (otherwise it waits for the next free thread). Exceptions are caught and dropped.
    void spawn_blocking(std::function<void()> task);
    /// The I/O context, for coroutines (`rt/coro.hpp`) and timers.
    boost::asio::io_context& io_context();
    /// Blocking threads alive right now.
    std::size_t blocking_threads() const;
    /// Stops the I/O context, lets queued blocking tasks finish and joins every thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace rt

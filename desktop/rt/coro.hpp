// C++20 coroutines on the runtime: start a coroutine, and await blocking work that runs on the
// elastic pool. Include only where coroutines are written: it pulls in Asio.
#pragma once

#include "desktop/rt/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace rt {

template <class T> using Task = boost::asio::awaitable<T>;

/// Starts `coroutine` on the runtime's I/O threads, detached; its exception is dropped.
inline void spawn_coro(Runtime& runtime, Task<void> coroutine) {
    boost::asio::co_spawn(runtime.io_context(), std::move(coroutine), boost::asio::detached);
}

/// Runs `fn` on a blocking thread and resumes the awaiting coroutine on the I/O context with its
/// result. An exception thrown by `fn` is rethrown in the coroutine.
template <class Fn> auto blocking(Runtime& runtime, Fn fn) -> Task<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    auto& io = runtime.io_context();
    if constexpr (std::is_void_v<R>) {
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                             void(std::exception_ptr)>(
            [&runtime, &io, fn = std::move(fn)](auto handler) mutable {
                // The pool takes copyable tasks; the handler and the function move only.
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto f = std::make_shared<Fn>(std::move(fn));
                runtime.spawn_blocking([&io, f, h]() mutable {
                    std::exception_ptr error;
                    try {
                        (*f)();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    boost::asio::post(io, [h, error]() mutable { std::move (*h)(error); });
                });
            },
            boost::asio::use_awaitable);
    } else {
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                       void(std::exception_ptr, R)>(
            [&runtime, &io, fn = std::move(fn)](auto handler) mutable {
                // The pool takes copyable tasks; the handler and the function move only.
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                auto f = std::make_shared<Fn>(std::move(fn));
                runtime.spawn_blocking([&io, f, h]() mutable {
                    std::exception_ptr error;
                    R value{};
                    try {
                        value = (*f)();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    boost::asio::post(io, [h, error, value = std::move(value)]() mutable {
                        std::move (*h)(error, std::move(value));
                    });
                });
            },
            boost::asio::use_awaitable);
    }
}

} // namespace rt

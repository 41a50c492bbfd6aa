// Work started on a thread of its own, or done at once on the caller's when none can start.
#pragma once

#include <exception>
#include <future>
#include <system_error>
#include <type_traits>

namespace rt {

/// `fn()` on a thread of its own (`std::async`), or run here at once when no thread can start;
/// either way its value or exception comes out of the future, whose destructor waits for it.
template <class Fn> std::future<std::invoke_result_t<Fn&>> on_own_thread(Fn fn) {
    using Value = std::invoke_result_t<Fn&>;
    try {
        return std::async(std::launch::async, fn);
    } catch (const std::system_error&) {
        std::promise<Value> done;
        try {
            if constexpr (std::is_void_v<Value>) {
                fn();
                done.set_value();
            } else {
                done.set_value(fn());
            }
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        return done.get_future();
    }
}

} // namespace rt

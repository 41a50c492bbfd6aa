// Threads with a chosen stack size, for work that needs a deeper stack than the default.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

/// Runs `body` on a new thread named `name` (cut to 15 bytes) whose stack is `stack_bytes`, and
/// waits for it. Fails with Errc::unavailable when the thread cannot be created, and with
/// Errc::internal carrying the exception's text when `body` threw.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes,
                           const std::function<void()>& body);

/// Names the calling thread (cut to 15 bytes) for debuggers and process listings. Never fails.
void name_current_thread(const std::string& name);

} // namespace platform

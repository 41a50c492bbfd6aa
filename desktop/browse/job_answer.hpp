// The answer of a route whose work may throw: its own answer, or 500 {"error": text} with
// everything the work held released by the unwinding.
#pragma once

#include "desktop/server/request.hpp"

#include <functional>

namespace server {

/// `work()`'s answer; 500 {"error": what()} when it throws a standard exception.
Response job_answer(const std::function<Response()>& work);

} // namespace server

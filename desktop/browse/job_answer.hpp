// The answer of a route whose work may throw: its own answer, or 500 {"error": the route's
// sentence} with everything the work held released by the unwinding.
#pragma once

#include "desktop/server/http_error.hpp"
#include "desktop/server/request.hpp"

#include <functional>
#include <string_view>

namespace server {

/// `work()`'s answer; `failed_answer(failed, what())` when it throws a standard exception.
Response job_answer(std::string_view failed, const std::function<Response()>& work);

} // namespace server

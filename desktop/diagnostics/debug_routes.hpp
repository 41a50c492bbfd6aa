// Small developer routes: ask the Lightroom plug-in for its selection and read it back, write a
// client's trace line to the log, and switch the workers' stress-test mode.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstddef>
#include <string_view>

namespace server {

class ServerState;

/// Longest trace text kept, in bytes.
inline constexpr std::size_t CLIENT_TRACE_BYTES = 500;

/// The longest beginning of `text` of at most `limit` bytes that ends on a UTF-8 character
/// boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit);

/// GET "/debug/dump-selection": forgets the reported selection, then queues a "dump_selection"
/// action for the plug-in; {"ok":true}.
Result<Response> get_debug_dump_selection(ServerState& state, const Request& request);

/// GET "/debug/last-selection": {"count","reported":true,"uuids"} once the plug-in reported,
/// else {"reported":false,"uuids":null}.
Result<Response> get_debug_last_selection(ServerState& state, const Request& request);

/// POST "/debug/client-trace": a JSON object whose "line" is a text logs "[trace] " and its
/// first 500 bytes (cut on a character boundary) to the log file only; any other JSON logs
/// nothing. 204. A body that is not JSON gets the JSON reader's rejection.
Result<Response> post_debug_client_trace(ServerState& state, const Request& request);

/// GET "/debug/stress-test-workers[?on=]": with "on", sets the flag (true for "1" or "true" in
/// any case), stores the setting "stress_test_workers" ("1"/"0"; a failure is ignored) and writes
/// a stderr line; always {"ok":true,"stress_test_workers":flag}.
Result<Response> get_debug_stress_test_workers(ServerState& state, const Request& request);

} // namespace server

// The frame of the dashboard view routes: a cached body when one may be served, else one
// computation per key (single flight) on a read connection under the removal gate, stored with
// the data generation it reflects.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;
} // namespace server

namespace server::home_cache {

/// A view's computation on a read connection: its JSON value, or an error whose message is
/// answered as 500 {"error": message}.
using View = std::function<Result<nlohmann::json>(db::Connection&)>;
/// The query parameters that enter the cache key.
using KeyParams = std::vector<std::pair<std::string, std::string>>;

/// Every parameter of a query read as a map, for the cache key.
inline KeyParams key_params(const std::map<std::string, std::string>& params) {
    return {params.begin(), params.end()};
}

/// Answers the view through the response cache: a hit (fresh, or stale while a batch runs or is
/// paused or background writes are under way, within the entry's window) at once; otherwise
/// joins the computation of the same key under way, or computes. A computation runs on the
/// calling thread under the removal gate's shared side with a read-pool connection. A view error
/// or an exception thrown by the view is 500 {"error": text} for the computing request and its
/// waiters, and nothing is stored; a body over the cache's size limit is answered, not stored;
/// "x-wrenlo-stale: 1" marks a body computed from an older index build. 503 for a state without
/// its application members.
Result<Response> cached_read_json(ServerState& state, std::string_view path, KeyParams params,
                                  std::string_view extra, const View& view);

/// The detector confidence threshold in force (setting "rtdetr_min_confidence").
float detector_threshold(const ServerState& state);

/// The shortest decimal text that reads back as the same float ("0.5", "0.35", "1").
std::string float_text(float value);

} // namespace server::home_cache

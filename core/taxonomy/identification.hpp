// How the species classifier can name a species: one route per catalogue entry that may lead
// to it, the best level over all routes, and the member record of split events.
#pragma once

#include "core/common/result.hpp"
#include "core/taxonomy/event_source.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace taxonomy {

/// Ordered best first.
enum class IdentifiableLevel { core = 0, former_name, by_location, candidate, not_identifiable };

/// "core", "former_name", "by_location", "candidate", "not_identifiable".
std::string_view level_text(IdentifiableLevel level);
/// Reads one of the five texts; anything else gives Errc::parse ("unknown variant ...").
Result<IdentifiableLevel> level_from_text(std::string_view text);

struct StepDirect {
    friend bool operator==(const StepDirect&, const StepDirect&) = default;
};
struct StepRenamed {
    std::optional<EventSource> source;
    friend bool operator==(const StepRenamed&, const StepRenamed&) = default;
};
struct StepSplit {
    std::uint64_t members = 0;
    bool location_can_decide = false;
    std::optional<EventSource> source;
    friend bool operator==(const StepSplit&, const StepSplit&) = default;
};
struct StepAlsoKnownAs {
    std::string confidence;
    std::optional<EventSource> source;
    friend bool operator==(const StepAlsoKnownAs&, const StepAlsoKnownAs&) = default;
};
struct StepElsewhere {
    std::int64_t node_id = 0;
    std::string name;
    std::string reason;
    friend bool operator==(const StepElsewhere&, const StepElsewhere&) = default;
};
using RouteStep = std::variant<StepDirect, StepRenamed, StepSplit, StepAlsoKnownAs, StepElsewhere>;

/// One catalogue entry and where resolving it alone lands.
struct IdentificationRoute {
    std::int64_t catalog_id = 0;
    std::int64_t learned_node_id = 0;
    std::string learned_name;
    RouteStep step;
    IdentifiableLevel level = IdentifiableLevel::not_identifiable;
    friend bool operator==(const IdentificationRoute&, const IdentificationRoute&) = default;
};

/// Every route to a species, best level first, and the best level.
struct IdentificationPath {
    IdentifiableLevel level = IdentifiableLevel::not_identifiable;
    std::vector<IdentificationRoute> routes;
    friend bool operator==(const IdentificationPath&, const IdentificationPath&) = default;
};

/// One member of a split.
struct SplitMemberInfo {
    std::int64_t node_id = 0;
    std::string name;
    bool nominate = false;
    friend bool operator==(const SplitMemberInfo&, const SplitMemberInfo&) = default;
};

// JSON forms: objects with keys in byte order; readers accept what the writers write and give
// Errc::parse naming the member (or the unknown variant) otherwise.
void to_json(nlohmann::json& out, IdentifiableLevel level);
void to_json(nlohmann::json& out, const RouteStep& step);
void to_json(nlohmann::json& out, const IdentificationRoute& route);
void to_json(nlohmann::json& out, const IdentificationPath& path);
void to_json(nlohmann::json& out, const SplitMemberInfo& member);
Result<IdentifiableLevel> identifiable_level_from_json(const nlohmann::json& value);
Result<RouteStep> route_step_from_json(const nlohmann::json& value);
Result<IdentificationRoute> identification_route_from_json(const nlohmann::json& value);
Result<IdentificationPath> identification_path_from_json(const nlohmann::json& value);
Result<SplitMemberInfo> split_member_info_from_json(const nlohmann::json& value);

} // namespace taxonomy

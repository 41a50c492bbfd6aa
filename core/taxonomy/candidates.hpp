// Classifier candidates mapped to current taxonomy species: the resolved record, how it was
// reached, and the split groups handed to the geographic prior.
#pragma once

#include "core/common/result.hpp"
#include "core/taxonomy/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace taxonomy {

/// How a resolved candidate was reached from the classifier's catalogue entry.
struct OriginDirect {
    friend bool operator==(const OriginDirect&, const OriginDirect&) = default;
};
struct OriginRenamed {
    std::string from;
    friend bool operator==(const OriginRenamed&, const OriginRenamed&) = default;
};
struct OriginSplitMember {
    std::string from;
    bool tied = false; ///< the split has more than one member
    friend bool operator==(const OriginSplitMember&, const OriginSplitMember&) = default;
};
struct OriginAlsoKnownAs {
    std::string target;
    std::string confidence;
    friend bool operator==(const OriginAlsoKnownAs&, const OriginAlsoKnownAs&) = default;
};
struct OriginHomonym {
    std::vector<std::string> targets;
    friend bool operator==(const OriginHomonym&, const OriginHomonym&) = default;
};
using CandidateOrigin = std::variant<OriginDirect, OriginRenamed, OriginSplitMember, OriginAlsoKnownAs, OriginHomonym>;

/// "direct", "renamed", "split", "also_known_as" or "homonym" (the route vocabulary, where a
/// split member is "split").
std::string_view origin_reason(const CandidateOrigin& origin);

/// One classifier candidate on a current species node.
struct ResolvedCandidate {
    std::optional<std::int64_t> catalog_id;
    std::int64_t node_id = 0;
    std::string scientific_name;
    float score = 0.0f;
    CandidateOrigin origin;
    bool has_range = false;
    std::optional<std::string> geo_badge;
    std::optional<double> geo_km;
    bool domestic = false;
    Taxonomy taxonomy;
    friend bool operator==(const ResolvedCandidate&, const ResolvedCandidate&) = default;
};

/// A split catalogue species and its member node ids, in the order of the split query.
struct SplitGroup {
    std::int64_t legacy_node_id = 0;
    std::vector<std::int64_t> members;
};

/// The "catalogId" of a stored classifier candidate when it is an integer that fits a signed
/// 64-bit value; nothing otherwise (also when `item` is not an object).
std::optional<std::int64_t> stored_catalog_id(const nlohmann::json& item);
/// The number under `key` of a stored classifier candidate as a float; 0 when missing or not a
/// number.
float stored_number(const nlohmann::json& item, std::string_view key);
/// "Scientific name (Common name)", or the scientific name alone without a common name.
std::string candidate_label(const std::string& scientific_name, const std::optional<std::string>& common);

/// Writes {"kind", ...payload} (keys in byte order). Never fails.
void to_json(nlohmann::json& out, const CandidateOrigin& origin);
/// Reads an origin back; an unknown "kind" or a wrong member gives Errc::parse.
Result<CandidateOrigin> candidate_origin_from_json(const nlohmann::json& value);
/// Writes the candidate with keys in byte order; "geo_badge" and "geo_km" are omitted when
/// absent, "domestic" when false. Never fails.
void to_json(nlohmann::json& out, const ResolvedCandidate& candidate);
/// Reads a candidate back; a wrong shape gives Errc::parse naming the member.
Result<ResolvedCandidate> resolved_candidate_from_json(const nlohmann::json& value);

} // namespace taxonomy

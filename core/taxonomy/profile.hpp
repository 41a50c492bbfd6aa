// The detail record of one taxonomy node for the page: names, status, flags, ranks, how the
// classifier reaches it, and its name history (renames, homonyms, splits).
#pragma once

#include "core/taxonomy/event_source.hpp"
#include "core/taxonomy/identification.hpp"
#include "core/taxonomy/records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace taxonomy {

/// The taxon carried the former name `name`.
struct EventRenamedFrom {
    std::string name;
    std::string change_type;
    std::string confidence;
    EventSource source;
    friend bool operator==(const EventRenamedFrom&, const EventRenamedFrom&) = default;
};
/// The former name `name` is also a name of the taxa `others` (scientific names, ascending).
struct EventHomonym {
    std::string name;
    std::vector<std::string> others;
    EventSource source;
    friend bool operator==(const EventHomonym&, const EventHomonym&) = default;
};
/// This taxon's scientific name is a former name of the taxon `node_id` named `name`.
struct EventNowKnownAs {
    std::int64_t node_id = 0;
    std::string name;
    std::string change_type;
    std::string confidence;
    EventSource source;
    friend bool operator==(const EventNowKnownAs&, const EventNowKnownAs&) = default;
};
/// The taxon came out of the split of `legacy`; `siblings` are the other parts.
struct EventSplitFrom {
    std::int64_t legacy_node_id = 0;
    std::string legacy;
    bool nominate = false;
    std::vector<SplitMemberInfo> siblings;
    EventSource source;
    friend bool operator==(const EventSplitFrom&, const EventSplitFrom&) = default;
};
/// The taxon was split into `members`.
struct EventSplitInto {
    std::vector<SplitMemberInfo> members;
    EventSource source;
    friend bool operator==(const EventSplitInto&, const EventSplitInto&) = default;
};
/// One entry of a name history; written with its "kind".
using TaxonEvent =
    std::variant<EventRenamedFrom, EventHomonym, EventNowKnownAs, EventSplitFrom, EventSplitInto>;

/// The detail record of one node.
struct TaxonProfile {
    std::int64_t id = 0;
    std::string rank;
    std::string name;
    std::optional<std::string> common;
    std::optional<std::string> authority;
    std::optional<std::string> status;
    std::optional<std::string> extinction;
    std::optional<std::string> iucn;
    bool marine = false;
    IdentificationPath identification;
    bool has_range = false;
    bool domestic = false;
    Taxonomy taxonomy;
    std::vector<TaxonEvent> events;
    std::uint64_t subspecies = 0;
    friend bool operator==(const TaxonProfile&, const TaxonProfile&) = default;
};

/// "renamed_from", "homonym", "now_known_as", "split_from" or "split_into".
std::string_view event_kind(const TaxonEvent& event);

/// Writes {"kind", ...fields} with every member present (absent values null). Never fails.
void to_json(nlohmann::json& out, const TaxonEvent& event);
/// Writes every member of the profile, keys in byte order. Never fails.
void to_json(nlohmann::json& out, const TaxonProfile& profile);

} // namespace taxonomy

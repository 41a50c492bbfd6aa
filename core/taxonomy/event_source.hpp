// Where a taxonomy change (a rename or a split) comes from, with a link for changes published
// by iNaturalist.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace taxonomy {

/// Base address of iNaturalist's taxon-change pages; the change reference follows.
inline constexpr std::string_view kInatTaxonChangeUrl = "https://www.inaturalist.org/taxon_changes/";

/// Source of one change row: source tag, its reference, the commit date and an optional link.
struct EventSource {
    std::string name;
    std::optional<std::string> reference;
    std::optional<std::string> date;
    std::optional<std::string> url;
    friend bool operator==(const EventSource&, const EventSource&) = default;
};

/// The record of a change row; the link is set only for "inat_taxon_change" with a non-empty
/// reference. Never fails.
EventSource event_source(std::string source, std::optional<std::string> reference, std::optional<std::string> date);

/// Writes {"date","name","reference","url"}, absent values as null. Never fails.
void to_json(nlohmann::json& out, const EventSource& source);
/// Reads an EventSource back; another shape gives Errc::parse naming the member.
Result<EventSource> event_source_from_json(const nlohmann::json& value);

} // namespace taxonomy

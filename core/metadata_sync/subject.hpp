// The subject record of one species that the metadata templates draw on.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace metadata_sync {

/// One species of a photo as the metadata templates see it; subjects are grouped by `taxon_id`
/// (the binomial, or a regional form's trinomial).
struct Subject {
    std::vector<std::string> synonyms;
    std::optional<std::string> taxon_id;
    std::optional<std::string> common_name;
    std::optional<std::string> scientific_name;
    std::optional<std::string> genus;
    std::optional<std::string> family;
    std::optional<std::string> order;
    std::optional<std::string> class_name;
    /// Common names in the alternative languages, by language code.
    std::map<std::string, std::string> alt_common;
    friend bool operator==(const Subject&, const Subject&) = default;
};

} // namespace metadata_sync

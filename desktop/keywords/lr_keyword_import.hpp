// Which species a photo's Lightroom keywords name, and the import that takes such keywords as
// validations of the photo's one detection waiting for review.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace server {
class ServerState;
}

namespace server {

using KeywordPath = std::vector<std::string>;
/// Photo id -> its keyword paths, top keyword first.
using PhotoPaths = std::unordered_map<std::string, std::vector<KeywordPath>>;

struct NoSpecies {
    friend bool operator==(const NoSpecies&, const NoSpecies&) = default;
};
struct OneSpecies {
    std::string species;
    std::string keyword;             ///< the path element that named it first
    std::vector<KeywordPath> paths;  ///< the paths that named it, each once, in order met
    friend bool operator==(const OneSpecies&, const OneSpecies&) = default;
};
struct Ambiguous {
    friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
};
using KwMatch = std::variant<NoSpecies, OneSpecies, Ambiguous>;

using ThesaurusLookup = std::function<std::optional<std::string>(const KeywordPath&)>;
using BinomialLookup = std::function<std::optional<std::string>(const std::string&)>;
using CommonLookup = std::function<std::vector<std::string>(const std::string&)>;

/// The species one photo's paths name: the saved thesaurus on the whole path first, else the
/// leaf's and then its parent's name candidates (binomial, then common name when it names
/// exactly one species). Never fails.
KwMatch match_species_with(const std::vector<KeywordPath>& paths, const ThesaurusLookup& thesaurus,
                           const BinomialLookup& binomial, const CommonLookup& common);

/// `match_species_with` for every photo, with the lookups built once from the saved thesaurus
/// and the taxonomy. "taxonomy_not_ready" without a taxonomy, or the common-name query's error.
std::expected<std::unordered_map<std::string, KwMatch>, std::string>
match_keyword_import_photos(const ServerState& state, const PhotoPaths& paths);

/// Photos' keyword paths with each distinct path held once: photos list indexes into `paths`.
struct TaggedPaths {
    std::vector<KeywordPath> paths;
    std::vector<std::vector<std::uint32_t>> photo_paths;
};
/// The species a path names and the path element that named it.
struct PathSpecies {
    std::string species;
    std::string keyword;
};
/// One photo's match by path index: for one species, the first path that named it and every
/// path naming it, each once in the order met.
struct TagMatch {
    enum class Kind { none, one, ambiguous };
    Kind kind = Kind::none;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> paths;
};
struct TaggedMatches {
    std::vector<std::optional<PathSpecies>> named; ///< by path index; none for an unused path
    std::vector<TagMatch> photos;                  ///< by photo index
};
/// `match_photos` on interned paths: each path a photo uses is resolved once. The same errors.
std::expected<TaggedMatches, std::string> match_tagged(const ServerState& state,
                                                        const TaggedPaths& paths);
/// The `OneSpecies` of a photo whose match is `Kind::one`.
OneSpecies one_species(const TaggedMatches& matches, const TagMatch& match,
                       const std::vector<KeywordPath>& paths);

/// The import of `catalog`'s species keywords (writes only when `apply`): the result object,
/// or "unknown_catalog", "not_lightroom", a database error, "lrcat: ..." or the matching's
/// error text. Nothing is written before the first validation.
std::expected<nlohmann::json, std::string> import_from_keywords(const ServerState& state,
                                                                 const std::string& catalog, bool apply);

} // namespace server

// What a photo's other detections still need of the keywords one detection may have written,
// and every segment that detection may have been written as.
#pragma once

#include "core/keywords/detection_facts.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/kw_action.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace db {
class Connection;
} // namespace db
namespace taxonomy {
class TaxonomyDb;
} // namespace taxonomy
namespace database_migrations {
struct LeafPathRow;
} // namespace database_migrations

namespace keywords {

/// Another detection of the photo whose keywords count: written, or validated/overridden.
struct Sibling {
    std::int64_t id = 0;
    std::string candidates; ///< raw candidate JSON, "[]" when NULL
    std::string species;    ///< effective species
    DetectionFacts facts;
};

/// Keyword segments, byte-exact, without order.
using SegmentSet = std::unordered_set<std::string>;

/// The photo's detections, other than `left_out`, that are written or validated and have an
/// effective species, in database order; empty when the statement fails.
std::vector<Sibling> siblings_outside(db::Connection& conn, std::int64_t image_id,
                                      const std::vector<std::int64_t>& left_out);
/// `siblings_outside` among rows already read.
std::vector<Sibling> siblings_in(const PhotoRows& photo, const std::vector<std::int64_t>& left_out);
/// Every segment the siblings' lineages (current, species-only and legacy shapes, old epithet)
/// hold in one spec.
SegmentSet sibling_lineages(db::Connection& conn, const std::vector<Sibling>& siblings,
                            const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);
/// `sibling_lineages` of the detection's siblings.
SegmentSet other_lineages_detail(db::Connection& conn, std::int64_t image_id, std::int64_t detection_id,
                                 const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);
/// `other_lineages_detail` with the extended detail.
SegmentSet other_lineages(db::Connection& conn, std::int64_t image_id, std::int64_t detection_id,
                          const taxonomy::TaxonomyDb* tax, std::string_view spec);
/// The union of the siblings' segments over every spec keywords may have been written in.
SegmentSet sibling_lineages_written_langs(db::Connection& conn, const std::vector<Sibling>& siblings,
                                          const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                          KeywordDetail detail);
/// `sibling_lineages_written_langs` of the detection's siblings.
SegmentSet other_lineages_written_langs(db::Connection& conn, std::int64_t image_id, std::int64_t detection_id,
                                        const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                        KeywordDetail detail);
/// The saved thesaurus paths of the siblings' species and forms, each once.
std::vector<KeywordPath> sibling_thesaurus_paths(db::Connection& conn, const std::vector<Sibling>& siblings,
                                                 const taxonomy::TaxonomyDb* tax);

/// `sibling_thesaurus_paths` among leaves already read.
std::vector<KeywordPath> sibling_thesaurus_paths_in(const std::vector<database_migrations::LeafPathRow>& leaves,
                                                    const std::vector<Sibling>& siblings,
                                                    const taxonomy::TaxonomyDb* tax);

/// Every segment the detection's keywords may have been written as (current and older shapes,
/// lower-case leaves, form and breed leaves) over every written spec, each once, first seen
/// first; the detection's form is `form`.
std::vector<std::string> lineage_in_written_langs_with_form(db::Connection& conn, std::int64_t detection_id,
                                                            const std::optional<std::string>& form,
                                                            std::string_view candidates, std::string_view species,
                                                            const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                            KeywordDetail detail);
/// `lineage_in_written_langs_with_form` of a detection whose facts are already read.
std::vector<std::string> lineage_in_written_langs_of(db::Connection& conn, const DetectionFacts& facts,
                                                     const std::optional<std::string>& form,
                                                     std::string_view candidates, std::string_view species,
                                                     const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                     KeywordDetail detail);
/// `lineage_in_written_langs_with_form` with the detection's stored form.
std::vector<std::string> lineage_in_written_langs(db::Connection& conn, std::int64_t detection_id,
                                                  std::string_view candidates, std::string_view species,
                                                  const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                  KeywordDetail detail);

/// Whether the set holds the segment byte for byte or after full lower-casing of both.
bool kept(const SegmentSet& set, std::string_view segment);

} // namespace keywords

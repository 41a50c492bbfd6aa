// Keyword lineages of a photo's detections: the lineage of one detection (with its form, dog and
// breed leaves), older shapes of a species lineage, the imported thesaurus paths of a species,
// and the lineages of a photo's written (or written and validated) detections.
#pragma once

#include "core/keywords/detection_facts.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/kw_action.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

/// Appends `path` unless an equal path (same length, every segment byte-equal) is listed.
void push_unique_path(std::vector<Lineage>& list, Lineage path);

/// The species lineage: from the candidates (or the taxonomy when it knows the species), else
/// from the taxonomy alone; empty when neither gives one.
Lineage resolve_lineage_detail(std::string_view candidates, std::string_view species,
                               const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);
/// `resolve_lineage_detail` with the extended detail.
Lineage resolve_lineage(std::string_view candidates, std::string_view species, const taxonomy::TaxonomyDb* tax,
                        std::string_view spec);

/// The species lineage with the detection's dog name, confirmed form and breed leaf.
Lineage detection_lineage(db::Connection& conn, std::int64_t detection_id, std::string_view candidates,
                          std::string_view species, const taxonomy::TaxonomyDb* tax, std::string_view spec,
                          KeywordDetail detail);
/// `detection_lineage` of a detection whose facts are already read (`conn` only serves the
/// user's form names).
Lineage detection_lineage_of(db::Connection& conn, const DetectionFacts& facts, std::string_view candidates,
                             std::string_view species, const taxonomy::TaxonomyDb* tax, std::string_view spec,
                             KeywordDetail detail);
/// `detection_lineage` with the candidates read from the row (the place-ranked list when it is
/// neither NULL nor "[]"; "[]" when the row cannot be read).
Lineage lineage_for_detection(db::Connection& conn, std::int64_t detection_id, std::string_view species,
                              const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);

/// Older shapes of the species lineage that earlier versions may have written: the candidate's
/// own lineage and (extended detail) the lineage without a genus taken from the species name;
/// only those that differ from the current lineage.
std::vector<Lineage> legacy_lineages(std::string_view candidates, std::string_view species,
                                     const taxonomy::TaxonomyDb* tax, std::string_view spec, KeywordDetail detail);

/// Saved thesaurus paths of the species (by its binomial and its current name) and regional
/// form (blank = none).
std::vector<KeywordPath> thesaurus_paths(db::Connection& conn, std::string_view species,
                                         const std::optional<std::string>& form, const taxonomy::TaxonomyDb* tax);
/// The scientific names under which the species' thesaurus paths are saved: its binomial and
/// its current name; empty without a binomial.
std::vector<std::string> thesaurus_names(std::string_view species, const taxonomy::TaxonomyDb* tax);
/// `thesaurus_paths` among leaves already read (they must cover the species' names).
std::vector<KeywordPath> thesaurus_paths_in(const std::vector<database_migrations::LeafPathRow>& leaves,
                                            std::string_view species, const std::optional<std::string>& form,
                                            const taxonomy::TaxonomyDb* tax);
/// `thesaurus_paths` with the detection's stored regional form.
std::vector<KeywordPath> detection_thesaurus_paths(db::Connection& conn, std::int64_t detection_id,
                                                   std::string_view species, const taxonomy::TaxonomyDb* tax);

/// The lineages of the photo's detections selected by `condition` (an SQL condition of ours,
/// never outside input), in detection id order, each once. With `thesaurus`, a detection whose
/// species has saved thesaurus paths adds those paths there instead of its lineage.
std::vector<Lineage> lineages_where_impl(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                                         std::string_view spec, KeywordDetail detail, std::string_view condition,
                                         std::vector<KeywordPath>* thesaurus);
/// Lineages of the photo's detections whose keywords were written.
std::vector<Lineage> written_lineages(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                                      std::string_view spec, KeywordDetail detail);
/// Lineages of the photo's detections that were written or are validated/overridden.
std::vector<Lineage> written_and_validated_lineages(db::Connection& conn, std::int64_t image_id,
                                                    const taxonomy::TaxonomyDb* tax, std::string_view spec,
                                                    KeywordDetail detail);
/// The written (with `with_validated`, written or validated) lineages and, beside them, the
/// thesaurus paths that stand in for the lineages of species that have some.
std::pair<std::vector<Lineage>, std::vector<KeywordPath>>
written_keywords_with_thesaurus(db::Connection& conn, std::int64_t image_id, const taxonomy::TaxonomyDb* tax,
                                std::string_view spec, KeywordDetail detail, bool with_validated);

} // namespace keywords
